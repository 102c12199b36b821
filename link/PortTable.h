#pragma once

#include <optional>
#include <string>

// The one table from port numbers (COM1..COM255) to devices, used by the link
// and by port discovery.
//
// When DORVA4_PORT_DIR names a folder, COMn is the entry named "COMn" in it
// (usually a symlink to a device) and nothing else is mapped. Otherwise, on Linux:
//   COM1-32    /dev/ttyS0-31
//   COM33-64   /dev/ttyUSB0-31
//   COM65-96   /dev/ttyACM0-31
//   COM97-112  /dev/ttyAMA0-15
//   COM113-128 /dev/rfcomm0-15
// and the other numbers map to nothing. On Windows COMn is "\\.\COMn".
//
// A station run given a device path the table does not map (a pseudo-terminal, a
// link to a device outside the ranges) adds one run entry to its link's tables:
// port number n is that device, before the folder or the ranges.
inline constexpr const char* kPortDirSetting = "DORVA4_PORT_DIR";
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 255;

struct CRunEntry {
    int nPort = 0;
    std::string strDevice;
};

class CPortTable {
public:
    // The table as the environment sets it now, with a run's entry (see above).
    static CPortTable FromEnvironment(std::optional<CRunEntry> runEntry = std::nullopt);
    // portDir empty: the built-in device ranges.
    explicit CPortTable(std::string portDir = {}, std::optional<CRunEntry> runEntry = {});

    // The device behind port number n, or nullopt when n maps to nothing.
    std::optional<std::string> Device(int n) const;
    // Whether n is the run entry.
    bool IsRunEntry(int n) const { return m_runEntry && m_runEntry->nPort == n; }
    // "COM12" -> 12; nullopt unless "COM" (any case) and a number 1..255 without
    // sign or leading zero.
    static std::optional<int> PortNumber(const std::string& name);

    const std::string& PortDir() const { return m_strPortDir; }

private:
    std::string m_strPortDir;
    std::optional<CRunEntry> m_runEntry;
};
