/*
 * Opens a pseudo-terminal, keeps its master side and publishes the slave under a COM-style
 * symbolic link. Open has to succeed before the other calls mean anything: it fills the two
 * descriptors and the device path that Link, Read, Write and the state checks use. Hang-ups come
 * from polling the master, while closes come from a separate inotify queue. Failing setup calls
 * return an error text, and an empty string means success.
 */
#include "PtyPort.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
struct CSpeedEntry {
    speed_t code;
    long baud;
};
constexpr CSpeedEntry kSpeeds[] = {
    {B50, 50},         {B75, 75},           {B110, 110},         {B134, 134},         {B150, 150},
    {B200, 200},       {B300, 300},         {B600, 600},         {B1200, 1200},       {B1800, 1800},
    {B2400, 2400},     {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},   {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000}, {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}
}  // namespace

CPtyPort::~CPtyPort()
{
    // The link goes before the master is closed, so it does not outlast the device it names.
    Unlink();
    if (m_nWatch >= 0)
        ::close(m_nWatch);
    if (m_nMaster >= 0)
        ::close(m_nMaster);
}

std::string CPtyPort::Open()
{
    int slave = -1;
    char name[256] = {};
    termios settings{};
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    if (::openpty(&m_nMaster, &slave, name, &settings, nullptr) != 0)
        return SystemError("cannot open a pseudo-terminal");
    m_strDevice = name;
    ::close(slave);
    // Writes must never block the simulator when the tool stops reading.
    ::fcntl(m_nMaster, F_SETFL, ::fcntl(m_nMaster, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_nMaster, F_SETFD, FD_CLOEXEC);
    // The watch is added after Open has closed its own slave descriptor, so that close is not
    // reported as one by the tool.
    m_nWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_nWatch < 0 || ::inotify_add_watch(m_nWatch, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        return SystemError("cannot watch " + m_strDevice);
    return {};
}

std::string CPtyPort::Link(const std::string& dir, int port)
{
    // dir must not be empty, since back() needs a character; "/tmp" and "/tmp/" with port 3 both
    // give "/tmp/COM3".
    const std::string link = dir + (dir.back() == '/' ? "" : "/") + "COM" + std::to_string(port);
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone still counts as a link and
    // can be replaced.
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return link + " exists and is not a link; not replacing it";
    // Build the link beside its final name, then rename over any stale one in one step.
    const std::string temporary = link + ".tmp" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(m_strDevice.c_str(), temporary.c_str()) != 0)
        return SystemError("cannot create " + link);
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        // The text is built before unlink runs, because that call may overwrite errno.
        const std::string error = SystemError("cannot create " + link);
        ::unlink(temporary.c_str());
        return error;
    }
    m_strLink = link;
    return {};
}

void CPtyPort::Unlink()
{
    if (m_strLink.empty())
        return;
    char target[256] = {};
    const ssize_t n = ::readlink(m_strLink.c_str(), target, sizeof target - 1);
    // readlink adds no terminator, hence the length n. The comparison spares a link that has since
    // been pointed at another device.
    if (n > 0 && m_strDevice == std::string(target, static_cast<std::size_t>(n)))
        ::unlink(m_strLink.c_str());
    m_strLink.clear();
}

bool CPtyPort::PeerOpen() const
{
    // A zero timeout makes this a snapshot, and poll reports POLLHUP without being asked for it.
    pollfd p{m_nMaster, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    return (p.revents & POLLHUP) == 0;
}

bool CPtyPort::ClosedSinceLastLook()
{
    bool closed = false;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    // Drains the whole queue, so a close is reported once; the non-blocking read fails when
    // nothing is left.
    while ((n = ::read(m_nWatch, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            closed = closed || (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0;
            // Records vary in length: a fixed header, then len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return closed;
}

long CPtyPort::Baud() const
{
    termios settings{};
    if (::tcgetattr(m_nMaster, &settings) != 0)
        return 0;
    // The speed is a code and not a number, so it is looked up: B9600 gives 9600, and a code
    // outside the table gives 0.
    const speed_t code = cfgetispeed(&settings);
    for (const CSpeedEntry& s : kSpeeds)
        if (s.code == code)
            return s.baud;
    return 0;
}

long CPtyPort::Read(std::string& bytes)
{
    char buffer[4096];
    const ssize_t n = ::read(m_nMaster, buffer, sizeof buffer);
    if (n > 0) {
        bytes.assign(buffer, static_cast<std::size_t>(n));
        return n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return -1;   // EIO: the slave is closed
}

bool CPtyPort::Write(const std::string& bytes)
{
    // With the slave closed, the bytes would wait for the next session, so nothing is written.
    if (!PeerOpen())
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_nMaster, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A full buffer ends here too, possibly after part of the bytes has gone out.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
