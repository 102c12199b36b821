// The serial link on real pseudo-terminals: the test plays the terminal on the
// master side of a pty whose slave the port folder names COMn.
#include "LinkContract.h"
#include "NativeSerialLink.h"
#include "PortCallInterposer.h"
#include "PortCallOrder.h"
#include "PortOpening.h"
#include "PtyFixture.h"
#include "SerialSpeed.h"
#include "TermiosBaud.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>

// A pty keeps 8 data bits and no parity whatever it is told. To see the settings
// the link asks for, the port call interposer's hooks here remember the data bits
// and parity last set on a descriptor and report them back as a real serial port
// would, and keep the last settings set for the test.
//
// They also keep, in order, what the link does to its ports: writes, settings
// changes, flushes, drains and closes. And since a pty has no transmit queue
// (TIOCOUTQ is always 0 there), a test can make the queue of a port report bytes
// until a time of its choosing, as a slow or wedged line would.
//
// The kernel's last close of a port waits for its queue to empty (up to
// closing_wait, 30 s); here a port's close blocks while its faked queue is busy,
// until a signal interrupts it, or, as a driver that waits regardless, until the
// queue empties.
namespace {
constexpr tcflag_t kPtyForced = CSIZE | PARENB | PARODD;
std::map<int, tcflag_t> g_mapKept;
termios g_lastTermios{};
bool g_bTermiosSet = false;
std::atomic<int> g_nModemLinesRaised{0};  // the lines of the last TIOCMBIS
std::atomic<bool> g_bEmptySlot{false};     // tcgetattr fails with EIO, as on a ttyS slot with no UART
std::atomic<bool> g_bCloseIgnoresSignals{false};

class CPortCallLog : public CPortCallHooks {
public:
    void Record(int fd, EPortCall call, const std::string& detail) override
    {
        const std::lock_guard lock(m_mutex);
        m_vecCalls.push_back({fd, call, detail});
    }
    void OnSetAttr(int fd, const termios& t) override
    {
        g_mapKept[fd] = t.c_cflag & kPtyForced;
        g_lastTermios = t;
        g_bTermiosSet = true;
    }
    int GetAttr(int fd, termios* t, GetAttrCall real) override
    {
        if (g_bEmptySlot) {
            errno = EIO;
            return -1;
        }
        const int result = real(fd, t);
        if (result == 0 && t)
            if (const auto it = g_mapKept.find(fd); it != g_mapKept.end())
                t->c_cflag = (t->c_cflag & ~kPtyForced) | it->second;
        return result;
    }
    int Ioctl(int fd, bool port, unsigned long request, void* arg, IoctlCall real) override
    {
        if (request == TIOCOUTQ && arg && port && std::chrono::steady_clock::now() < m_queueBusyUntil.load()) {
            *static_cast<int*>(arg) = 64;
            return 0;
        }
        if (request == TIOCMBIS && arg)
            g_nModemLinesRaised = *static_cast<int*>(arg);
        return real(fd, request, arg);
    }
    void BeforeClose(int, std::string& detail) override
    {
        for (;;) {
            const auto left = m_queueBusyUntil.load() - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            const timespec slice{0, 20'000'000};
            if (::ppoll(nullptr, 0, &slice, nullptr) < 0 && errno == EINTR && !g_bCloseIgnoresSignals) {
                detail = "interrupted";
                break;
            }
        }
    }

    std::vector<SPortCall> Take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_vecCalls, {});
    }
    // The transmit queue of every port reports bytes until `until`.
    std::atomic<std::chrono::steady_clock::time_point> m_queueBusyUntil{};

private:
    std::mutex m_mutex;
    std::vector<SPortCall> m_vecCalls;
};

CPortCallLog& PortCalls()
{
    static CPortCallLog log;
    return log;
}
}  // namespace

CPortCallHooks& PortCallHooks()
{
    return PortCalls();
}

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

