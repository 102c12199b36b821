// What --list-ports and the port box's tooltip tell of a port, read from a fake
// sysfs tree laid out as the kernel lays out a USB adapter (ftdi_sio), a CDC-ACM
// device and a UART behind serial-core's port devices, and from a fake /dev/serial.
// Pseudo-terminals stand in for the device nodes; the tree knows them by number.
#include "PortDetails.h"
#include "PortLabel.h"

#include "PtyFixture.h"

#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

std::string DeviceNumber(const std::string& node)
{
    struct stat st {};
    EXPECT_EQ(::stat(node.c_str(), &st), 0) << node;
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

class CFakeTree {
public:
    explicit CFakeTree(const std::string& root) : m_root(root) {}

    void Write(const std::string& file, const std::string& text) const
    {
        fs::create_directories((m_root / file).parent_path());
        std::ofstream(m_root / file) << text << '\n';
    }
    // A link at `at` (under the root) to `target` (under the root), written relative
    // as the kernel writes them.
    void Link(const std::string& at, const std::string& target) const
    {
        fs::create_directories((m_root / at).parent_path());
        fs::create_directories(m_root / target);
        fs::create_symlink(fs::relative(m_root / target, (m_root / at).parent_path()), m_root / at);
    }
    // The terminal `name` at `device` (its class folder is device/tty/name, or for a
    // USB serial port device/name/tty/name), registered as `node`'s number.
    void Terminal(const std::string& node, const std::string& hardware, const std::string& name) const
    {
        const std::string tty = hardware + "/tty/" + name;
        Link("dev/char/" + DeviceNumber(node), tty);
        Link(tty + "/device", hardware);
        Link(tty + "/subsystem", "class/tty");
    }

private:
    fs::path m_root;
};

class PortDetailsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const CFakeTree sys(m_sysfs.Path());
        // An FTDI adapter on hub port 2 of root port 1: the port device under the
        // interface, the USB device's strings above it.
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2";
        sys.Write(usb + "/idVendor", "0403");
        sys.Write(usb + "/idProduct", "6001");
        sys.Write(usb + "/manufacturer", "FTDI");
        sys.Write(usb + "/product", "FT232R USB UART");
        sys.Write(usb + "/serial", "A50285BI");
        sys.Write(usb + "/1-1.2:1.0/bInterfaceNumber", "00");
        sys.Link(usb + "/1-1.2:1.0/ttyUSB0/driver", "bus/usb-serial/drivers/ftdi_sio");
        sys.Terminal(m_ptys[0].SlavePath(), usb + "/1-1.2:1.0/ttyUSB0", "ttyUSB0");
        // A CDC-ACM board without a product string: the terminal hangs off the interface.
        const std::string acm = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
        sys.Write(acm + "/idVendor", "2341");
        sys.Write(acm + "/idProduct", "0043");
        sys.Write(acm + "/serial", "75735303\t1");   // a tab would split a line's field
        sys.Write(acm + "/1-3:1.0/bInterfaceNumber", "00");
        sys.Link(acm + "/1-3:1.0/driver", "bus/usb/drivers/cdc_acm");
        sys.Terminal(m_ptys[1].SlavePath(), acm + "/1-3:1.0", "ttyACM0");
        // A UART on the PNP bus behind serial-core's controller and port devices.
        const std::string uart = "devices/pnp0/00:05";
        sys.Link(uart + "/driver", "bus/pnp/drivers/serial");
        sys.Link(uart + "/00:05:0/subsystem", "bus/serial-base");
        sys.Link(uart + "/00:05:0/driver", "bus/serial-base/drivers/ctrl");
        sys.Link(uart + "/00:05:0/00:05:0.0/subsystem", "bus/serial-base");
        sys.Link(uart + "/00:05:0/00:05:0.0/driver", "bus/serial-base/drivers/port");
        sys.Terminal(m_ptys[2].SlavePath(), uart + "/00:05:0/00:05:0.0", "ttyS0");
        // m_ptys[3]: no entry, as for pseudo-terminals.

        for (int i = 0; i < 4; ++i)
            m_folder.Link(i + 1, m_ptys[i].SlavePath());
        m_folder.Link(5, "/nonexistent/ttyUSB9");   // unplugged: not listed

        // udev's links: relative as udev writes them, or absolute; others ignored.
        const fs::path byId = fs::path(m_links.Path()) / "by-id", byPath = fs::path(m_links.Path()) / "by-path";
        fs::create_directories(byId);
        fs::create_directories(byPath);
        fs::create_symlink(fs::relative(m_ptys[0].SlavePath(), byId), byId / m_strFtdiId);
        fs::create_symlink(m_ptys[0].SlavePath(), byPath / "pci-0000:00:14.0-usb-0:1.2:1.0-port0");
        fs::create_symlink(m_ptys[1].SlavePath(), byId / "usb-Arduino_75735303-if00");
        fs::create_symlink("/nonexistent/ttyUSB9", byId / "usb-gone-if00-port0");
        std::ofstream(byId / "not-a-link") << "x";
    }
    std::string Link(const char* folder, const std::string& name) const
    {
        return m_links.Path() + "/" + folder + "/" + name;
    }
    CDetailSources Sources() const { return {m_sysfs.Path(), m_links.Path()}; }

    CPty m_ptys[4];
    CPortFolder m_folder, m_sysfs, m_links;
    const std::string m_strFtdiId = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
};

