// The serial link and port discovery on the kernel's own serial drivers: run inside
// the VM stage's guest (tests/vm/run), where ttyS1 is a 16550 UART (8250 driver),
// ttyUSB0 an FTDI adapter on an xHCI bus (ftdi_sio), ttyS2 and ttyS3 empty slots,
// and the far end of both lines is vm_peer on the host. The guest runs some tests
// as root and some as an ordinary user (tests/vm/guest); a test that depends on
// who runs it says so.
#include "MsSince.h"
#include "NativeSerialLink.h"
#include "PortOpening.h"
#include "ReceiveAll.h"
#include "VmControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
using Clock = std::chrono::steady_clock;

struct SLine {
    const char* peer;     // vm_peer's name for the line
    int port;             // COMn
    const char* device;
    const char* driver;   // as sysfs names the driver or its module
};
constexpr SLine kUart{"uart", 2, "/dev/ttyS1", "8250"};
constexpr SLine kUsb{"usb", 33, "/dev/ttyUSB0", "ftdi_sio"};
constexpr SLine kLines[] = {kUart, kUsb};
// How long a receive here waits: real drivers in an emulated machine are slow.
constexpr int kVmGapMs = 200, kVmFirstMs = 5000;

double CpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Every byte value, then a marker of the speed, so a mix-up between runs shows.
std::string Payload(int baud)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes + "@" + std::to_string(baud);
}

// The driver behind a tty as sysfs shows it: "<driver> (module <module>)". The
// 8250 driver is built into Debian's kernel, so its drivers (serial8250, and
// serial for UARTs found by PnP) name no module: /sys/module/8250 shows it.
std::string SysfsDriver(const std::string& tty)
{
    std::error_code ec;
    const fs::path driver = fs::read_symlink("/sys/class/tty/" + tty + "/device/driver", ec);
    if (ec)
        return {};
    const fs::path module = fs::read_symlink("/sys/class/tty/" + tty + "/device/driver/module", ec);
    if (!ec)
        return driver.filename().string() + " (module " + module.filename().string() + ")";
    const std::string name = driver.filename().string();
    if ((name == "serial" || name == "serial8250") && fs::is_directory("/sys/module/8250", ec))
        return name + " (module 8250, built in)";
    return name;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

std::vector<int> Scan()
{
    CNativeSerialLink link;
    std::uint8_t table[256] = {};
    const int count = link.ScanPorts(table);
    return std::vector<int>(table, table + std::max(count, 0));
}

std::string ListText(const std::vector<int>& ports)
{
    std::string text;
    for (int n : ports)
        text += (text.empty() ? "COM" : " COM") + std::to_string(n);
    return text;
}

class VmTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_control.IsOpen()) << "no control line: run in the VM stage's guest"; }
    CVmControl m_control;
};

// After an unplug: the adapter is plugged in again and comes back as ttyUSB0, so
// COM33 opens again and carries bytes both ways.
void ReplugAndUseCom33(CVmControl& control)
{
    ASSERT_TRUE(WaitForPath(kUsb.device, false, 5000)) << "the unplugged adapter's node stays";
    ASSERT_EQ(control.Plug(), "");
    ASSERT_TRUE(WaitForPath(kUsb.device, true, 15000)) << "the adapter did not come back as ttyUSB0";
    EXPECT_FALSE(fs::exists("/dev/ttyUSB1")) << "an old descriptor still held the adapter";
    const std::vector<int> ports = Scan();
    EXPECT_NE(std::find(ports.begin(), ports.end(), kUsb.port), ports.end()) << ListText(ports);

    CNativeSerialLink link;
    // The node shows a moment before the driver has the port ready.
    const Clock::time_point start = Clock::now();
    int opened = -1;
    while ((opened = link.LinkOpen(Opening(kUsb.port, 115200))) != 0 && MsSince(start) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(opened, 0) << link.LinkLastFailure().reason;
    control.Drop(kUsb.peer);
    ASSERT_EQ(link.LinkSend(5, "AGAIN"), 5);
    EXPECT_EQ(control.Read(kUsb.peer, 5, 3000), "AGAIN");
    control.Write(kUsb.peer, "BACK");
    EXPECT_EQ(ReceiveAll(link, 4, kVmGapMs, kVmFirstMs, 512), "BACK");
}
}  // namespace

