// The serial link on Windows' own comm API, against COM ports that Wine puts in
// front of Linux pseudo-terminals. The terminal's side of each line is played by
// the pty peer (WinePeer.h). What a pty or Wine cannot show is skipped by name.
#include "NativeSerialLink.h"

#include "WinePeer.h"

#include <array>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

double ThreadCpuMs()
{
    FILETIME created, exited, kernel, user;
    ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
}

// termios bits as Linux numbers them (the peer reports the slave's flags raw).
namespace tio {
constexpr unsigned long CSTOPB = 0100, CRTSCTS = 020000000000, CREAD = 0200, CLOCAL = 04000;
constexpr unsigned long IXON = 02000, IXOFF = 010000, IXANY = 04000, ICRNL = 0400, INLCR = 0100, IGNCR = 0200,
                        ISTRIP = 040;
constexpr unsigned long OPOST = 01;
constexpr unsigned long ICANON = 02, ECHO = 010, ISIG = 01, IEXTEN = 0100000;
}  // namespace tio

class SerialLinkWinTest : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_PEER(); }
    void Open(CPeerPort& port, const std::string& settings = "115200,N,8,1")
    {
        ASSERT_EQ(m_link.LinkOpen(port.Opening(settings)), 0) << m_link.LinkLastFailure().reason;
    }
    // Everything the link receives until `count` bytes or a receive that gets nothing.
    std::string ReceiveAll(std::size_t count, int capacity = 1024)
    {
        std::string got;
        std::vector<char> buf(static_cast<std::size_t>(capacity));
        while (got.size() < count) {
            const int n = m_link.LinkReceiveTimed(capacity, buf.data(), 50, 1000);
            if (n <= 0)
                break;
            got.append(buf.data(), static_cast<std::size_t>(n));
        }
        return got;
    }

    CNativeSerialLink m_link;
};

// All 256 byte values, twice, so that any translation (CR/LF, XON/XOFF, end of
// file, parity marking) or echo on either side shows.
std::string EveryByte()
{
    std::string s;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b)
            s += static_cast<char>(b);
    return s;
}

TEST_F(SerialLinkWinTest, BytesGoOutInOrderUnchanged)
{
    CPeerPort port;
    Open(port);
    EXPECT_EQ(m_link.LinkSend(3, "SN\0"), 3);
    EXPECT_EQ(m_link.LinkSend(5, "MSR\0W"), 5);
    EXPECT_EQ(m_link.LinkSend(0, ""), 0);
    EXPECT_EQ(port.Read(8), "SN\0MSR\0W"s);

    const std::string all = EveryByte();
    ASSERT_EQ(m_link.LinkSend(static_cast<int>(all.size()), all.data()), static_cast<int>(all.size()));
    EXPECT_EQ(port.Read(all.size()), all);
    EXPECT_EQ(port.Read(1, 50), "");  // nothing more (no echo of what came in)
}

TEST_F(SerialLinkWinTest, BytesComeInUnchanged)
{
    CPeerPort port;
    Open(port);
    const std::string all = EveryByte();
    port.Write(all);
    EXPECT_EQ(ReceiveAll(all.size()), all);
    EXPECT_EQ(port.Read(1, 50), "");  // nothing echoed back to the terminal
}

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

TEST_F(SerialLinkWinTest, BytesWithinTheGapComeAsOneReceiveAndALaterChunkWaits)
{
    CPeerPort port;
    Open(port);
    std::array<char, 64> buf{};

    // 20 ms apart, well within the gap: one reply.
    std::thread peer([&] {
        port.Write("AB");
        std::this_thread::sleep_for(20ms);
        port.Write("CD");
    });
    const int n = m_link.LinkReceiveTimed(64, buf.data(), 300, 2000);
    peer.join();
    EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(std::max(n, 0))), "ABCD");

    // 500 ms apart, far beyond a 50 ms gap: two replies.
    buf.fill(0);
    peer = std::thread([&] {
        port.Write("EF");
        std::this_thread::sleep_for(500ms);
        port.Write("GH");
    });
    const int first = m_link.LinkReceiveTimed(64, buf.data(), 50, 2000);
    EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(std::max(first, 0))), "EF");
    const int second = m_link.LinkReceiveTimed(64, buf.data(), 50, 2000);
    peer.join();
    EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(std::max(second, 0))), "GH");
}

// The first byte ends the first wait at once, however long it may be.
TEST_F(SerialLinkWinTest, TheFirstByteEndsTheWait)
{
    CPeerPort port;
    Open(port);
    std::thread peer([&] {
        std::this_thread::sleep_for(200ms);
        port.Write("X");
    });
    std::array<char, 64> buf{};
    const auto start = std::chrono::steady_clock::now();
    const int n = m_link.LinkReceiveTimed(64, buf.data(), 50, 5000);
    const double ms = MsSince(start);
    peer.join();
    EXPECT_EQ(n, 1);
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 2500);
}

