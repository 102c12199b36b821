#pragma once

#include "PortTable.h"

#include <cstdint>
#include <functional>
#include <string>

// Port discovery: which of COM1..COM255 exist on this machine.

// Opens a device for reading and writing, without sharing, and closes it at once.
// Returns 0 when it opened, else the system's error code (errno, or GetLastError
// on Windows).
using OpenProbe = std::function<int(const std::string& device)>;
int SystemProbe(const std::string& device);

// Whether a failed open still means the port exists. A busy or locked-down port
// is listed, so that a port in use (even by this program) can still be chosen.
bool UnixErrorMeansPresent(int err);                // errno from open(2)
bool WindowsErrorMeansPresent(unsigned long code);  // GetLastError from CreateFile
bool ProbeErrorMeansPresent(int code);              // the one for this system

// Probes COM1..COM255 in ascending order; numbers the table maps to nothing are
// skipped without touching the system. When at least one port is found its number
// goes into out[0..count), one byte each; out is left alone otherwise.
// Returns the count.
int ScanPorts(const CPortTable& table, std::uint8_t out[256], const OpenProbe& probe = SystemProbe);
