#pragma once

#include "PortTable.h"

#include <string>

// What the port box's tooltip says of COMn: what the user can act on.
//  - an entry of the port folder, or the run entry, that is a link: the device the
//    link leads to (through any chain of links), then the link itself;
//  - on Windows, the port's friendly name (as Device Manager shows it) where the
//    system has one;
//  - else the port table's device; empty when the number maps to nothing.
// On Unix a device that udev names by id gets that name after it, the one a
// fixture can be pinned to: "/dev/ttyUSB0 (/dev/serial/by-id/usb-FTDI_...)".
// linkRoot: udev's link folder (tests give a fake one).
std::string PortLabel(const CPortTable& table, int port, const std::string& linkRoot = "/dev/serial");

// The system's own name for COMn ("USB Serial Device (COM3)"), or empty. Only
// Windows keeps one (PortLabel_win.cpp); elsewhere it is always empty.
std::string SystemPortName(int port);