bool Exclusive(const CPty& pty)
{
    int excl = 0;
    EXPECT_EQ(::ioctl(pty.Slave(), TIOCGEXCL, &excl), 0);
    return excl != 0;
}

// A port of the port folder: COMn names the slave of its own pty.
class CPtyPort {
public:
    CPtyPort(const CPortFolder& folder, int n) : m_folder(folder), m_n(n) { folder.Link(n, m_pty.SlavePath()); }

    std::string Opening(const std::string& settings = "115200,N,8,1") const { return ::Opening(m_n, settings); }
    void Write(const std::string& bytes) const { m_pty.Write(bytes); }
    std::string Read(std::size_t count, int timeoutMs = 2000) const { return m_pty.Read(count, timeoutMs); }
    void HangUp() { m_pty.CloseMaster(); }
    std::string Name() const { return "COM" + std::to_string(m_n); }
    std::string Device() const { return m_folder.Entry(m_n); }
    std::string LostReason() const { return Name() + " (" + Device() + ") was disconnected"; }
    CPty& Pty() { return m_pty; }

private:
    CPty m_pty;
    const CPortFolder& m_folder;
    int m_n;
};

// The link's far end on Unix: pseudo-terminals behind a port folder of COMn links.
class CPtyFarEnd {
public:
    using Port = CPtyPort;
    static constexpr int kEarlyMs = 5;          // how early a wait may end
    static constexpr int kWithinGapMs = 200;    // a gap that 20 ms between bytes stays well within
    static constexpr int kApartMs = 400;        // far beyond a 50 ms gap
    static constexpr int kHangUpAfterMs = 50;
    static constexpr bool kRefusesSecondOpen = true;

    CPtyFarEnd()
    {
        m_folder.SetAsPortDir();
        std::ofstream(m_folder.Entry(11)) << "not a port";
        m_folder.Link(12, m_folder.Path() + "/unplugged");
    }
    static std::string Unavailable() { return {}; }
    static double ThreadCpuMs()
    {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
    }

    CPortFolder& Folder() { return m_folder; }
    CPtyPort& Main() { return m_com3; }
    CPtyPort& Other() { return m_com4; }
    std::unique_ptr<CPtyPort> NewPort() { return std::make_unique<CPtyPort>(m_folder, m_nNext++); }
    std::optional<bool> Held(CPtyPort& port) { return Exclusive(port.Pty()); }
    SFailedOpening Absent() const { return {Opening(9), "COM9", m_folder.Entry(9)}; }
    SFailedOpening Dangling() const { return {Opening(12), "COM12", m_folder.Entry(12)}; }
    std::vector<SFailedOpening> NotSerial() const { return {{Opening(11), "COM11", m_folder.Entry(11)}}; }

private:
    CPortFolder m_folder;
    CPtyPort m_com3{m_folder, 3}, m_com4{m_folder, 4};
    int m_nNext = 20;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Pty, LinkContract, CPtyFarEnd);

