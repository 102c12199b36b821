#include "ScanPorts.h"

#include "ReplyRules.h"

#include <algorithm>
#include <cerrno>

bool UnixErrorMeansPresent(int err)
{
    // EBUSY: held exclusively by another program (or by our own link);
    // EACCES/EPERM: there, but this user may not open it (on Linux the probe has
    // already answered ENXIO for a node with no hardware behind it).
    // Missing or dead devices (ENOENT, ENXIO, ENODEV, EIO, ENOTDIR, a dangling
    // link) and anything unexpected are absent.
    return err == EBUSY || err == EACCES || err == EPERM;
}

bool WindowsErrorMeansPresent(unsigned long code)
{
    // 5 access denied, 31 device not functioning, 32 sharing violation,
    // 121 semaphore timeout: busy or unwell, but there.
    return code == 5 || code == 31 || code == 32 || code == 121;
}

bool ProbeErrorMeansPresent(int code)
{
#ifdef _WIN32
    return WindowsErrorMeansPresent(static_cast<unsigned long>(code));
#else
    return UnixErrorMeansPresent(code);
#endif
}

int ProbeComName(const std::string& device, const ComListCheck& listed, const OpenProbe& open)
{
    constexpr int kFileNotFound = 2;
    const std::string name(WithoutDevicePrefix(device));
    switch (listed(name)) {
    case EComListed::Listed: return 0;
    case EComListed::NotListed: return kFileNotFound;
    case EComListed::Unknown: break;
    }
    return open(device);
}

int ScanPorts(const CPortTable& table, std::uint8_t out[256], const OpenProbe& probe)
{
    std::uint8_t found[256];
    int count = 0;
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const std::optional<std::string> device = table.Device(n);
        if (!device)
            continue;
        const int code = probe(*device);
        if (code == 0 || ProbeErrorMeansPresent(code))
            found[count++] = static_cast<std::uint8_t>(n);
    }
    if (count > 0)
        std::copy(found, found + count, out);
    return count;
}
