#pragma once

#include <string>

// Ctrl+C and termination requests during a station run. The handlers only count and
// note the signal; the run looks at them between steps and inside its waits, ends
// the card wait, and leaves test mode before it exits.
// POSIX: SIGHUP, SIGINT and SIGTERM (SIGPIPE is ignored: a closed standard output
// only makes writes to it fail). Windows: Ctrl+C is SIGINT; Ctrl+Break, closing the
// console, logging off and shutting down are SIGTERM.

// Their numbers: SIGHUP, SIGINT, SIGTERM.
inline constexpr int kStationSignals[] = {1, 2, 15};

void InstallStationSignals();
// How many have come (0: none).
int StationSignalCount();
// The first one's number (SIGHUP 1, SIGINT 2, SIGTERM 15), 0 when none.
int StationSignalNumber();
// "SIGHUP", "SIGINT", "SIGTERM".
std::string StationSignalName(int signal);
// The exit status of a run ended by it: 128 + its number (129, 130, 143).
int StationSignalExitCode();
// For tests: as if `signal` had come.
void RaiseStationSignal(int signal);
