/*
 * Finds the device behind a slot's port name. BindSlot sends "usb:" names to a search of the
 * listed ports, looks COM numbers up in the table and probes the resulting device; other names are
 * probed as they stand. A failed lookup leaves strRunPort empty and puts the reason in strEmpty.
 * SharedDevice then compares the finished bindings.
 */
#include "SlotBinding.h"

#include <filesystem>
#include <map>

namespace {

bool There(const std::string& device, const OpenProbe& probe)
{
    // A probe that fails can still prove the device is there, so an error alone does not make the
    // slot empty.
    const int code = probe(device);
    return code == 0 || ProbeErrorMeansPresent(code);
}

#ifndef _WIN32
// The device a path leads to, as the system names it (a link's end).
std::string Resolved(const std::string& path)
{
    // Links to one device must end in the same text, because SharedDevice compares strings. If the
    // path cannot be resolved, it is kept as given.
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical.string();
}
#endif

CSlotBinding BindUsb(const std::string& port, const std::function<std::vector<CPortDetails>()>& listPorts)
{
    CSlotBinding binding;
    // Set before the search, so an empty slot is also described as bound to its socket.
    binding.bSocket = true;
    const std::string path = port.substr(4);
    for (const CPortDetails& details : listPorts())
        if (details.strUsbPath == path) {
            binding.strRunPort = details.strName;
            binding.strDevice = details.strTarget.empty() ? details.strDevice : details.strTarget;
            return binding;
        }
    binding.strEmpty = "no adapter in the socket " + port;
    return binding;
}

}  // namespace

CSlotBinding BindSlot(const std::string& port, const CPortTable& table,
                      const std::function<std::vector<CPortDetails>()>& listPorts, const OpenProbe& probe)
{
    if (port.starts_with("usb:"))
        return BindUsb(port, listPorts);
    CSlotBinding binding;
    std::string device = port;
    // Drops the four characters of the Windows device prefix, so "\\.\COM5" is looked up as COM5.
    std::string name = port.starts_with("\\\\.\\") ? port.substr(4) : port;
    if (const std::optional<int> n = CPortTable::PortNumber(name)) {
        const std::optional<std::string> mapped = table.Device(*n);
        if (!mapped) {
            binding.strEmpty = "COM" + std::to_string(*n) + " maps to no device here";
            return binding;
        }
        // From here the probe uses the mapped device while the run keeps the COM name: COM5 mapped
        // to /dev/ttyUSB0 runs as "COM5".
        device = *mapped;
        name = "COM" + std::to_string(*n);
    }
    // Looks at the port as it was given, since resolving the link would lose the by-path part.
    binding.bSocket = port.find("/serial/by-path/") != std::string::npos;
    if (!There(device, probe)) {
        binding.strEmpty = "nothing at " + port;
        return binding;
    }
    binding.strRunPort = name;
#ifdef _WIN32
    binding.strDevice = device;
#else
    binding.strDevice = Resolved(device);
#endif
    return binding;
}

const char* SlotBindingKind(const CSlotBinding& binding)
{
    return binding.bSocket ? "bound to the socket: an adapter moved to another socket is not followed"
                           : "follows the adapter to any socket";
}

std::string SharedDevice(const std::vector<std::string>& names, const std::vector<CSlotBinding>& bindings)
{
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        // Empty slots have no device text and would otherwise all count as sharing one.
        if (!bindings[i].Filled())
            continue;
        // emplace keeps the first slot's index when the device is already there, so the message
        // names the earlier slot first. names must run parallel to bindings.
        const auto [at, added] = seen.emplace(bindings[i].strDevice, i);
        if (!added)
            return "slots " + names[at->second] + " and " + names[i] + " are both bound to " + bindings[i].strDevice;
    }
    return {};
}