// The lines are the kernel's real drivers: 8250 for ttyS1, ftdi_sio for ttyUSB0;
// ttyS2 and ttyS3 are slots the 8250 driver registered with no UART behind them.
TEST(VmLines, AreOnTheKernelsOwnDrivers)
{
    for (const char* tty : {"ttyS1", "ttyUSB0"}) {
        const std::string driver = SysfsDriver(tty);
        std::printf("vm: %s: driver %s\n", tty, driver.c_str());
        EXPECT_NE(driver.find(std::string(tty) == "ttyS1" ? kUart.driver : kUsb.driver), std::string::npos) << tty;
    }
    EXPECT_EQ(ReadFile("/sys/class/tty/ttyS1/type"), "4") << "a 16550A";
    for (const char* tty : {"ttyS2", "ttyS3"}) {
        std::printf("vm: %s: driver %s, UART type %s\n", tty, SysfsDriver(tty).c_str(),
                    ReadFile(std::string("/sys/class/tty/") + tty + "/type").c_str());
        EXPECT_EQ(ReadFile(std::string("/sys/class/tty/") + tty + "/type"), "0") << tty << " is an empty slot";
    }
}

// Bytes both ways, every byte value, at each speed; the host sees the speed the
// link set (QEMU carries it to the host's pseudo-terminal).
TEST_F(VmTest, LinkCarriesBytesBothWaysAtEachSpeed)
{
    for (const SLine& line : kLines) {
        for (const int baud : {9600, 38400, 115200}) {
            SCOPED_TRACE(std::string(line.device) + " at " + std::to_string(baud));
            CNativeSerialLink link;
            ASSERT_EQ(link.LinkOpen(Opening(line.port, baud)), 0) << link.LinkLastFailure().reason;
            EXPECT_EQ(m_control.Speed(line.peer), baud);
            m_control.Drop(line.peer);

            const std::string out = Payload(baud);
            ASSERT_EQ(link.LinkSend(static_cast<int>(out.size()), out.data()), static_cast<int>(out.size()));
            EXPECT_EQ(m_control.Read(line.peer, out.size(), 3000), out);

            const std::string in = "reply " + Payload(baud);
            m_control.Write(line.peer, in);
            EXPECT_EQ(ReceiveAll(link, in.size(), kVmGapMs, kVmFirstMs, 512), in);
            link.LinkClose();
        }
    }
}

// The receive rules on the real drivers: the wait for a first byte, and a reply ends
// when the line is quiet for the gap (generous times: the guest's clock is a busy
// emulator's).
TEST_F(VmTest, ReceiveRulesHoldOnBothPorts)
{
    for (const SLine& line : kLines) {
        SCOPED_TRACE(line.device);
        CNativeSerialLink link;
        ASSERT_EQ(link.LinkOpen(Opening(line.port, 115200)), 0) << link.LinkLastFailure().reason;
        char buffer[64];

        // Nothing comes: the receive waits for the first byte, then returns 0.
        Clock::time_point start = Clock::now();
        EXPECT_EQ(link.LinkReceiveTimed(sizeof buffer, buffer, 50, 600), 0);
        EXPECT_GE(MsSince(start), 550);
        EXPECT_LT(MsSince(start), 5000);

        // A first byte within the wait is taken.
        m_control.Write(line.peer, "AB", 300);
        start = Clock::now();
        ASSERT_EQ(link.LinkReceiveTimed(sizeof buffer, buffer, 50, 3000), 2);
        EXPECT_EQ(std::string(buffer, 2), "AB");

        // Bytes within the gap belong to one reply; after a longer silence, to the next.
        m_control.Write(line.peer, "CD", 0);
        m_control.Write(line.peer, "EF", 100);
        m_control.Write(line.peer, "GH", 1500);
        ASSERT_EQ(link.LinkReceiveTimed(sizeof buffer, buffer, 600, 3000), 4);
        EXPECT_EQ(std::string(buffer, 4), "CDEF");
        ASSERT_EQ(link.LinkReceiveTimed(sizeof buffer, buffer, 600, 3000), 2);
        EXPECT_EQ(std::string(buffer, 2), "GH");
    }
}

