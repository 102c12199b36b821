#pragma once

#include "PortTable.h"
#include "ScanPorts.h"

#include <string>
#include <vector>

// What the system tells of the device behind a port, for --list-ports and the port
// box's tooltip: its driver, the USB adapter it is on, and the stable names a line
// can pin a fixture to. Empty where the system does not say.
struct CPortDetails {
    int nPort = 0;
    std::string strName;           // "COM33"
    std::string strDevice;         // the port table's device ("/dev/ttyUSB0", "\\.\COM3", a port folder entry)
    std::string strTarget;         // Unix: the device node a linked entry leads to; empty when no link
    std::string strDescription;    // Windows: the name Device Manager shows
    std::string strDriver;         // "ftdi_sio", "cdc_acm", "serial8250"; Windows: the driver service
    std::string strVendorId;       // USB vendor and product id, four hex digits each ("0403", "6001")
    std::string strProductId;
    std::string strManufacturer;   // the USB device's own strings
    std::string strProduct;
    std::string strSerial;
    std::string strUsbPath;        // Linux: the USB interface ("1-1.2:1.0": bus, hub ports, configuration,
                                   // interface); Windows: the location path
    std::vector<std::string> vecLinks;   // the links under /dev/serial/by-id and by-path that lead to it
};

// Where the details come from; tests give fake trees.
struct CDetailSources {
    std::string strSysfsRoot = "/sys";          // Linux: the kernel's device tree
    std::string strLinkRoot = "/dev/serial";    // Unix: udev's by-id and by-path folders
};

// The details of the device behind port n (empty fields but the name and the
// device where nothing is known; an empty name when n maps to nothing).
CPortDetails PortDetails(const CPortTable& table, int port, const CDetailSources& sources = {});
// What the system tells of d's device, added to d (its port, name and device are
// set). One file per system: PortDetails_unix.cpp (sysfs), PortDetails_win.cpp (SetupAPI).
void AddSystemDetails(CPortDetails& d, const CDetailSources& sources);

// Every port the scan finds, in port order, with its details.
std::vector<CPortDetails> ListPortDetails(const CPortTable& table, const OpenProbe& probe = SystemProbe,
                                          const CDetailSources& sources = {});

// The links under linkRoot/by-id and linkRoot/by-path that lead to the same file
// as `device` (by-id first, each folder in name order); none when it is not there.
std::vector<std::string> SerialLinksTo(const std::string& device, const std::string& linkRoot);
