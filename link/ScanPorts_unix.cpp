#include "ScanPorts.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int SystemProbe(const std::string& device)
{
    // Non-blocking so that a port waiting for carrier does not stall the scan;
    // no controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Only a terminal can be a serial port: a plain file in a port folder opens
    // fine but the link could never use it, so it is not listed.
    const int err = ::isatty(fd) ? 0 : ENOTTY;
    ::close(fd);
    return err;
}
