// The serial device on POSIX termios.
#include "SerialDevice.h"

#ifdef __linux__
#include "SerialSpeed.h"
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A write gives up when the line takes no byte for this long: a working line at
// any speed frees room in the driver's buffer within milliseconds.
constexpr int kWriteStallMs = 2000;
// How often a drain looks at the driver's transmit queue.
constexpr auto kDrainPollInterval = std::chrono::milliseconds(2);

// A close the kernel holds up (it waits up to closing_wait, 30 s by default, for
// bytes a USB adapter no longer takes; TCOFLUSH does not clear that count on every
// driver) is waited for kCloseQuiet, then interrupted every kCloseNudge until
// kCloseBound; a close still running then finishes on its own thread.
constexpr auto kCloseQuiet = std::chrono::milliseconds(100);
constexpr auto kCloseNudge = std::chrono::milliseconds(50);
constexpr auto kCloseBound = std::chrono::milliseconds(500);

struct CSpeed {
    std::uint32_t baud;
    speed_t code;
};
constexpr CSpeed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
#endif
};

const CSpeed* StandardSpeed(std::uint32_t baud)
{
    for (const CSpeed& s : kSpeeds)
        if (s.baud == baud)
            return &s;
    return nullptr;
}

COpenResult Failure(EOpenFailure kind, int err)
{
    return {kind, err, std::system_category().message(err)};
}

COpenResult OpenFailure(int err)
{
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return Failure(EOpenFailure::NotFound, err);
    case EBUSY:
    case EWOULDBLOCK:
        return Failure(EOpenFailure::InUse, err);
    case EACCES:
    case EPERM:
        return Failure(EOpenFailure::Denied, err);
    case ENOTTY:
        return Failure(EOpenFailure::NotSerial, err);
    default:
        return Failure(EOpenFailure::Other, err);
    }
}

int MsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Raw 8-bit-clean bytes with the asked data bits, parity and stop bits; no flow
// control, modem lines ignored, reads that never wait in the driver (poll() waits).
void MakeRaw(termios& t, const COpeningSettings& s)
{
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (s.nDataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    if (s.cParity == 'E' || s.cParity == 'O') {
        t.c_cflag |= PARENB;
        if (s.cParity == 'O')
            t.c_cflag |= PARODD;
        // A byte with a parity error arrives as a zero byte, as on other systems.
        t.c_iflag |= INPCK;
    }
    if (s.nStopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_cflag |= CLOCAL | CREAD | HUPCL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// Whether the port now runs at `baud`. A driver that cannot do a rate may still
// accept the call and fall back to another rate (serial UARTs fall back to 9600).
bool RunsAt(int fd, std::uint32_t baud, const CSpeed* standard)
{
#ifdef __linux__
    (void)standard;
    // UART clock dividers round; a few per cent off still receives correctly.
    const std::uint64_t actual = LineSpeed(fd);
    const std::uint64_t wanted = baud;
    const std::uint64_t off = actual > wanted ? actual - wanted : wanted - actual;
    return actual != 0 && off * 100 <= wanted * 3;
#else
    termios t{};
    return standard && ::tcgetattr(fd, &t) == 0 && ::cfgetospeed(&t) == standard->code;
#endif
}

// Applies the settings to an open terminal.
COpenResult Configure(int fd, termios t, const COpeningSettings& s)
{
    // The settings the port had before are not kept for a restore at close: every
    // program that opens a serial port sets its own, and a restore at close would
    // change the line under bytes still on their way out.
    MakeRaw(t, s);
    const CSpeed* standard = StandardSpeed(s.nBaud);
    if (standard && (::cfsetispeed(&t, standard->code) != 0 || ::cfsetospeed(&t, standard->code) != 0))
        return Failure(EOpenFailure::BadSettings, errno);
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return Failure(errno == EINVAL ? EOpenFailure::BadSettings : EOpenFailure::Other, errno);
    if (!standard) {
#ifdef __linux__
        if (!SetLineSpeed(fd, s.nBaud))
            return Failure(errno == EINVAL ? EOpenFailure::BadSettings : EOpenFailure::Other, errno);
#else
        return Failure(EOpenFailure::BadSettings, EINVAL);
#endif
    }
    if (!RunsAt(fd, s.nBaud, standard))
        return Failure(EOpenFailure::BadSettings, EINVAL);
    return {};
}

// The device numbers of ports whose close is still running: they read as in use.
// Never destroyed: a close left to finish may end after the program's exit began.
struct CClosingPorts {
    std::mutex mutex;
    std::multiset<dev_t> numbers;
};
CClosingPorts& ClosingPorts()
{
    static auto* ports = new CClosingPorts;
    return *ports;
}

bool StillClosing(const std::string& device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    CClosingPorts& closing = ClosingPorts();
    const std::lock_guard lock(closing.mutex);
    return closing.numbers.count(st.st_rdev) != 0;
}

// The signal that interrupts the kernel's wait in a close: a real-time signal with
// a handler that does nothing, installed once unless the program uses it already.
int CloseInterruptSignal()
{
    static const int signal = [] {
        const int sig = SIGRTMAX - 2;
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO))
            return 0;
        struct sigaction act {};
        act.sa_handler = [](int) {};
        ::sigemptyset(&act.sa_mask);
        act.sa_flags = 0;  // no SA_RESTART: the wait must end
        return ::sigaction(sig, &act, nullptr) == 0 ? sig : 0;
    }();
    return signal;
}

// A close running on a thread of its own, as its caller waits for it.
struct CCloseState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

// Waits for the closing thread within kCloseBound, nudging it with `signal` (when
// there is one) once the close takes longer than kCloseQuiet; then joins it, or
// lets it go on alone.
void AwaitClose(CCloseState& state, std::thread& closer, int signal)
{
    const auto start = Clock::now();
    std::unique_lock lock(state.mutex);
    const auto done = [&state] { return state.done; };
    if (!state.cv.wait_for(lock, kCloseQuiet, done)) {
        // The thread cannot end while this holds the lock and done is false, so
        // the signal always reaches a live thread.
        while (!state.done && Clock::now() - start < kCloseBound) {
            if (signal)
                ::pthread_kill(closer.native_handle(), signal);
            state.cv.wait_for(lock, kCloseNudge, done);
        }
    }
    const bool finished = state.done;
    lock.unlock();
    if (finished)
        closer.join();
    else
        closer.detach();  // the port reads as in use (StillClosing) until it ends
}

// Closes fd on a thread of its own and waits for it within kCloseBound, nudging a
// close that the kernel holds up. The fd is gone for the caller either way.
void CloseBounded(int fd)
{
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    const dev_t number = st.st_rdev;
    const auto state = std::make_shared<CCloseState>();
    CClosingPorts& closing = ClosingPorts();
    if (known) {
        const std::lock_guard lock(closing.mutex);
        closing.numbers.insert(number);
    }
    const auto finish = [known, number, &closing] {
        if (!known)
            return;
        const std::lock_guard lock(closing.mutex);
        closing.numbers.erase(closing.numbers.find(number));
    };
    const int signal = CloseInterruptSignal();
    std::thread closer;
    try {
        closer = std::thread([fd, state, finish, signal] {
            if (signal) {
                sigset_t set;
                ::sigemptyset(&set);
                ::sigaddset(&set, signal);
                ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            }
            ::close(fd);  // also releases the flock(); never retried, the fd is gone either way
            finish();
            const std::lock_guard lock(state->mutex);
            state->done = true;
            state->cv.notify_all();
        });
    } catch (const std::system_error&) {
        ::close(fd);
        finish();
        return;
    }
    AwaitClose(*state, closer, signal);
}

}  // namespace

CSerialDevice::~CSerialDevice()
{
    Close();
}

COpenResult CSerialDevice::Open(const std::string& device, const COpeningSettings& settings)
{
    Close();
    m_strLoss.clear();
    if (StillClosing(device))
        return {EOpenFailure::StillClosing, EBUSY, "The port is still being closed"};
    // Non-blocking, so that a port waiting for carrier does not stall the open; it
    // stays so: reads wait in poll() and writes wait for room with a bound, never
    // in the driver without end.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return OpenFailure(errno);
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        const int err = errno;
        ::close(fd);
        // A serial-core slot with no UART found opens (as root), then fails every call.
        if (err == EIO)
            return {EOpenFailure::NoHardware, err, "No serial hardware behind this port"};
        return Failure(EOpenFailure::NotSerial, err == EINVAL ? ENOTTY : err);
    }
    // Exclusive use: flock() stops every other program that locks (this tool, and
    // serial terminals such as picocom), root included; TIOCEXCL stops any other
    // open() by an ordinary user.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return OpenFailure(err);
    }
    ::ioctl(fd, TIOCEXCL);
    // Bytes that came before the open are kept, as they always were: a reply that
    // arrives early belongs to the next receive.
    const COpenResult r = Configure(fd, t, settings);
    if (!r.Ok()) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return r;
    }
    // DTR and RTS up while the port is open, whatever the last program left (USB
    // adapters keep their settings across opens); HUPCL drops them at the close.
    // A pseudo-terminal has no modem lines and refuses this, which is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
    m_fd = fd;
    m_strDevice = device;
    return r;
}

bool CSerialDevice::IsOpen() const
{
    return m_fd >= 0;
}

