#pragma once

#include "SlotsFile.h"
#include "StationOptions.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The run of every filled slot at once (--slots FILE with --run or --plan): each slot
// is its own station run, a process of its own (SlotProcess.h), given the slot's
// port and the rest of this command line. Standard output gets each slot's step
// lines, standard error its prompts and messages, each line beginning with the
// slot's name and a tab; standard input takes "SLOT<TAB>answer" (a bare line answers
// the slot whose turn it is) and "SLOT<TAB>stop". Steps that need the operator take
// turns, one slot at a time, the lowest slot in the file's order first. At the end,
// one summary line per slot, and the worst of the slots' exit statuses. Needs a
// QCoreApplication. `arguments` is the whole command line, the program first.
int RunSlots(const CStationOptions& options, const QStringList& arguments);

// A slot's own file for an output option: "unit.json" is "unit-A.json" for slot A.
QString SlotFileName(const QString& file, const std::string& slot);

// The command line of a slot's own run: `given` (without the program) less --slots,
// --report and --junit, with the slot's port, name and fixture, its own --report and
// --junit, and the slots file's station unless --station is given.
QStringList SlotArguments(const QStringList& given, const CSlot& slot, const std::string& runPort,
                          const std::string& station);

// The run's exit status from the slots' own: a usage error first, then 4, 3, 1, 0; a
// slot stopped or ended by a signal counts as 1, one that crashed as 3.
int WorstSlotStatus(const std::vector<int>& statuses);
