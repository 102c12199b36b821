/*
 * Collects what is known about serial ports. ListPortDetails scans for ports and calls PortDetails
 * on each number found; that fills in the table's part and leaves the rest to AddSystemDetails.
 * SerialLinksTo finds the links that lead to a device.
 */
#include "PortDetails.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

CPortDetails PortDetails(const CPortTable& table, int port, const CDetailSources& sources)
{
    CPortDetails d;
    const std::optional<std::string> device = table.Device(port);
    // An unmapped port returns the default record, recognisable by port 0 and an empty name.
    if (!device)
        return d;
    d.nPort = port;
    d.strName = "COM" + std::to_string(port);
    d.strDevice = *device;
    AddSystemDetails(d, sources);
    return d;
}

std::vector<CPortDetails> ListPortDetails(const CPortTable& table, const OpenProbe& probe, const CDetailSources& sources)
{
    std::uint8_t found[256];
    const int count = ScanPorts(table, found, probe);
    std::vector<CPortDetails> ports;
    for (int i = 0; i < count; ++i)
        ports.push_back(PortDetails(table, found[i], sources));
    return ports;
}

std::vector<std::string> SerialLinksTo(const std::string& device, const std::string& linkRoot)
{
    std::vector<std::string> links;
    std::error_code ec;
    const fs::path target = fs::canonical(device, ec);
    if (ec)
        return links;
    for (const char* folder : {"by-id", "by-path"}) {
        std::vector<std::string> here;
        // With ec passed in, a folder that cannot be opened gives an end iterator and is simply
        // skipped.
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(linkRoot) / folder, ec)) {
            std::error_code linkEc;
            // Both sides are fully resolved, so chains of links compare by their final file; a
            // dangling link sets linkEc and is left out.
            if (entry.is_symlink(linkEc) && fs::canonical(entry.path(), linkEc) == target && !linkEc)
                here.push_back(entry.path().string());
        }
        // Directory order is unspecified; sorting each folder separately keeps by-id ahead of
        // by-path.
        std::sort(here.begin(), here.end());
        links.insert(links.end(), here.begin(), here.end());
    }
    return links;
}
