#pragma once

#include "PortTable.h"

#include <string>

// What a station run's --port names, as the port number the test logic opens.
//  - a port name, COM1..COM255 in any case ("com3" is COM3);
//  - "\\.\COMn", the Windows device name of COMn;
//  - on Unix, a device path ("/dev/ttyUSB0", "/dev/serial/by-id/...", a link to a
//    pseudo-terminal): the port whose device in the table is the same device (the
//    same character device, or for a path that is not there, the same path); else
//    a run entry, the device under the first number the table maps to nothing
//    (with a port folder: the first whose entry is missing).
// Anything else is refused before the line is touched: a malformed name (COM0,
// COM01, COM999, "ttyUSB0"), and a path that is there but no serial device (a file,
// a folder, a character device the kernel says is no terminal). A path that is not
// there is no error here: opening it says the device is missing, as for a COMn
// whose adapter is unplugged.
struct CPortChoice {
    int nPort = 0;               // 0 when refused
    std::string strName;         // "COM33"
    std::string strRunDevice;    // the run entry's device; empty when the table maps the port
    std::string strError;        // why it is refused, naming all of it; empty when fine
    bool Ok() const { return strError.empty(); }
};

// sysfsRoot: where the kernel's device tree is (Linux; tests give a fake one).
CPortChoice ChoosePort(const std::string& given, const CPortTable& table, const std::string& sysfsRoot = "/sys");

#ifndef _WIN32
// The device path part (PortChoice_unix.cpp).
CPortChoice ChooseDevicePath(const std::string& given, const CPortTable& table, const std::string& sysfsRoot);
#endif