// What only a pty on Unix shows: the settings as asked for, the order of the
// calls on the port, its exclusive hold and its device's owner.
// A terminal that never goes quiet: 'F's on the far end until stopped.
class CFloodingPeer {
public:
    explicit CFloodingPeer(int master) : m_thread([this, master] { Run(master); }) {}
    ~CFloodingPeer() { Stop(); }
    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Run(int master)
    {
        const std::string chunk(32, 'F');
        while (!m_bStop) {
            pollfd p{master, POLLOUT, 0};
            if (::poll(&p, 1, 20) > 0)
                (void)::write(master, chunk.data(), chunk.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

class SerialLinkTest : public LinkContract<CPtyFarEnd> {
protected:
    void Open(int port = 3, const std::string& settings = "115200,N,8,1")
    {
        ASSERT_EQ(m_link.LinkOpen(Opening(port, settings)), 0) << m_link.LinkLastFailure().reason;
    }

    CPortFolder& m_folder = m_far.Folder();
    CPty& m_com3 = m_far.Main().Pty();
    CPty& m_com4 = m_far.Other().Pty();
};

TEST_F(SerialLinkTest, AppliesTheLineSettingsAskedFor)
{
    struct Case {
        std::string settings;
        speed_t speed;
        tcflag_t size;
        bool parity, odd, twoStop;
    } const cases[] = {
        {"115200,N,8,1", B115200, CS8, false, false, false},
        {"38400,N,8,1", B38400, CS8, false, false, false},
        {"19200,E,7,2", B19200, CS7, true, false, true},
        {"9600,O,6,1", B9600, CS6, true, true, false},
        {"57600,N,5,2", B57600, CS5, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        g_bTermiosSet = false;
        g_mapKept.clear();
        Open(3, c.settings);

        // What the link asked for: every setting.
        ASSERT_TRUE(g_bTermiosSet);
        const termios& asked = g_lastTermios;
        EXPECT_EQ(asked.c_cflag & CSIZE, c.size);
        EXPECT_EQ((asked.c_cflag & PARENB) != 0, c.parity);
        if (c.parity) {
            EXPECT_EQ((asked.c_cflag & PARODD) != 0, c.odd);
        }
        EXPECT_EQ((asked.c_cflag & CSTOPB) != 0, c.twoStop);

        // What the port now has (all but data bits and parity, which a pty keeps
        // at 8 and none): speed, stop bits, raw, no flow control, receiver on,
        // modem lines ignored.
        termios t{};
        ASSERT_EQ(::tcgetattr(m_com3.Slave(), &t), 0);
        EXPECT_EQ(::cfgetispeed(&t), c.speed);
        EXPECT_EQ(::cfgetospeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
        for (const termios* state : {&asked, static_cast<const termios*>(&t)}) {
            EXPECT_EQ(state->c_cflag & CRTSCTS, 0u);
            EXPECT_EQ(state->c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
            EXPECT_EQ(state->c_oflag & OPOST, 0u);
            EXPECT_EQ(state->c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
            EXPECT_NE(state->c_cflag & CREAD, 0u);
            EXPECT_NE(state->c_cflag & CLOCAL, 0u);
        }
        // DTR and RTS up while open and dropped at the close, whatever the line's
        // history (a pty has no modem lines, so only the asking shows).
        EXPECT_NE(asked.c_cflag & HUPCL, 0u);
        EXPECT_EQ(g_nModemLinesRaised.exchange(0), TIOCM_DTR | TIOCM_RTS);
    }
}

TEST_F(SerialLinkTest, AnEndlessStreamEndsTheDropWithinItsBound)
{
    // A line that never goes quiet: the receive still returns, after at most
    // kMaxDropped bytes or their wire time plus a gap when it follows a request
    // (under half a second at 115200 bit/s), and after kUnaskedDropMs when it
    // follows none (the receive poll). Generous margins here: the machine is loaded.
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "after a request" : "unasked");
        Open();
        CFloodingPeer flood(m_com3.Master());
        if (asked) {
            ASSERT_EQ(m_link.LinkSend(2, "SN"), 2);
        }
        std::array<char, 64> buf{};
        const auto start = std::chrono::steady_clock::now();
        const int n = m_link.LinkReceiveTimed(64, buf.data(), 50, 2000);
        const double ms = MsSince(start);
        const std::string dropped = m_link.LinkTakeDropped();
        flood.Stop();
        m_link.LinkClose();
        EXPECT_EQ(n, 64);
        EXPECT_LT(ms, 5000);
        EXPECT_GT(dropped.size(), 0u);
        EXPECT_LE(dropped.size(), CNativeSerialLink::kMaxBacklog + CNativeSerialLink::kMaxDropped);
        EXPECT_EQ(dropped.find_first_not_of('F'), std::string::npos);
    }
}

// What still comes of a reply after the drop's bound is nobody's reply: a request still
// goes out (within the bound again), the receives after it get nothing while the
// stream goes on, and once the line has been quiet the next reply is the terminal's own.
TEST_F(SerialLinkTest, TheRestOfAnUnendedReplyIsNobodysReply)
{
    Open();
    CFloodingPeer flood(m_com3.Master());
    std::array<char, 64> buf{};
    ASSERT_EQ(m_link.LinkReceiveTimed(64, buf.data(), 50, 2000), 64);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_link.LinkSend(2, "SN"), 2);
    EXPECT_LT(MsSince(start), 5000);
    buf.fill('\0');
    EXPECT_EQ(m_link.LinkReceive(64, buf.data()), 0);
    EXPECT_EQ(m_link.LinkReceiveTimed(64, buf.data(), 50, 2000), 0);
    EXPECT_EQ(buf[0], '\0') << "the buffer stays as it was";
    flood.Stop();
    const std::string dropped = m_link.LinkTakeDropped();
    EXPECT_EQ(dropped.find_first_not_of('F'), std::string::npos);

    // The stream has ended: the next request finds the line quiet, and its reply counts.
    EXPECT_EQ(m_link.LinkSend(3, "VER"), 3);
    m_com3.Write("V1.02");
    EXPECT_EQ(m_link.LinkReceive(64, buf.data()), 5);
    EXPECT_EQ(std::string(buf.data()), "V1.02");
    EXPECT_EQ(m_com3.Read(5), "SNVER") << "the requests went out as they were";
}

// Without a port folder, numbers outside the built-in ranges map to nothing.
TEST_F(SerialLinkTest, NumbersOutsideTheBuiltInRangesMapToNothing)
{
    ::unsetenv("DORVA4_PORT_DIR");
    EXPECT_LT(m_link.LinkOpen(Opening(200)), 0);
    EXPECT_EQ(m_link.LinkLastFailure().port, "COM200");
    EXPECT_EQ(m_link.LinkLastFailure().device, "");
    EXPECT_NE(m_link.LinkLastFailure().reason.find("not connected"), std::string::npos);

    // A good open clears the last failure.
    m_folder.SetAsPortDir();
    Open();
    EXPECT_EQ(m_link.LinkLastFailure().reason, "");
}

// The advice for a device this user may not open: the group to join where joining
// it gives access, else to ask an administrator (a device of the group root).
TEST(SerialDeviceAdvice, DeniedOpenAdvisesWhatCanWork)
{
    const std::string join = ", then log out and in again.";
    const std::string admin = ". Ask an administrator to give your user access to the device.";
    const struct {
        CSerialDevice::COwner owner;
        std::string advice;
    } cases[] = {
        {{"dialout", false, true},
         "You may not use this port: your user must belong to the group \"dialout\" that owns /dev/ttyUSB0" + join},
        {{"", false, true}, "You may not use this port: your user must belong to the group that owns /dev/ttyUSB0" + join},
        {{"root", true, true},
         "You may not use this port: /dev/ttyUSB0 belongs to the administrators' group \"root\"" + admin},
        {{"", true, false}, "You may not use this port: /dev/ttyUSB0 belongs to the administrators' group" + admin},
        {{"dialout", false, false},
         "You may not use this port: /dev/ttyUSB0 is closed to the members of its group \"dialout\" too" + admin},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSerialDevice::DeniedAdvice("/dev/ttyUSB0", c.owner), c.advice);
    EXPECT_EQ(CSerialDevice::Advice("/dev/ttyUSB0", {EOpenFailure::InUse, EBUSY, "busy"}), "");
}

// The real open as a user outside the device's group: the advice fits the device's
// owner and mode. Needs root to become another user; as another user the device
// would be our own.
TEST_F(SerialLinkTest, PermissionDeniedAdviceFitsTheDevice)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to try the port as an unprivileged user";
    const std::string device = m_com3.SlavePath();
    struct stat st {};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    // A serial port's usual group (a pty's may be root's in a container).
    const group* dialout = ::getgrnam("dialout");
    const gid_t portGroup = dialout ? dialout->gr_gid : 20;
    const std::string named = dialout ? "group \"dialout\" that owns" : "group that owns";
    // The port folder itself must be open to that user: only the device is closed.
    ASSERT_EQ(::chmod(m_folder.Path().c_str(), 0755), 0);
    const struct {
        gid_t gid;
        mode_t mode;
        std::vector<std::string> says;
    } cases[] = {
        {portGroup, 0660, {named, "log out and in again"}},
        {0, 0660, {"administrators' group", "Ask an administrator"}},
        {portGroup, 0600, {"closed to the members of its group", "Ask an administrator"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says.front());
        ASSERT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), c.gid), 0);
        ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            std::string report = "could not drop root";
            if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
                CNativeSerialLink link;
                report = link.LinkOpen(Opening(3)) < 0 ? link.LinkLastFailure().reason : "opened";
            }
            (void)!::write(fds[1], report.data(), report.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string reason;
        char buf[512];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            reason.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
        for (const std::string& part : c.says)
            EXPECT_NE(reason.find(part), std::string::npos) << reason;
    }
    ASSERT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), st.st_gid), 0);
}

