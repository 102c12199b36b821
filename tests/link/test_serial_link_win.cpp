// The serial link on Windows' own comm API, against COM ports that Wine puts in
// front of Linux pseudo-terminals. The terminal's side of each line is played by
// the pty peer (WinePeer.h). What a pty or Wine cannot show is skipped by name.
#include "LinkContract.h"
#include "NativeSerialLink.h"
#include "WinePeer.h"

#include <memory>
#include <optional>
#include <vector>

namespace {

// termios bits as Linux numbers them (the peer reports the slave's flags raw).
namespace tio {
constexpr unsigned long CSTOPB = 0100, CRTSCTS = 020000000000, CREAD = 0200, CLOCAL = 04000;
constexpr unsigned long IXON = 02000, IXOFF = 010000, IXANY = 04000, ICRNL = 0400, INLCR = 0100, IGNCR = 0200,
                        ISTRIP = 040;
constexpr unsigned long OPOST = 01;
constexpr unsigned long ICANON = 02, ECHO = 010, ISIG = 01, IEXTEN = 0100000;
}  // namespace tio

// The link's far end under Wine: COM ports in front of the peer's pseudo-terminals.
// A port is one connection to the peer, made when first asked for.
class CWineFarEnd {
public:
    using Port = CPeerPort;
    static constexpr int kEarlyMs = 20;          // the system's timer ticks coarser than Linux's
    static constexpr int kWithinGapMs = 300;     // a gap that 20 ms between bytes stays well within
    static constexpr int kApartMs = 500;         // far beyond a 50 ms gap
    static constexpr int kHangUpAfterMs = 100;
    // Wine does not enforce exclusive use for its own programs (see PortHeldByAnotherProgramIsNamedInUse).
    static constexpr bool kRefusesSecondOpen = false;

    static std::string Unavailable() { return PeerMissing(); }
    static double ThreadCpuMs()
    {
        FILETIME created, exited, kernel, user;
        ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
        const auto ms = [](const FILETIME& t) {
            return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
        };
        return ms(kernel) + ms(user);
    }

    CPeerPort& Main() { return Linked(m_main, nullptr); }
    CPeerPort& Other() { return Linked(m_other, nullptr); }
    std::unique_ptr<CPeerPort> NewPort() { return std::make_unique<CPeerPort>(); }
    std::optional<bool> Held(CPeerPort&) { return std::nullopt; }   // no TIOCEXCL seen through Wine
    SFailedOpening Absent() { return Failing(Linked(m_absent, "none")); }
    SFailedOpening Dangling() { return Failing(Linked(m_dangling, "missing")); }
    // Something that is not a serial port behind a COM name: it opens, but the
    // comm API refuses it.
    std::vector<SFailedOpening> NotSerial()
    {
        return {Failing(Linked(m_file, "file")), Failing(Linked(m_null, "null"))};
    }

private:
    static CPeerPort& Linked(std::unique_ptr<CPeerPort>& port, const char* kind)
    {
        if (!port) {
            port = std::make_unique<CPeerPort>();
            if (kind)
                port->Link(kind);
        }
        return *port;
    }
    static SFailedOpening Failing(const CPeerPort& port) { return {port.Opening(), port.Name(), port.Device()}; }

    std::unique_ptr<CPeerPort> m_main, m_other, m_absent, m_dangling, m_file, m_null;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Wine, LinkContract, CWineFarEnd);

// What only Windows' comm API shows, or cannot show.
using SerialLinkWinTest = LinkContract<CWineFarEnd>;

// What reaches the line through the DCB. A pty keeps 8 data bits and no parity
// whatever it is told, so those two cannot be seen here; the speed, the stop bits,
// raw bytes and the absence of any flow control can.
TEST_F(SerialLinkWinTest, AppliesTheLineSettingsAskedFor)
{
    struct Case {
        std::string settings;
        long baud;
        bool twoStop;
    } const cases[] = {
        {"115200,N,8,1", 115200, false}, {"38400,N,8,1", 38400, false}, {"19200,E,7,2", 19200, true},
        {"9600,O,6,1", 9600, false},     {"57600,N,5,2", 57600, true},
    };
    CPeerPort port;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Open(port, c.settings);
        const CPeerPort::Settings s = port.LineSettings();
        EXPECT_EQ(s.baud, c.baud);
        EXPECT_EQ((s.cflag & tio::CSTOPB) != 0, c.twoStop);
        EXPECT_EQ(s.cflag & tio::CRTSCTS, 0u);
        EXPECT_NE(s.cflag & tio::CREAD, 0u);
        EXPECT_NE(s.cflag & tio::CLOCAL, 0u);
        EXPECT_EQ(s.iflag & (tio::IXON | tio::IXOFF | tio::IXANY | tio::ICRNL | tio::INLCR | tio::IGNCR | tio::ISTRIP),
                  0u);
        EXPECT_EQ(s.oflag & tio::OPOST, 0u);
        EXPECT_EQ(s.lflag & (tio::ICANON | tio::ECHO | tio::ISIG | tio::IEXTEN), 0u);
        m_link.LinkClose();
    }
}

