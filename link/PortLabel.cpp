#include "PortLabel.h"

#include "PathText.h"
#include "PortDetails.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// The device with its by-id name, where udev gives it one.
std::string WithIdName([[maybe_unused]] const std::string& device, const std::string& shown,
                       [[maybe_unused]] const std::string& linkRoot)
{
#ifndef _WIN32
    for (const std::string& link : SerialLinksTo(device, linkRoot))
        if (fs::path(link).parent_path().filename() == "by-id")
            return shown + " (" + link + ")";
#endif
    return shown;
}

// "/dev/ttyUSB0 (through /home/u/ports/COM1)", or the entry alone when it is no link.
std::string LinkedDevice(const std::string& entry, const std::string& linkRoot)
{
    std::error_code ec;
    const fs::path link = PathFromText(entry);
    if (!fs::is_symlink(fs::symlink_status(link, ec)))
        return WithIdName(entry, entry, linkRoot);
    const fs::path target = fs::canonical(link, ec);
    if (!ec)
        return WithIdName(entry, PathText(target), linkRoot) + " (through " + entry + ")";
    // A dangling link: where it leads, which is what is missing.
    fs::path next = fs::read_symlink(link, ec);
    if (ec)
        return entry;
    if (next.is_relative())
        next = link.parent_path() / next;
    return PathText(next.lexically_normal()) + ", not present (through " + entry + ")";
}
}  // namespace

std::string PortLabel(const CPortTable& table, int port, const std::string& linkRoot)
{
    const std::optional<std::string> device = table.Device(port);
    if (!device)
        return {};
    if (!table.PortDir().empty() || table.IsRunEntry(port))
        return LinkedDevice(*device, linkRoot);
#ifdef _WIN32
    const std::string name = SystemPortName(port);
    return name.empty() ? *device : name;
#else
    return WithIdName(*device, *device, linkRoot);
#endif
}