TEST_F(SerialLinkTest, RatesWithoutAConstantAreSetInBitsPerSecond)
{
    // Any rate the driver accepts, not only those with a Bxxx constant.
    for (const std::uint32_t baud : {250000u, 31250u, 115200u, 4000000u}) {
        SCOPED_TRACE(baud);
        Open(3, std::to_string(baud) + ",N,8,1");
        EXPECT_EQ(LineSpeed(m_com3.Slave()), baud);
        EXPECT_EQ(m_link.LinkSend(3, "VER"), 3);
        EXPECT_EQ(m_com3.Read(3), "VER");
    }
}

// The test peers read a line's speed as termios reports it (TermiosBaud.h). Every
// code the kernel's speed field can hold is set on a pty, and the peers' reading
// must be the bit rate the kernel itself then gives for the line.
TEST(TermiosBaud, EveryCodeReadsAsTheKernelsRate)
{
    CPty pty;
    int known = 0;
    for (speed_t code = 0; code <= (CBAUDEX | 017); code = code == 017 ? (CBAUDEX | 1) : code + 1) {
        SCOPED_TRACE(code);
        termios t{};
        ASSERT_EQ(::tcgetattr(pty.Slave(), &t), 0);
        if (::cfsetospeed(&t, code) != 0 || ::cfsetispeed(&t, code) != 0)
            continue;   // no such code on this system
        ASSERT_EQ(::tcsetattr(pty.Slave(), TCSANOW, &t), 0);
        EXPECT_EQ(Baud(code), static_cast<long>(LineSpeed(pty.Slave())));
        ++known;
    }
    EXPECT_GE(known, 19);   // B0 to B230400 at least
    EXPECT_EQ(Baud(CBAUDEX), -1);   // BOTHER: a rate in bits per second, not a code
}

