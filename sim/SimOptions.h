#pragma once

#include <string>

// What the simulated terminal answers, and where it shows itself. Filled from the
// command line and the entry-code setting.
enum class ECardVerdict { Good, Fail, None };

struct CSimOptions {
    std::string linkDir;          // create linkDir/COM<port> -> the pseudo-terminal
    int port = 1;                 // 1..255
    std::string transcript;       // empty: standard output
    std::string entryCode;        // from DORVA4_ENTRY_CODE, factory code when unset
    std::string banner = "DORVA4 TEST MODE";
    std::string version = "DORVA4 V1.02 SIM";
    std::string swVersion = "SW 2.15";
    std::string serial = "SIM0000000000001";   // at most 16 bytes
    std::string revision = "REV2";             // at most 16 bytes
    // Non-empty: the serial number from the second request on, as when the terminal
    // is swapped for another without leaving test mode (at most 16 bytes).
    std::string swappedSerial;
    ECardVerdict verdict = ECardVerdict::Good;   // for every card unless stdin says otherwise
    std::string failText = "FAIL E21";
    int cardDelayMs = 1000;
    // Another program (a virtual machine's serial device) holds the pseudo-terminal
    // open for good, so the tool's opens and closes never show; see main.cpp.
    bool heldOpen = false;
    // Every request comes straight back before any answer, as on a device with echo
    // on or a loopback plug (the entry code too; the transcript hides it there).
    bool echo = false;
    // After answering this request (a transcript name: ENTRY, VER, SWV, SN), the
    // terminal keeps sending at the line's pace until END or the port closes.
    std::string floodAfter;
};

struct CSimCommandLine {
    CSimOptions options;
    bool help = false;
    std::string error;   // non-empty: the command line was refused
};

// argv[1..argc) and the entry-code setting's value (null when unset).
CSimCommandLine ParseSimCommandLine(int argc, const char* const argv[], const char* entryCodeSetting);

std::string SimUsage(const char* program);

// "\xHH", "\0", "\n", "\r", "\t" and "\\" in a text become their bytes; false on a
// malformed escape.
bool UnescapeText(const std::string& text, std::string& out);

// "good", "fail", "none".
bool ParseVerdict(const std::string& text, ECardVerdict& verdict);
const char* VerdictName(ECardVerdict verdict);
