#pragma once

#include "ExitStatus.h"
#include "SerialLink.h"
#include "StationOptions.h"

// A station run: SET TEST MODE at the chosen rate, each step's button in turn, then
// END TEST MODE, all through the window's own test logic (CDORVA4_TestDlg) and
// handlers, on window services that need no window (CStationServices), with the
// line recorded and logged as in the window. One line per step on standard output
// (standard error when the record goes there), operator prompts on standard error,
// the unit record and JUnit file when asked for. Needs a QCoreApplication (the
// log's folder), never a QApplication.
//
// Steps are judged by the window's own unit session (CUnitSession); with --confirm the
// operator's answers judge the outputs, which are otherwise SENT.
//
// Returns one of the exit statuses below, or 128 + the signal's number when a signal
// (StationSignals.h) ended it.
int RunStation(const CStationOptions& options, SerialLink& link, const char* toolVersion);

inline constexpr int kStationPass = 0;
inline constexpr int kStationFail = 1;
inline constexpr int kStationUsage = 2;
inline constexpr int kStationLineError = 3;
inline constexpr int kStationNotWritten = 4;

// What each exit status means, as --help says it (a new line goes on under the text).
inline constexpr CExitStatus kStationExitStatuses[] = {
    {kStationPass, "the unit is PASS"},
    {kStationFail, "the unit is FAIL, TIMEOUT or INCOMPLETE"},
    {kStationUsage, "a usage error, a plan file that cannot be used among them (nothing sent)"},
    {kStationLineError, "the port or the terminal could not be reached (no answer to the entry code;\n"
                        "an echo of it is none), or the line failed"},
    {kStationNotWritten, "the record (--report, --junit, the unit record) could not be written completely\n"
                         "(instead of 0 or 1; an earlier file at that path is kept)"},
};