// Exclusive use of a COM port: Windows' serial driver refuses a second open with
// "access denied", which the link names as "in use". Wine does not enforce it for
// its own programs, and a pty that a Linux program holds with TIOCEXCL is still
// open to root; where the second open is refused, the message is checked.
TEST_F(SerialLinkWinTest, PortHeldByAnotherProgramIsNamedInUse)
{
    CPeerPort port;
    port.HoldExclusively();
    CNativeSerialLink other;
    if (other.LinkOpen(port.Opening()) == 0)
        GTEST_SKIP() << "the port opened although another program holds it: Wine does not enforce "
                        "exclusive use (and root may open a TIOCEXCL pty), so \"in use\" cannot be seen here";
    EXPECT_NE(other.LinkLastFailure().reason.find("in use"), std::string::npos) << other.LinkLastFailure().reason;
}

// A failed open gives the system's own words first (here Wine's text for error 2).
TEST_F(SerialLinkWinTest, FailedOpenGivesTheSystemsWordsFirst)
{
    CPeerPort port;
    port.Link("none");
    ASSERT_LT(m_link.LinkOpen(port.Opening()), 0);
    const std::string reason = m_link.LinkLastFailure().reason;
    EXPECT_NE(reason.find_first_not_of(" \r\n"), std::string::npos);
    EXPECT_NE(reason.substr(0, reason.find('\n')).find_last_not_of(". "), std::string::npos);

    // A good open clears the last failure.
    port.Link("pty");
    Open(port);
    EXPECT_EQ(m_link.LinkLastFailure().reason, "");
}

// The END that takes the terminal out of test mode is sent right before the
// close: every byte must reach the line, also at a low speed where they take
// long on the wire. (A pty has no wire time, so the bound of the drain is not
// reached here; nor can a line that never empties be made: under Wine a pty has
// no transmit queue, ClearCommError reports none. The drain's bound is tested
// on Linux and on real drivers in the virtual machine.)
TEST_F(SerialLinkWinTest, CloseLetsTheLastBytesLeaveFirst)
{
    CPeerPort port;
    Open(port, "1200,N,8,1");
    const std::string tail(200, 'E');
    ASSERT_EQ(m_link.LinkSend(static_cast<int>(tail.size()), tail.data()), static_cast<int>(tail.size()));
    const auto start = std::chrono::steady_clock::now();
    m_link.LinkClose();
    EXPECT_LT(MsSince(start),
              CNativeSerialLink::WireTimeMs(tail.size(), {"", 0, 1200, 'N', 8, 1}) +
                  CNativeSerialLink::kDrainMarginMs + 1000);
    EXPECT_EQ(port.Read(tail.size()), tail);
}

// The port box's tooltip: the port's friendly name where Windows has one (Wine's
// COM ports have none), else the device path.
TEST(SerialLinkWin, PortDeviceFollowsThePortTable)
{
    const CNativeSerialLink link;
    const std::string com3 = link.PortDevice("COM3");
    const std::string named = " (COM3)";
    EXPECT_TRUE(com3 == "\\\\.\\COM3" ||
                (com3.size() > named.size() && com3.compare(com3.size() - named.size(), named.size(), named) == 0))
        << com3;
    EXPECT_EQ(link.PortDevice("COM255"), "\\\\.\\COM255");
    EXPECT_EQ(link.PortDevice("COM0"), "");
    EXPECT_EQ(link.PortDevice(""), "");
}

}  // namespace
