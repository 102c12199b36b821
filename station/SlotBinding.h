#pragma once

#include "PortDetails.h"
#include "ScanPorts.h"

#include <functional>
#include <string>
#include <vector>

// Which device a slot's port leads to now. "usb:" ports and /dev/serial/by-path links
// name the socket: an adapter moved to another socket is not followed, and an empty
// socket is an empty slot. COM names, device paths and by-id links name the adapter
// (or whatever the system numbers so), and follow it to any socket.
struct CSlotBinding {
    std::string strRunPort;   // what the slot's station run is given as --port; empty: the slot is empty
    std::string strDevice;    // the device it leads to now ("/dev/ttyUSB0", "\\.\COM5"); empty when empty
    bool bSocket = false;     // bound to the socket rather than the adapter
    std::string strEmpty;     // why the slot is empty ("no adapter in the socket usb:1-1.2:1.0")
    bool Filled() const { return !strRunPort.empty(); }
};

// `listPorts` is asked only for a "usb:" port (it scans every port); `probe` says
// whether one device is there.
CSlotBinding BindSlot(const std::string& port, const CPortTable& table,
                      const std::function<std::vector<CPortDetails>()>& listPorts, const OpenProbe& probe = SystemProbe);

// The binding's kind in words, for --list-ports --slots and the summary.
const char* SlotBindingKind(const CSlotBinding& binding);

// Two filled slots bound to one device now (a COM name and a path to the same
// adapter): what to say, naming both; empty when every device has one slot.
std::string SharedDevice(const std::vector<std::string>& names, const std::vector<CSlotBinding>& bindings);
