/*
 * Maps a port number to a device path, and a COM name back to its number. Device tries the run
 * entry, then the port folder, then the platform's built-in mapping, and the first that applies
 * decides. It only builds the path, without checking that it exists.
 */
#include "PortTable.h"

#include "PathText.h"
#include "ReplyRules.h"

#include <cstdlib>

namespace {
struct CRange {
    int first, count;
    const char* prefix;
};
// Built-in ranges, in port-number order.
constexpr CRange kRanges[] = {
    {1, 32, "/dev/ttyS"},
    {33, 32, "/dev/ttyUSB"},
    {65, 32, "/dev/ttyACM"},
    {97, 16, "/dev/ttyAMA"},
    {113, 16, "/dev/rfcomm"},
};
}  // namespace

CPortTable CPortTable::FromEnvironment(std::optional<CRunEntry> runEntry)
{
    return CPortTable(EnvironmentText(kPortDirSetting).value_or(std::string()), std::move(runEntry));
}

CPortTable::CPortTable(std::string portDir, std::optional<CRunEntry> runEntry)
    : m_strPortDir(std::move(portDir)), m_runEntry(std::move(runEntry))
{
}

std::optional<std::string> CPortTable::Device(int n) const
{
    // Comes before the run entry, so an entry numbered outside 1..255 is never used.
    if (n < kFirstPort || n > kLastPort)
        return std::nullopt;
    if (IsRunEntry(n))
        return m_runEntry->strDevice;
#ifdef _WIN32
    if (m_strPortDir.empty())
        return std::string(kDevicePrefix) + "COM" + std::to_string(n);
#endif
    if (!m_strPortDir.empty()) {
        std::string path = m_strPortDir;
        if (path.back() != '/' && path.back() != '\\')
            path += '/';
        return path + "COM" + std::to_string(n);
    }
    // COM40 lies in the range from 33, giving 40 - 33 = 7: /dev/ttyUSB7.
    for (const CRange& r : kRanges)
        if (n >= r.first && n < r.first + r.count)
            return r.prefix + std::to_string(n - r.first);
    return std::nullopt;
}

std::optional<int> CPortTable::PortNumber(const std::string& name)
{
    // Leaves room for one to three digits, so n stays within 999 and cannot overflow.
    if (name.size() < 4 || name.size() > 6)
        return std::nullopt;
    // Setting bit 0x20 lowers an ASCII capital: 'C' (0x43) becomes 'c' (0x63).
    for (int i = 0; i < 3; ++i)
        if ((name[i] | 0x20) != "com"[i])
            return std::nullopt;
    if (name[3] == '0')
        return std::nullopt;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        n = n * 10 + (name[i] - '0');
    }
    if (n < kFirstPort || n > kLastPort)
        return std::nullopt;
    return n;
}