// Every port the scan finds, with what sysfs and the links tell of each; the scan's
// probe asks the same fake tree, so the described nodes are listed unopened.
TEST_F(PortDetailsTest, ListFromSysfsAndLinks)
{
    const CPortTable table(m_folder.Path());
    const std::vector<CPortDetails> ports =
        ListPortDetails(table, [&](const std::string& d) { return ProbeDevice(d, m_sysfs.Path()); }, Sources());
    ASSERT_EQ(ports.size(), 4u);
    const auto pts = [&](int i) { return fs::canonical(m_ptys[i].SlavePath()).string(); };

    const CPortDetails& ftdi = ports[0];
    EXPECT_EQ(ftdi.strName, "COM1");
    EXPECT_EQ(ftdi.strDevice, m_folder.Entry(1));
    EXPECT_EQ(ftdi.strTarget, pts(0));
    EXPECT_EQ(ftdi.strDriver, "ftdi_sio");
    EXPECT_EQ(ftdi.strVendorId, "0403");
    EXPECT_EQ(ftdi.strProductId, "6001");
    EXPECT_EQ(ftdi.strManufacturer, "FTDI");
    EXPECT_EQ(ftdi.strProduct, "FT232R USB UART");
    EXPECT_EQ(ftdi.strSerial, "A50285BI");
    EXPECT_EQ(ftdi.strUsbPath, "1-1.2:1.0");
    EXPECT_EQ(ftdi.vecLinks, (std::vector<std::string>{Link("by-id", m_strFtdiId),
                                                        Link("by-path", "pci-0000:00:14.0-usb-0:1.2:1.0-port0")}));

    const CPortDetails& acm = ports[1];
    EXPECT_EQ(acm.strName, "COM2");
    EXPECT_EQ(acm.strDriver, "cdc_acm");
    EXPECT_EQ(acm.strVendorId + ":" + acm.strProductId, "2341:0043");
    EXPECT_EQ(acm.strManufacturer, "");
    EXPECT_EQ(acm.strProduct, "");
    EXPECT_EQ(acm.strSerial, "75735303\t1");
    EXPECT_EQ(acm.strUsbPath, "1-3:1.0");
    EXPECT_EQ(acm.vecLinks, (std::vector<std::string>{Link("by-id", "usb-Arduino_75735303-if00")}));

    // The UART's own driver, not serial-core's "port" or "ctrl"; no USB fields.
    const CPortDetails& uart = ports[2];
    EXPECT_EQ(uart.strName, "COM3");
    EXPECT_EQ(uart.strDriver, "serial");
    EXPECT_EQ(uart.strVendorId + uart.strSerial + uart.strUsbPath, "");
    EXPECT_TRUE(uart.vecLinks.empty());

    // Nothing in sysfs: the name, the device and where it leads.
    const CPortDetails& pty = ports[3];
    EXPECT_EQ(pty.strName, "COM4");
    EXPECT_EQ(pty.strTarget, pts(3));
    EXPECT_EQ(pty.strDriver + pty.strVendorId + pty.strUsbPath, "");
}

// The tooltip (and a record's device) adds the by-id name, the one to pin a fixture
// to; a device without one reads as before.
TEST_F(PortDetailsTest, LabelNamesTheByIdLink)
{
    const std::string pts0 = fs::canonical(m_ptys[0].SlavePath()).string();
    const std::string byId = Link("by-id", m_strFtdiId);
    EXPECT_EQ(PortLabel(CPortTable(m_folder.Path()), 1, m_links.Path()),
              pts0 + " (" + byId + ") (through " + m_folder.Entry(1) + ")");
    EXPECT_EQ(PortLabel(CPortTable(m_folder.Path()), 3, m_links.Path()),
              fs::canonical(m_ptys[2].SlavePath()).string() + " (through " + m_folder.Entry(3) + ")");
    // A run entry given as the device itself.
    const CPortTable run({}, CRunEntry{129, m_ptys[0].SlavePath()});
    EXPECT_EQ(PortLabel(run, 129, m_links.Path()), m_ptys[0].SlavePath() + " (" + byId + ")");
}

}  // namespace
