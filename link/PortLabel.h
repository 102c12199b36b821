#pragma once

#include "PortTable.h"

#include <string>

// What the port box's tooltip says of COMn: what the user can act on.
//  - an entry of the port folder that is a link: the device the link leads to
//    (through any chain of links), then the link itself;
//  - on Windows, the port's friendly name (as Device Manager shows it) where the
//    system has one;
//  - else the port table's device; empty when the number maps to nothing.
std::string PortLabel(const CPortTable& table, int port);

// The system's own name for COMn ("USB Serial Device (COM3)"), or empty. Only
// Windows keeps one (PortLabel_win.cpp); elsewhere it is always empty.
std::string SystemPortName(int port);
