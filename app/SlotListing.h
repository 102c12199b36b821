#pragma once

#include "SlotBinding.h"
#include "SlotsFile.h"

#include <string>
#include <vector>

// --list-ports --slots FILE: one line a slot, fields separated by tabs: its name, its
// port as the file writes it, then the port and device it is bound to now ("COM33",
// "/dev/ttyUSB0") or "empty" and why, then what the binding follows.
std::string SlotListText(const CSlotsFile& tray, const std::vector<CSlotBinding>& bindings);

// Binds every slot now and prints the list on standard output. Returns the exit status.
int PrintSlotList(const CSlotsFile& tray);
