#pragma once

#include <string>
#include <vector>

// What the unit store knows of one serial number: its units, newest first, with the
// steps of each that did not pass. Read from the site database when one is set
// (DORVA4_DB), else, or when it cannot be reached, from the bench's local store.

struct CHistoryStep {
    std::string strName;      // "ifm"
    std::string strOutcome;   // "FAIL", "TIMEOUT", ...
    std::string strValue;     // what its label showed
    std::string strError;
};

struct CHistoryUnit {
    std::string strId;          // the unit's UUID
    std::string strStart;       // ISO 8601 with offset
    long long nStartWallMs = 0;
    std::string strStation;
    std::string strOperator;
    std::string strOrigin;      // "window" or "station"
    std::string strOutcome;     // "PASS", "FAIL", ...
    std::string strSerial;
    std::string strRevision;
    std::vector<CHistoryStep> vecNotPassed;   // in the order they ran
    bool bPending = false;      // this bench's, not yet on the site (listed with the site's)
};

struct CUnitHistory {
    std::vector<CHistoryUnit> vecUnits;   // newest first
    bool bFromSite = false;               // read from the site database
    // Said beside the list: where it came from when that is not the site database
    // although one is set ("the site database could not be reached: ...; the bench's
    // own units"). Never holds a password.
    std::string strNote;
    std::string strError;                 // nothing could be read; empty otherwise
};

// `serial`: the serial number's bytes (a scanned label's alike). The site's answer
// comes with this bench's units that are not on the site yet (bPending), newest
// first all together. Blocks while it reads, up to the site database's connect and
// statement timeouts: never call it on the window's thread. Safe to call from any
// one thread at a time.
CUnitHistory ReadUnitHistory(const std::string& serial);