// While the link holds a port, a second program is told it is in use. An ordinary
// user's open is refused by the driver (TIOCEXCL: EBUSY); root passes TIOCEXCL, and
// the link's flock() refuses it. (A second link in this process opens the port anew,
// as a second program does.)
TEST_F(VmTest, APortHeldIsInUseForASecondProgram)
{
    const bool root = ::geteuid() == 0;
    std::printf("vm: exclusive use as uid %d%s\n", static_cast<int>(::geteuid()), root ? " (root)" : "");
    for (const SLine& line : kLines) {
        SCOPED_TRACE(line.device);
        CNativeSerialLink holder;
        ASSERT_EQ(holder.LinkOpen(Opening(line.port, 38400)), 0) << holder.LinkLastFailure().reason;

        const int fd = ::open(line.device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (root) {
            ASSERT_GE(fd, 0) << "root passes TIOCEXCL: " << std::strerror(errno);
            EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
            EXPECT_EQ(errno, EWOULDBLOCK);
            ::close(fd);
        } else {
            EXPECT_LT(fd, 0);
            EXPECT_EQ(errno, EBUSY) << std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
        }

        CNativeSerialLink second;
        EXPECT_LT(second.LinkOpen(Opening(line.port, 38400)), 0);
        EXPECT_NE(second.LinkLastFailure().reason.find("in use"), std::string::npos)
            << second.LinkLastFailure().reason;

        holder.LinkClose();
        EXPECT_EQ(second.LinkOpen(Opening(line.port, 38400)), 0) << second.LinkLastFailure().reason;
    }
}

// While the link holds a port, DTR and RTS are up and HUPCL is set (so the last
// close drops them), as the drivers report them to a second descriptor (root passes
// TIOCEXCL). The kernel raises both at every open as well, and looking after the
// close needs an open, which raises them again; QEMU's host side has no modem
// lines: so the drop itself is left to the link's call-order tests.
TEST_F(VmTest, DtrAndRtsAreUpWhileTheLinkHoldsThePort)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second descriptor on a held port needs root";
    for (const SLine& line : kLines) {
        SCOPED_TRACE(line.device);
        CNativeSerialLink link;
        ASSERT_EQ(link.LinkOpen(Opening(line.port, 38400)), 0) << link.LinkLastFailure().reason;
        const int fd = ::open(line.device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        int lines = 0;
        const bool read = ::ioctl(fd, TIOCMGET, &lines) == 0;
        termios t{};
        const bool settings = ::tcgetattr(fd, &t) == 0;
        ::close(fd);
        std::printf("vm: %s held by the link: TIOCMGET %s (DTR %d, RTS %d), HUPCL %d\n", line.device,
                    read ? "answers" : std::strerror(errno), (lines & TIOCM_DTR) != 0, (lines & TIOCM_RTS) != 0,
                    settings && (t.c_cflag & HUPCL) != 0);
        ASSERT_TRUE(read) << "the driver does not report its modem lines";
        EXPECT_NE(lines & TIOCM_DTR, 0);
        EXPECT_NE(lines & TIOCM_RTS, 0);
        ASSERT_TRUE(settings);
        EXPECT_NE(t.c_cflag & HUPCL, 0u);
    }
}

// Discovery lists the ports with hardware behind them and not the empty slots, for
// root (who may open every node) and for a user outside dialout (who may open none).
TEST(VmDiscovery, ListsTheRealPortsAndNotTheEmptySlots)
{
    const std::vector<int> ports = Scan();
    std::printf("vm: ports found as uid %d: %s\n", static_cast<int>(::geteuid()), ListText(ports).c_str());
    const auto listed = [&](int n) { return std::find(ports.begin(), ports.end(), n) != ports.end(); };
    EXPECT_TRUE(listed(kUart.port)) << "COM2 (ttyS1)";
    EXPECT_TRUE(listed(kUsb.port)) << "COM33 (ttyUSB0)";
    EXPECT_FALSE(listed(3)) << "COM3 (ttyS2) is an empty slot";
    EXPECT_FALSE(listed(4)) << "COM4 (ttyS3) is an empty slot";

    // Opening an empty slot anyway fails, with a reason for the user: root gets as
    // far as the driver, which has no UART there; anyone else is refused the node.
    CNativeSerialLink link;
    EXPECT_LT(link.LinkOpen(Opening(3, 9600)), 0);
    const std::string reason = link.LinkLastFailure().reason;
    std::printf("vm: opening COM3 (empty slot ttyS2): \"%s\"\n", reason.c_str());
    EXPECT_FALSE(reason.empty());
    if (::geteuid() == 0) {
        EXPECT_EQ(reason.rfind("No serial hardware behind this port.", 0), 0u) << reason;
        EXPECT_EQ(reason.find("not a serial port"), std::string::npos) << reason;
    }
}

// The names of the nodes opened in /dev while `action` runs, as inotify sees them.
static std::set<std::string> NodesOpenedDuring(const std::function<void()>& action)
{
    std::set<std::string> names;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, "/dev", IN_OPEN) < 0) {
        ADD_FAILURE() << "no inotify watch on /dev: " << std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    action();
    alignas(inotify_event) char buffer[8192];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len > 0)
                names.insert(event->name);
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    return names;
}

