#pragma once

#include "PortDetails.h"

#include <QByteArray>

#include <string>
#include <vector>

// --list-ports: the ports the scan finds, with what the system tells of each.

enum class EPortListFormat { Text, Json };

// One line a port, fields separated by tabs: the name, the device, then "key=value"
// for each detail known ("driver=ftdi_sio", "serial_number=A1B2C3", ...) and a
// "link=PATH" for each /dev/serial link. Control characters in values become '?'.
std::string PortListText(const std::vector<CPortDetails>& ports);
// One JSON array of objects with the same keys ("name", "device", the details known,
// and "links", always an array).
QByteArray PortListJson(const std::vector<CPortDetails>& ports);

// Scans this machine's ports (the port table as the environment sets it) and prints
// the list on standard output. Returns the exit status.
int PrintPortList(EPortListFormat format);
