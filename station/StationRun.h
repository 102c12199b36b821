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
// Steps are judged by the window's own unit session (CUnitSession); with --confirm the
// operator's answers judge the outputs, which are otherwise SENT.
//
// Returns the exit status: 0 no step FAIL, TIMEOUT or ERROR, 1 a FAIL or TIMEOUT (or
// an ERROR not of the line), 2 a usage error: the entry code setting, an output file,
// no label scanned (nothing sent), 3 the port could not be opened or the line failed,
// 4 a record could not be written completely (instead of 0 or 1), 129/130/143
// interrupted by SIGHUP, SIGINT, SIGTERM.
int RunStation(const CStationOptions& options, SerialLink& link, const char* toolVersion);

inline constexpr int kStationPass = 0;
inline constexpr int kStationFail = 1;
inline constexpr int kStationUsage = 2;
inline constexpr int kStationLineError = 3;
inline constexpr int kStationNotWritten = 4;
