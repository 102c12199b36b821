// A port's details from the kernel's device tree (sysfs) and udev's links.
#include "PortDetails.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {
// One line of a sysfs attribute, without its newline; empty when there is none.
std::string Attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
        value.pop_back();
    return value;
}

// The USB device a terminal hangs off, and the interface on the way (".../1-1.2" and
// ".../1-1.2/1-1.2:1.0"); empty paths when it is no USB device. A USB device is the
// first folder up the tree with an idVendor; the walk stops at the tree's root.
void FindUsb(const fs::path& from, const fs::path& devicesRoot, fs::path& usbDevice, fs::path& usbInterface)
{
    std::error_code ec;
    fs::path interface;
    for (fs::path p = from; !p.empty() && p != devicesRoot && p != p.root_path(); p = p.parent_path()) {
        if (fs::exists(p / "idVendor", ec)) {
            usbDevice = p;
            usbInterface = interface;
            return;
        }
        if (fs::exists(p / "bInterfaceNumber", ec))
            interface = p;
    }
}
}  // namespace

void AddSystemDetails(CPortDetails& d, const CDetailSources& sources)
{
    const std::string& device = d.strDevice;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(device, ec))) {
        const fs::path target = fs::canonical(device, ec);
        if (!ec)
            d.strTarget = target.string();
    }
    d.vecLinks = SerialLinksTo(device, sources.strLinkRoot);

    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return;
    const fs::path root(sources.strSysfsRoot);
    const fs::path tty = fs::canonical(
        root / "dev" / "char" / (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))), ec);
    if (ec)
        return;
    // The hardware behind the terminal: its driver, and the USB device it is on.
    fs::path hardware = fs::canonical(tty / "device", ec);
    if (ec)
        return;
    // Newer kernels put serial-core's own port and controller devices (bus
    // "serial-base", drivers "port" and "ctrl") between the terminal and the UART.
    while (fs::read_symlink(hardware / "subsystem", ec).filename() == "serial-base" && hardware.has_parent_path())
        hardware = hardware.parent_path();
    d.strDriver = fs::read_symlink(hardware / "driver", ec).filename().string();
    fs::path usbDevice, usbInterface;
    FindUsb(hardware, fs::canonical(root / "devices", ec), usbDevice, usbInterface);
    if (usbDevice.empty())
        return;
    d.strVendorId = Attribute(usbDevice / "idVendor");
    d.strProductId = Attribute(usbDevice / "idProduct");
    d.strManufacturer = Attribute(usbDevice / "manufacturer");
    d.strProduct = Attribute(usbDevice / "product");
    d.strSerial = Attribute(usbDevice / "serial");
    d.strUsbPath = (usbInterface.empty() ? usbDevice : usbInterface).filename().string();
}