TEST_F(SerialLinkWinTest, NothingArrivingReturnsZeroAfterTheFirstWaitWithTheBufferUntouched)
{
    CPeerPort port;
    Open(port);
    struct Case {
        const char* what;
        int gap, first;  // first < 0: LinkReceive (its own 500 ms)
        double expectMs;
    } const cases[] = {
        {"timed, 100 ms", 50, 100, 100},
        {"timed, no wait", 50, 0, 0},
        {"LinkReceive", 0, -1, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<char, 64> buf;
        buf.fill('\x5A');
        const auto start = std::chrono::steady_clock::now();
        const int n = c.first < 0 ? m_link.LinkReceive(64, buf.data())
                                  : m_link.LinkReceiveTimed(64, buf.data(), c.gap, c.first);
        const double ms = MsSince(start);
        EXPECT_EQ(n, 0);
        // The system's timer ticks coarser than Linux's: a wait may end a tick early.
        EXPECT_GE(ms, c.expectMs - 20);
        EXPECT_LT(ms, c.expectMs + 1000);
        for (const char b : buf)
            ASSERT_EQ(b, '\x5A');
    }
}

TEST_F(SerialLinkWinTest, ALongReplyKeepsWhatFitsAndDropsItsRest)
{
    // The rest of an over-long reply is read until the line is quiet and handed
    // over as dropped: the next receive gets the next reply alone.
    CPeerPort port;
    Open(port);
    for (const std::size_t size : {std::size_t{65}, std::size_t{100}, std::size_t{4096}}) {
        SCOPED_TRACE(size);
        std::string whole;
        for (std::size_t i = 0; i < size; ++i)
            whole += static_cast<char>('A' + i % 26);
        port.Write(whole);
        std::array<char, 72> buf;
        buf.fill('#');
        ASSERT_EQ(m_link.LinkReceiveTimed(64, buf.data(), 50, 2000), 64);
        EXPECT_EQ(std::string(buf.data(), 64), whole.substr(0, 64));
        EXPECT_EQ(buf[64], '#');
        EXPECT_EQ(m_link.LinkTakeDropped(), whole.substr(64));

        port.Write("SN0001");
        const int next = m_link.LinkReceiveTimed(64, buf.data(), 50, 2000);
        EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(std::max(next, 0))), "SN0001");
    }
}

TEST_F(SerialLinkWinTest, BytesThatFitAreKeptForTheNextReceive)
{
    CPeerPort port;
    Open(port);
    port.Write("56789");
    std::this_thread::sleep_for(100ms);
    m_link.LinkPrepareReceive();
    std::array<char, 8> buf;
    buf.fill('#');
    ASSERT_EQ(m_link.LinkReceiveTimed(8, buf.data(), 50, 1000), 5);
    EXPECT_EQ(std::string(buf.data(), buf.size()), "56789###");
    EXPECT_EQ(m_link.LinkTakeDropped(), "");
}

TEST_F(SerialLinkWinTest, WithoutAnOpenPortEverythingFailsAtOnce)
{
    CPeerPort port;
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        std::array<char, 64> buf;
        buf.fill('\x5A');
        const auto start = std::chrono::steady_clock::now();
        EXPECT_LT(m_link.LinkReceive(64, buf.data()), 0);
        EXPECT_LT(m_link.LinkReceiveTimed(64, buf.data(), 50, 1000), 0);
        EXPECT_LT(m_link.LinkSend(3, "VER"), 0);
        EXPECT_LT(MsSince(start), 200);
        EXPECT_EQ(buf[0], '\x5A');
    };
    m_link.LinkClose();  // nothing open: harmless
    check("never opened");
    Open(port);
    m_link.LinkClose();
    m_link.LinkClose();
    check("after close");
    port.Link("none");
    EXPECT_LT(m_link.LinkOpen(port.Opening()), 0);
    check("after a failed open");
}

TEST_F(SerialLinkWinTest, ClosedPortCanBeOpenedAgain)
{
    CPeerPort port;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Open(port);
        EXPECT_EQ(m_link.LinkSend(3, "VER"), 3);
        EXPECT_EQ(port.Read(3), "VER");
        port.Write("X");
        EXPECT_EQ(ReceiveAll(1), "X");
        m_link.LinkClose();
    }
}

