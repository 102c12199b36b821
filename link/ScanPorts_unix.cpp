#include "ScanPorts.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
#ifdef __linux__
// A node this user may not open: on Linux the permission check comes before the
// driver is asked, so the open alone cannot tell a UART from an empty slot.
bool DeniedNodeHasHardware(const std::string& device, const std::string& sysfsRoot)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    return SysfsShowsTerminal(major(st.st_rdev), minor(st.st_rdev), sysfsRoot);
}
#endif
}  // namespace

std::optional<bool> SysfsPresence(unsigned devMajor, unsigned devMinor, const std::string& sysfsRoot)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Only a registered device has an entry.
    const fs::path dev =
        fs::path(sysfsRoot) / "dev" / "char" / (std::to_string(devMajor) + ":" + std::to_string(devMinor));
    if (!fs::exists(dev, ec))
        return std::nullopt;
    // Only a terminal can be a serial port.
    const fs::path subsystem = fs::read_symlink(dev / "subsystem", ec);
    if (ec || subsystem.filename() != "tty")
        return false;
    // Serial-core UARTs (ttyS, ttyAMA) register every slot and publish the UART
    // found there; type 0 means none. Other terminals (USB adapters) have no type.
    std::ifstream type(dev / "type");
    int uart = -1;
    return !(type >> uart) || uart != 0;
}

bool SysfsShowsTerminal(unsigned devMajor, unsigned devMinor, const std::string& sysfsRoot)
{
    std::error_code ec;
    // Without sysfs the kernel tells nothing: keep the node, so that opening it
    // explains why it cannot be used.
    if (!std::filesystem::is_directory(std::filesystem::path(sysfsRoot) / "dev" / "char", ec))
        return true;
    return SysfsPresence(devMajor, devMinor, sysfsRoot).value_or(false);
}

int ProbeDevice(const std::string& device, const std::string& sysfsRoot)
{
#ifdef __linux__
    // Where the kernel describes the node, its word decides and nothing is opened:
    // the same answer as an open (a busy port is there too), without the open's
    // DTR/RTS pulse or a Bluetooth connection on a bound rfcomm node.
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        // Nothing there to open; a path this user may not search hides no port of his.
        const int err = errno;
        return err == EACCES || err == EPERM ? ENXIO : err;
    }
    if (S_ISCHR(st.st_mode))
        if (const std::optional<bool> present = SysfsPresence(major(st.st_rdev), minor(st.st_rdev), sysfsRoot))
            return *present ? 0 : ENXIO;
#endif
    // Non-blocking so that a port waiting for carrier does not stall the scan;
    // no controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
#ifdef __linux__
        // A forbidden node with no hardware behind it answers as an empty slot
        // does for root.
        if ((err == EACCES || err == EPERM) && !DeniedNodeHasHardware(device, sysfsRoot))
            return ENXIO;
#else
        (void)sysfsRoot;
#endif
        return err;
    }
    // Only a terminal can be a serial port: a plain file in a port folder opens
    // fine but the link could never use it, so it is not listed.
    const int err = ::isatty(fd) ? 0 : ENOTTY;
    ::close(fd);
    return err;
}

int SystemProbe(const std::string& device)
{
    return ProbeDevice(device, kSysfsRoot);
}
