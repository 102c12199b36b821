#include "PortLabel.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
std::string PathText(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// "/dev/ttyUSB0 (through /home/u/ports/COM1)", or the entry alone when it is no link.
std::string LinkedDevice(const std::string& entry)
{
    std::error_code ec;
    const fs::path link(entry);
    if (!fs::is_symlink(fs::symlink_status(link, ec)))
        return entry;
    const fs::path target = fs::canonical(link, ec);
    if (!ec)
        return PathText(target) + " (through " + entry + ")";
    // A dangling link: where it leads, which is what is missing.
    fs::path next = fs::read_symlink(link, ec);
    if (ec)
        return entry;
    if (next.is_relative())
        next = link.parent_path() / next;
    return PathText(next.lexically_normal()) + ", not present (through " + entry + ")";
}
}  // namespace

std::string PortLabel(const CPortTable& table, int port)
{
    const std::optional<std::string> device = table.Device(port);
    if (!device)
        return {};
    if (!table.PortDir().empty())
        return LinkedDevice(*device);
    const std::string name = SystemPortName(port);
    return name.empty() ? *device : name;
}