// Every port node of the guest is described by sysfs, so a scan decides from sysfs
// alone and opens none of them (an open pulses DTR and RTS, which resets some
// devices), and still lists the same ports.
TEST(VmDiscovery, ScanOpensNoNodeThatSysfsDescribes)
{
    std::vector<int> ports;
    const std::set<std::string> opened = NodesOpenedDuring([&] { ports = Scan(); });
    std::string text;
    for (const std::string& name : opened)
        text += " " + name;
    std::printf("vm: nodes in /dev opened by a scan as uid %d:%s\n", static_cast<int>(::geteuid()),
                text.empty() ? " none" : text.c_str());
    for (const std::string& name : opened)
        EXPECT_NE(name.rfind("tty", 0), 0u) << "the scan opened /dev/" << name;
    const auto listed = [&](int n) { return std::find(ports.begin(), ports.end(), n) != ports.end(); };
    EXPECT_TRUE(listed(kUart.port)) << ListText(ports);
    EXPECT_TRUE(listed(kUsb.port)) << ListText(ports);

    // The watch sees an open of a node (a port node where this user may open one):
    // the check above can fail.
    const std::string probe = ::geteuid() == 0 ? "ttyS1" : "null";
    const std::set<std::string> seen = NodesOpenedDuring([&] {
        const int fd = ::open(("/dev/" + probe).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    });
    EXPECT_EQ(seen.count(probe), 1u) << "inotify does not see opens in /dev here";
}

// The far end stops reading the UART: QEMU's 16550 stops sending, so the driver's
// queue fills and stays full, as behind a wedged line. A send that finds no room
// fails within a bounded time, and a close with bytes stuck in the queue returns
// within the drain's bound instead of the kernel's closing wait (30 s).
TEST_F(VmTest, CloseWithBytesStuckOnAStalledUartIsBounded)
{
    CNativeSerialLink link;
    ASSERT_EQ(link.LinkOpen(Opening(kUart.port, 115200)), 0) << link.LinkLastFailure().reason;
    const std::string chunk(1024, 'S');
    Clock::time_point start = Clock::now();
    std::size_t sent = 0;
    while (MsSince(start) < 60000 && link.LinkSend(static_cast<int>(chunk.size()), chunk.data()) > 0)
        sent += chunk.size();
    std::printf("vm: stalled UART: %zu bytes taken, the send failed after %.0f ms\n", sent, MsSince(start));
    EXPECT_LT(MsSince(start), 30000);
    link.LinkClose();

    // Still stalled: a few bytes fit in the queue, and the close cannot drain them.
    ASSERT_EQ(link.LinkOpen(Opening(kUart.port, 115200)), 0) << link.LinkLastFailure().reason;
    ASSERT_EQ(link.LinkSend(static_cast<int>(chunk.size()), chunk.data()), static_cast<int>(chunk.size()));
    start = Clock::now();
    link.LinkClose();
    const double closeMs = MsSince(start);
    std::printf("vm: stalled UART: the close with 1024 bytes queued took %.0f ms\n", closeMs);
    COpeningSettings settings;
    settings.nBaud = 115200;
    EXPECT_LT(closeMs, CNativeSerialLink::WireTimeMs(chunk.size(), settings) + CNativeSerialLink::kDrainMarginMs + 3000);

    // The far end reads again: the line carries bytes again.
    m_control.Drop(kUart.peer);
    ASSERT_EQ(link.LinkOpen(Opening(kUart.port, 115200)), 0) << link.LinkLastFailure().reason;
    m_control.Drop(kUart.peer);
    ASSERT_EQ(link.LinkSend(4, "LIVE"), 4);
    EXPECT_EQ(m_control.Read(kUart.peer, 4, 3000), "LIVE");
}

// The adapter pulled out while the link waits for a reply: the receive reports the
// line gone within a bounded time without spinning, every later call fails at once,
// the close returns, and the adapter plugged in again is COM33 again.
TEST_F(VmTest, UnplugDuringAReadIsReportedAndTheAdapterComesBack)
{
    CNativeSerialLink link;
    ASSERT_EQ(link.LinkOpen(Opening(kUsb.port, 115200)), 0) << link.LinkLastFailure().reason;
    m_control.Unplug(500);
    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    char buffer[64];
    EXPECT_LT(link.LinkReceiveTimed(sizeof buffer, buffer, 50, 20000), 0);
    const double ms = MsSince(start);
    const double cpu = CpuSeconds() - cpuBefore;
    std::printf("vm: unplug during a read: reported after %.0f ms (unplug due at 500 ms), %.3f s of CPU\n", ms, cpu);
    EXPECT_LT(ms, 10000);
    EXPECT_LT(cpu, 0.5 * static_cast<double>(ms) / 1000 + 0.2) << "the wait spun";

    const Clock::time_point after = Clock::now();
    EXPECT_LT(link.LinkReceiveTimed(sizeof buffer, buffer, 50, 5000), 0);
    EXPECT_LT(link.LinkSend(3, "VER"), 0);
    link.LinkClose();
    EXPECT_LT(MsSince(after), 3000) << "a gone line fails at once and closes without a wait";

    ReplugAndUseCom33(m_control);
}

// The adapter pulled out while the link writes on and on: the send fails within a
// bounded time, later calls fail at once, the close returns, and the adapter comes
// back as COM33. (The far end keeps reading: QEMU's usb-serial stalls the whole
// guest when the host side stops.)
TEST_F(VmTest, UnplugDuringAWriteIsReportedAndTheAdapterComesBack)
{
    CNativeSerialLink link;
    ASSERT_EQ(link.LinkOpen(Opening(kUsb.port, 115200)), 0) << link.LinkLastFailure().reason;
    const std::string chunk(1024, 'W');
    m_control.Sink(kUsb.peer, 5000);
    m_control.Unplug(1000);
    const Clock::time_point start = Clock::now();
    std::size_t sent = 0;
    while (MsSince(start) < 20000 && link.LinkSend(static_cast<int>(chunk.size()), chunk.data()) > 0)
        sent += chunk.size();
    const double ms = MsSince(start);
    std::printf("vm: unplug during a write: %zu bytes taken, reported after %.0f ms (unplug due at 1000 ms)\n", sent,
                ms);
    EXPECT_LT(ms, 10000);

    const Clock::time_point after = Clock::now();
    EXPECT_LT(link.LinkSend(static_cast<int>(chunk.size()), chunk.data()), 0);
    char buffer[64];
    EXPECT_LT(link.LinkReceiveTimed(sizeof buffer, buffer, 50, 5000), 0);
    link.LinkClose();
    EXPECT_LT(MsSince(after), 3000) << "a gone line fails at once and closes without a wait";

    m_control.Drop(kUsb.peer);
    ReplugAndUseCom33(m_control);
}
