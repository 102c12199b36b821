#pragma once

#include "ExitStatus.h"
#include "UnitHistory.h"

#include <QByteArray>

#include <string>

// --history SERIAL: a serial number's units, newest first, with the steps of each
// that did not pass.

enum class EHistoryFormat { Text, Json };

// One line a unit, fields separated by tabs: when it started, station, operator,
// outcome, origin (window or station), and "not on the site yet" for this bench's
// units the site does not have; under it one line a step that did not pass,
// starting with a tab: name, outcome, value, why. Control characters show as '.'.
std::string HistoryText(const CUnitHistory& history);
// One JSON object: {"serial", "serial_hex", "source" ("site" or "local"), "note"
// (when there is one), "units": [{"id", "start", "start_ms", "station", "operator",
// "origin", "outcome", "serial", "revision", "pending" (true for this bench's units
// not on the site yet; absent otherwise), "not_passed": [{"name", "outcome", "value",
// "error"}]}]}. `serial` is the serial number's bytes.
QByteArray HistoryJson(const std::string& serial, const CUnitHistory& history);

// Takes the units of the last days' records that the store lacks into it
// (RecordCatchUp.h), reads the serial number's history (ReadUnitHistory) and prints it on standard
// output; a note or an error on standard error. Returns one of kHistoryExitStatuses.
inline constexpr int kHistoryPrinted = 0;
inline constexpr int kHistoryNotRead = 1;
inline constexpr CExitStatus kHistoryExitStatuses[] = {
    {kHistoryPrinted, "the units are printed (none, when the serial number was never stored)"},
    {kHistoryNotRead, "the store cannot be read, or standard output cannot be written"},
};
int PrintUnitHistory(const std::string& serial, EHistoryFormat format);