TEST_F(SerialLinkWinTest, OpeningASecondPortMovesTheTraffic)
{
    CPeerPort first, second;
    Open(first);
    Open(second);
    EXPECT_EQ(m_link.LinkSend(2, "LE"), 2);
    EXPECT_EQ(second.Read(2), "LE");
    EXPECT_EQ(first.Read(1, 50), "");
    // Bytes from the old port no longer reach the link.
    first.Write("OLD");
    second.Write("NEW");
    EXPECT_EQ(ReceiveAll(3), "NEW");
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

TEST_F(SerialLinkWinTest, FailedOpensSayWhichPortAndWhy)
{
    CPeerPort port, dangling, file;
    port.Link("none");
    dangling.Link("missing");
    file.Link("file");
    struct Case {
        std::string opening;
        std::string portName, device, reasonPart;
    } const cases[] = {
        {"\\\\.\\,115200,N,8,1", "", "", "no port is selected"},
        {port.Opening("38400,X,8,1"), port.Name(), "", "parity"},
        {"garbage", "", "", "COMn"},
        {port.Opening(), port.Name(), port.Device(), "does not exist"},
        {dangling.Opening(), dangling.Name(), dangling.Device(), "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opening);
        EXPECT_LT(m_link.LinkOpen(c.opening), 0);
        const SerialLink::Failure f = m_link.LinkLastFailure();
        EXPECT_EQ(f.port, c.portName);
        EXPECT_EQ(f.device, c.device);
        EXPECT_NE(f.reason.find(c.reasonPart), std::string::npos) << f.reason;
    }

    // The system's own words come first (here Wine's text for error 2).
    ASSERT_LT(m_link.LinkOpen(port.Opening()), 0);
    const std::string reason = m_link.LinkLastFailure().reason;
    EXPECT_NE(reason.find_first_not_of(" \r\n"), std::string::npos);
    EXPECT_NE(reason.substr(0, reason.find('\n')).find_last_not_of(". "), std::string::npos);

    // A good open clears the last failure.
    port.Link("pty");
    Open(port);
    EXPECT_EQ(m_link.LinkLastFailure().reason, "");
}

// Something that is not a serial port behind a COM name: it opens, but the comm
// API refuses it.
TEST_F(SerialLinkWinTest, NotASerialPortIsNamed)
{
    for (const char* kind : {"file", "null"}) {
        SCOPED_TRACE(kind);
        CPeerPort port;
        port.Link(kind);
        EXPECT_LT(m_link.LinkOpen(port.Opening()), 0);
        const SerialLink::Failure f = m_link.LinkLastFailure();
        EXPECT_EQ(f.device, port.Device());
        EXPECT_NE(f.reason.find("not a serial port"), std::string::npos) << f.reason;
    }
}

// The terminal going away (the pty's master closes) fails the receive promptly,
// whether it happens before or during the wait, and every later receive and send
// fails at once too, until the port is reopened.
TEST_F(SerialLinkWinTest, HangUpFailsPromptlyAndStaysFailed)
{
    for (const bool duringWait : {false, true}) {
        SCOPED_TRACE(duringWait ? "hang-up during the wait" : "hang-up before the receive");
        CPeerPort port;
        Open(port);

        std::thread peer;
        if (duringWait)
            peer = std::thread([&] {
                std::this_thread::sleep_for(100ms);
                port.HangUp();
            });
        else
            port.HangUp();

        std::array<char, 64> buf;
        buf.fill('\x5A');
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuMs();
        EXPECT_LT(m_link.LinkReceiveTimed(64, buf.data(), 50, 3000), 0);
        EXPECT_LT(MsSince(start), 1500);
        EXPECT_LT(ThreadCpuMs() - cpuStart, 300) << "the wait must block, not spin";
        if (peer.joinable())
            peer.join();
        // The reason is kept for the user: the pty, and so Wine's COM name, is gone.
        EXPECT_EQ(m_link.LinkLostReason(), port.Name() + " was disconnected");

        for (int i = 0; i < 3; ++i) {
            const auto again = std::chrono::steady_clock::now();
            EXPECT_LT(m_link.LinkReceiveTimed(64, buf.data(), 50, 1000), 0);
            EXPECT_LT(m_link.LinkReceive(64, buf.data()), 0);
            EXPECT_LT(m_link.LinkSend(3, "VER"), 0);
            EXPECT_LT(MsSince(again), 200);
        }
        EXPECT_EQ(buf[0], '\x5A');
        m_link.LinkClose();
    }

    // The link itself is fine: another port works.
    CPeerPort port;
    Open(port);
    EXPECT_EQ(m_link.LinkSend(3, "VER"), 3);
    EXPECT_EQ(port.Read(3), "VER");
}

// The END that takes the terminal out of test mode is sent right before the
// close: every byte must reach the line, also at a low speed where they take
// long on the wire. (A pty has no wire time, so the bound of the drain is not
// reached here, see the next test.)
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

TEST_F(SerialLinkWinTest, DrainGivesUpOnAWedgedLine)
{
    GTEST_SKIP() << "a pty has no transmit queue (ClearCommError reports none under Wine), so a line that "
                    "never empties cannot be made here";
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