// Bytes written are still on their way when write() returns. Whatever ends or
// replaces the port must let them leave first: a settings change, a flush or a
// close before the drain garbles them on a real line (a pty cannot show that; the
// order of the calls can).
TEST_F(SerialLinkTest, WrittenBytesLeaveBeforeThePortIsChangedOrClosed)
{
    struct Case {
        const char* what;
        std::function<void(CNativeSerialLink&)> after;  // what ends the port after "END"
    } const cases[] = {
        {"close", [](CNativeSerialLink& link) { link.LinkClose(); }},
        {"reopen the same port", [](CNativeSerialLink& link) { link.LinkOpen(Opening(3)); }},
        {"open another port", [](CNativeSerialLink& link) { link.LinkOpen(Opening(4)); }},
        {"reopen at another rate", [](CNativeSerialLink& link) { link.LinkOpen(Opening(3, "9600,N,8,1")); }},
        {"the link ends", [](CNativeSerialLink&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CNativeSerialLink link;
            ASSERT_EQ(link.LinkOpen(Opening(3)), 0) << link.LinkLastFailure().reason;
            PortCalls().Take();
            ASSERT_EQ(link.LinkSend(5, "BUZ03"), 5);
            ASSERT_EQ(link.LinkSend(3, "END"), 3);
            c.after(link);
        }
        const std::vector<SPortCall> calls = PortCalls().Take();
        const std::string log = DescribePortCalls(calls);
        EXPECT_NE(log.find("write END"), std::string::npos) << log;
        EXPECT_NE(log.find("drain"), std::string::npos) << log;
        EXPECT_NE(log.find("close"), std::string::npos) << log;
        EXPECT_EQ(FirstUndrainedChange(calls), "") << log;
        EXPECT_EQ(m_com3.Read(8), "BUZ03END");
    }
}

// A line whose queue does not empty (here the driver reports bytes queued) holds
// a close only for the bytes' wire time plus a margin; then the port is released
// all the same. A queue that empties in time is waited for, and drained.
TEST_F(SerialLinkTest, DrainWaitsForTheQueueButNeverBeyondItsBound)
{
    // 96 bytes at 9600 bit/s: 100 ms on the wire.
    const std::string bytes(96, 'Q');
    const int boundMs = CNativeSerialLink::WireTimeMs(bytes.size(), COpeningSettings{"COM3", 3, 9600}) +
                        CNativeSerialLink::kDrainMarginMs;
    ASSERT_EQ(boundMs, 600);
    struct Case {
        const char* what;
        int busyMs;  // how long the queue reports bytes
        bool reopen;
    } const cases[] = {
        {"close, queue empties", 300, false},
        {"close, queue never empties", 60000, false},
        {"reopen, queue never empties", 60000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(3, "9600,N,8,1");
        ASSERT_EQ(m_link.LinkSend(static_cast<int>(bytes.size()), bytes.data()), static_cast<int>(bytes.size()));
        // Read first: a port closed with bytes queued drops them, and on a pty that
        // drops what the other side has not read yet.
        EXPECT_EQ(m_com3.Read(bytes.size()), bytes);
        PortCalls().Take();
        const auto start = std::chrono::steady_clock::now();
        PortCalls().m_queueBusyUntil = start + std::chrono::milliseconds(c.busyMs);
        if (c.reopen)
            Open(4);
        else
            m_link.LinkClose();
        const double ms = MsSince(start);
        PortCalls().m_queueBusyUntil = std::chrono::steady_clock::time_point{};
        const std::string log = DescribePortCalls(PortCalls().Take());

        if (c.busyMs < boundMs) {
            EXPECT_GE(ms, c.busyMs - 5);
            EXPECT_NE(log.find("drain"), std::string::npos) << log;
        } else {
            EXPECT_GE(ms, boundMs - 5);
            EXPECT_LT(ms, boundMs + 1000);
            EXPECT_EQ(log.find("drain"), std::string::npos) << log;
        }
        // Released either way: no longer exclusive, and it opens again.
        EXPECT_NE(log.find("close"), std::string::npos) << log;
        EXPECT_FALSE(Exclusive(m_com3));
        m_link.LinkClose();
    }
    Open(3);
}

// The kernel's last close waits for bytes a USB adapter no longer takes (up to
// closing_wait, 30 s; TCOFLUSH does not clear that count on every driver). The
// close stays bounded: a wait that ends when interrupted is interrupted; one that
// does not is left to finish on its own, and the port reads as in use until then.
TEST_F(SerialLinkTest, CloseStaysBoundedWhenTheSystemHoldsItUp)
{
    for (const bool ignoresSignals : {false, true}) {
        SCOPED_TRACE(ignoresSignals ? "the wait ignores signals" : "the wait ends when interrupted");
        Open(3);
        ASSERT_EQ(m_link.LinkSend(3, "END"), 3);
        EXPECT_EQ(m_com3.Read(3), "END");
        PortCalls().Take();
        g_bCloseIgnoresSignals = ignoresSignals;
        const auto start = std::chrono::steady_clock::now();
        PortCalls().m_queueBusyUntil = start + 60s;
        m_link.LinkClose();
        // The drain's bound (wire time plus 500 ms), then the close's (500 ms).
        EXPECT_LT(MsSince(start), 3000);
        EXPECT_FALSE(Exclusive(m_com3));
        if (ignoresSignals) {
            EXPECT_LT(m_link.LinkOpen(Opening(3)), 0);
            EXPECT_NE(m_link.LinkLastFailure().reason.find("still being closed"), std::string::npos)
                << m_link.LinkLastFailure().reason;
            // Another port is not held up.
            Open(4);
            m_link.LinkClose();
        }
        // The queue empties: the close ends, and the port opens again.
        PortCalls().m_queueBusyUntil = std::chrono::steady_clock::time_point{};
        const auto reopen = std::chrono::steady_clock::now();
        while (m_link.LinkOpen(Opening(3)) != 0 && MsSince(reopen) < 5000)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(m_link.LinkLastFailure().reason, "");
        const std::string log = DescribePortCalls(PortCalls().Take());
        EXPECT_NE(log.find(ignoresSignals ? "close\n" : "close interrupted"), std::string::npos) << log;
        EXPECT_EQ(m_link.LinkSend(3, "VER"), 3);
        EXPECT_EQ(m_com3.Read(3), "VER");
        m_link.LinkClose();
    }
    g_bCloseIgnoresSignals = false;
}

// A serial-core slot with no UART opens (as root) and then fails every call with
// EIO: it is reported as such, not as "not a serial port".
TEST_F(SerialLinkTest, EmptyUartSlotSaysNoSerialHardware)
{
    g_bEmptySlot = true;
    EXPECT_LT(m_link.LinkOpen(Opening(3)), 0);
    g_bEmptySlot = false;
    const std::string reason = m_link.LinkLastFailure().reason;
    EXPECT_EQ(reason.rfind("No serial hardware behind this port.", 0), 0u) << reason;
    EXPECT_EQ(reason.find("not a serial port"), std::string::npos) << reason;
    EXPECT_FALSE(Exclusive(m_com3));
    Open();
}

// What the port box's tooltip shows: for a port folder's links the device behind
// them (as a user would look it up with ls -l), for the built-in table the device.
TEST_F(SerialLinkTest, PortDeviceFollowsThePortTable)
{
    const std::string folder = m_folder.Path();
    m_folder.Link(5, "/nonexistent/ttyUSB9");              // an adapter not plugged in
    std::filesystem::create_symlink("COM3", m_folder.Entry(6));   // a link to a link, relative
    m_folder.Link(7, "../" + std::filesystem::path(folder).filename().string() + "/COM9");   // dangling, relative
    std::ofstream(m_folder.Entry(8)) << "not a link";
    const std::string pts3 = std::filesystem::canonical(m_com3.SlavePath()).string();
    const struct {
        const char* port;
        std::string label;
    } cases[] = {
        {"COM3", pts3 + " (through " + folder + "/COM3)"},
        {"COM5", "/nonexistent/ttyUSB9, not present (through " + folder + "/COM5)"},
        {"COM6", pts3 + " (through " + folder + "/COM6)"},
        {"COM7", folder + "/COM9, not present (through " + folder + "/COM7)"},
        {"COM8", folder + "/COM8"},
        {"COM9", folder + "/COM9"},   // nothing there: the entry it would be
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_link.PortDevice(c.port), c.label) << c.port;
    EXPECT_EQ(m_link.PortDevice("COM0"), "");
    EXPECT_EQ(m_link.PortDevice(""), "");
    ::unsetenv("DORVA4_PORT_DIR");
    EXPECT_EQ(m_link.PortDevice("COM1"), "/dev/ttyS0");
    EXPECT_EQ(m_link.PortDevice("COM33"), "/dev/ttyUSB0");
    EXPECT_EQ(m_link.PortDevice("COM200"), "");
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
