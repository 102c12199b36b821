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

#ifndef _WIN32
inline constexpr const char* kSysfsRoot = "/sys";

// The probe with the kernel's device tree at sysfsRoot. On Linux a node this user
// may not open (EACCES, EPERM) counts as there only when SysfsShowsTerminal does
// for its device number; otherwise the probe answers ENXIO, as the open does for
// root on an empty slot.
int ProbeDevice(const std::string& device, const std::string& sysfsRoot);

// Whether <sysfsRoot>/dev/char/MAJOR:MINOR shows a terminal with hardware behind
// it: registered, in the tty subsystem, and not a serial-core slot whose type is 0
// (no UART found). True when there is no sysfs to ask.
bool SysfsShowsTerminal(unsigned devMajor, unsigned devMinor, const std::string& sysfsRoot);
#endif

// Whether a failed open still means the port exists. A busy or locked-down port
// is listed, so that a port in use (even by this program) can still be chosen,
// and one this user may not open gets the reason when it is opened.
bool UnixErrorMeansPresent(int err);                // errno from open(2)
bool WindowsErrorMeansPresent(unsigned long code);  // GetLastError from CreateFile
bool ProbeErrorMeansPresent(int code);              // the one for this system

// Probes COM1..COM255 in ascending order; numbers the table maps to nothing are
// skipped without touching the system. When at least one port is found its number
// goes into out[0..count), one byte each; out is left alone otherwise.
// Returns the count.
int ScanPorts(const CPortTable& table, std::uint8_t out[256], const OpenProbe& probe = SystemProbe);
