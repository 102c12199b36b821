#pragma once

#include "PortTable.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Port discovery: which of COM1..COM255 exist on this machine.

// Whether the device behind a port is there: 0 when it is, else the system's
// error code (errno, or GetLastError on Windows) that says why not or that it is
// there but busy. The system's probe decides from the system's own list of devices
// where there is one, so that a scan opens no port: an open gives a free port a
// DTR/RTS pulse (resetting devices that react to DTR) and may start a Bluetooth
// connection that blocks for seconds.
using OpenProbe = std::function<int(const std::string& device)>;
int SystemProbe(const std::string& device);

#ifndef _WIN32
inline constexpr const char* kSysfsRoot = "/sys";

// The probe with the kernel's device tree at sysfsRoot. On Linux, a character
// node that sysfs describes is decided by SysfsPresence alone and never opened.
// Any other node (a pseudo-terminal, a system without sysfs) is opened and closed
// at once; such a node this user may not open (EACCES, EPERM) counts as there only
// when SysfsShowsTerminal does for its device number, otherwise the probe answers
// ENXIO, as the open does for root on an empty slot.
int ProbeDevice(const std::string& device, const std::string& sysfsRoot);

// What <sysfsRoot>/dev/char/MAJOR:MINOR says of a device number: nullopt when sysfs
// says nothing (no sysfs, or no entry: pseudo-terminals have none), else whether it
// is a terminal with hardware behind it: in the tty subsystem, and not a
// serial-core slot whose type is 0 (no UART found).
std::optional<bool> SysfsPresence(unsigned devMajor, unsigned devMinor, const std::string& sysfsRoot);

// SysfsPresence for a node this user may not open: an unregistered number has no
// hardware; true when there is no sysfs to ask.
bool SysfsShowsTerminal(unsigned devMajor, unsigned devMinor, const std::string& sysfsRoot);
#endif

// Windows: what the system's own list of COM device names says of "COM3" (the DOS
// device names, QueryDosDevice, and the SERIALCOMM registry list; under Wine its
// dosdevices folder). A port another program holds is listed all the same.
enum class EComListed { Listed, NotListed, Unknown /* the list cannot be read */ };
using ComListCheck = std::function<EComListed(const std::string& name)>;
// The Windows probe of "\\.\COMn": decided by the list alone, without opening the
// port (an open gives a free port a DTR/RTS pulse, and on a Bluetooth port starts
// a connection that blocks for seconds, then fails with 121). Only where the list
// cannot be read is the port opened (`open`). 0 when listed, else the open's code,
// or ERROR_FILE_NOT_FOUND (2) when not listed.
int ProbeComName(const std::string& device, const ComListCheck& listed, const OpenProbe& open);
#ifdef _WIN32
EComListed SystemComListed(const std::string& name);
// Opens and closes the port at once (the fallback of ProbeComName).
int OpenComPort(const std::string& device);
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
