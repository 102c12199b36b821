#pragma once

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
// Returns the exit status: 0 every step PASS, 1 a FAIL or TIMEOUT, 2 the entry code
// setting or an output file is unusable (nothing sent), 3 the port could not be
// opened or the line failed, 130/143 interrupted.
int RunStation(const CStationOptions& options, SerialLink& link, const char* toolVersion);

inline constexpr int kStationPass = 0;
inline constexpr int kStationFail = 1;
inline constexpr int kStationUsage = 2;
inline constexpr int kStationLineError = 3;
