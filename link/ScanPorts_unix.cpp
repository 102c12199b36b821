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

bool SysfsShowsTerminal(unsigned devMajor, unsigned devMinor, const std::string& sysfsRoot)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path chars = fs::path(sysfsRoot) / "dev" / "char";
    // Without sysfs the kernel tells nothing: keep the node, so that opening it
    // explains why it cannot be used.
    if (!fs::is_directory(chars, ec))
        return true;
    // Only a registered device has an entry.
    const fs::path dev = chars / (std::to_string(devMajor) + ":" + std::to_string(devMinor));
    if (!fs::exists(dev, ec))
        return false;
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

int ProbeDevice(const std::string& device, const std::string& sysfsRoot)
{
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