int CSerialDevice::Read(char* buffer, int max, int waitMs)
{
    if (m_fd < 0 || !buffer)
        return -1;
    if (max <= 0)
        return 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, MsUntil(deadline));
        if (ready < 0 && errno != EINTR)
            return Lost(LossFor(errno));
        if (ready == 0)
            return 0;
        if (ready > 0) {
            if (p.revents & POLLNVAL)
                return Lost(LossFor(EBADF));
            // Bytes that came before a hang-up are read first; then the line fails.
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(m_fd, buffer, static_cast<std::size_t>(max));
                if (n > 0)
                    return static_cast<int>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return Lost(LossFor(errno));
            }
            if (p.revents & (POLLHUP | POLLERR))
                return Lost(LossFor(EIO));
        }
        if (Clock::now() >= deadline)
            return 0;
    }
}

int CSerialDevice::Write(const char* bytes, int count)
{
    if (m_fd < 0 || count < 0 || (count > 0 && !bytes))
        return -1;
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, bytes + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Lost(LossFor(errno));
        // The driver's transmit buffer is full: wait for room, not for ever.
        pollfd p{m_fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kWriteStallMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return Lost("stopped taking bytes (none for " + std::to_string(kWriteStallMs / 1000) + " s)");
        if (ready < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return Lost(LossFor(ready < 0 ? errno : EIO));
    }
    return count;
}

bool CSerialDevice::Drain(int waitMs)
{
    if (m_fd < 0)
        return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    // tcdrain() alone would wait without bound while the driver's queue is not
    // empty (a wedged adapter, a line stopped by the other side), so the queue is
    // watched here against the deadline.
    for (;;) {
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (queued <= 0)
            break;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, kDrainPollInterval));
    }
    // The queue is empty; what is left sits in the UART's own FIFO (up to a few
    // dozen bytes), which TIOCOUTQ does not count. tcdrain() now waits for just
    // that, and the drivers bound this wait themselves (serial UARTs: twice the
    // FIFO's time), so it cannot hang.
    while (::tcdrain(m_fd) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

void CSerialDevice::Close()
{
    if (m_fd < 0)
        return;
    // Whatever is still queued (a drain that gave up, a failed line) is dropped:
    // the kernel's close would otherwise wait for it, up to 30 s on a serial UART.
    // Only then: on a pseudo-terminal a flush also drops what the other side has
    // not read yet.
    int queued = 0;
    if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued > 0)
        ::tcflush(m_fd, TCOFLUSH);
    ::ioctl(m_fd, TIOCNXCL);
    // Some drivers still count bytes after the flush (cdc-acm before Linux 6.6,
    // usb-serial for bytes already handed to USB) and the kernel's last close then
    // waits for them, up to 30 s: so the close is bounded.
    CloseBounded(m_fd);
    m_fd = -1;
}

int CSerialDevice::Lost(std::string reason)
{
    if (m_strLoss.empty())
        m_strLoss = std::move(reason);
    return -1;
}

// The reason for a failed call with this errno: an unplugged adapter shows as a
// hang-up on the descriptor (and its node goes), a real fault as its error.
std::string CSerialDevice::LossFor(int err) const
{
    pollfd p{m_fd, 0, 0};
    const bool hungUp = ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
    struct stat st {};
    const bool gone = !m_strDevice.empty() && ::stat(m_strDevice.c_str(), &st) != 0;
    if (hungUp || gone || err == ENODEV || err == ENXIO)
        return "was disconnected";
    return "failed: " + std::system_category().message(err);
}

std::string CSerialDevice::Advice(const std::string& device, const COpenResult& failure)
{
    if (failure.kind != EOpenFailure::Denied)
        return {};
    COwner owner;
    struct stat st {};
    if (::stat(device.c_str(), &st) == 0) {
        const group* g = ::getgrgid(st.st_gid);
        owner.group = g && g->gr_name ? std::string(g->gr_name) : std::string();
        owner.rootGroup = st.st_gid == 0;
        owner.groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    }
    return DeniedAdvice(device, owner);
}

std::string CSerialDevice::DeniedAdvice(const std::string& device, const COwner& owner)
{
    const std::string named = owner.group.empty() ? std::string() : " \"" + owner.group + "\"";
    // Joining the group gives nothing where the group itself may not use the device,
    // and the administrators' group is not one to join for a serial port.
    if (owner.rootGroup || !owner.groupMayUse) {
        const std::string why = owner.rootGroup ? device + " belongs to the administrators' group" + named
                                                : device + " is closed to the members of its group" + named + " too";
        return "You may not use this port: " + why + ". Ask an administrator to give your user access to the device.";
    }
    return "You may not use this port: your user must belong to the group" + named + " that owns " + device +
           ", then log out and in again.";
}
