#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The record of one unit under test: which terminal, where and by whom, which steps
// were run and what each gave. Plain data: a station run on the command line and a
// test-mode session in the window both fill one, and the writers (UnitRecordJson.h,
// UnitJunit.h) turn it into files. Texts hold the bytes the window's labels show.
// The entry code is never part of it.

// SENT: an output went to the terminal and nobody said whether it acted; it fails
// nothing and checks nothing. SKIPPED: the step sent nothing (not in test mode).
// INCOMPLETE (units only): steps of the unit's plan did not run, or were not
// confirmed where the plan asks for it; never a pass (UnitVerdict.h).
enum class EUnitOutcome { Pass, Fail, Error, Timeout, Aborted, Sent, Skipped, Incomplete };

// "PASS", "FAIL", "ERROR", "TIMEOUT", "ABORTED", "SENT", "SKIPPED", "INCOMPLETE".
const char* UnitOutcomeName(EUnitOutcome outcome);
std::optional<EUnitOutcome> UnitOutcomeFromName(std::string_view name);

struct CUnitStep {
    std::string strName;              // step name, as in UnitSteps.h ("version", "ifm", ...)
    EUnitOutcome outcome = EUnitOutcome::Pass;
    std::string strValue;             // what the step's label showed ("GOOD", "V1.02"); empty for outputs
    std::optional<std::string> expected;   // version, swver: --expect's text, when one was given
    long long nStartWallMs = 0;       // system clock, ms since 1970
    long long nDurationMs = 0;
    // Why the step did not pass where its value does not say it: the line failed, it
    // was interrupted or not sent, what was expected, what the operator answered.
    std::string strError;
    std::string strReply;             // the terminal's reply as it came (Query, Card), before the label's rules
};

// The terminal as read during the unit's steps (empty until read).
struct CUnitTerminal {
    std::string strVersion;     // VERSION's reply
    std::string strSerial;      // the first field of Serial Number's reply
    std::string strRevision;    // its second field
    std::string strSwVersion;   // SW Ver's reply
    std::string strBanner;      // the terminal's answer to the entry code
};

struct CUnitRecord {
    std::string strId;            // the unit's UUID, made when it started (UnitId.h)
    std::string strTool = "DORVA4_Test";
    std::string strToolVersion;   // "1.0.0.1"
    std::string strOrigin;        // "window" or "station": where it was tested
    std::string strStation;       // host name unless given
    std::string strOperator;      // login name unless given
    std::string strPort;          // "COM1"
    std::string strPortGiven;     // the port as a station run was given it ("/dev/serial/by-id/..."); else empty
    std::string strDevice;        // the device behind the port as its tooltip names it (SerialLink::PortDevice)
    std::string strSlot;          // a slot's run: the slot's name ("A"); else empty
    std::string strFixture;       // a slot's run: its port as the slots file writes it ("usb:1-1.2:1.0")
    int nEntryBaud = 0;           // the rate test mode was entered at
    long long nStartWallMs = 0;   // system clock, ms since 1970
    long long nEndWallMs = 0;
    EUnitOutcome outcome = EUnitOutcome::Pass;
    std::string strError;         // what ended the unit early (port, line, signal); empty otherwise
    std::string strLabelSerial;   // the serial number scanned from the unit's label, when one was
    std::string strPlan;          // the name of the plan the unit was judged against (TestPlan.h)
    std::string strPlanDigest;    // SHA-256 (hex) of the plan file's bytes; empty for a built-in plan
    std::vector<std::string> planSteps;   // the plan's steps, in its order
    std::optional<std::string> expectedSerial;     // --expect serial=
    std::optional<std::string> expectedRevision;   // --expect revision=
    CUnitTerminal terminal;
    std::vector<CUnitStep> steps;

    // Who the unit is: the terminal's serial number, else the scanned label; the port
    // when neither is known (file and suite names).
    std::string UnitName() const
    {
        return !terminal.strSerial.empty() ? terminal.strSerial : !strLabelSerial.empty() ? strLabelSerial : strPort;
    }
};

// The unit's outcome from its steps alone, as when no plan asks for any step: the
// plan rule of UnitVerdict.h with an empty plan (ABORTED, ERROR, FAIL, TIMEOUT by
// each step's last attempt, else PASS).
EUnitOutcome OverallOutcome(const std::vector<CUnitStep>& steps);

// The name of the step that stands for entering test mode when the unit ended there.
inline constexpr const char* kEntryStepName = "entry";
// Records that the unit ended while entering test mode, for `reason`: an `entry`
// step (ERROR) at its start carries the reason, so that every step listing shows it.
void AddEntryFailure(CUnitRecord& record, const std::string& reason);

// Serial Number's reply as received: its two 16-byte fields, each up to its first
// zero byte (the label joins them with " / ", which a field may hold too).
void SerialFields(std::string_view reply, std::string& serial, std::string& revision);
