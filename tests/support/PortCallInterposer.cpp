/*
 * Defines libc's terminal and file calls in the program itself, so that calls bound to these
 * symbols pass through here before reaching the next definition, found with dlsym. A descriptor
 * counts as a port from its first Settings call until it is closed. Between the two, its calls go
 * to PortCallHooks() as they happen; calls on other descriptors go through unrecorded. The set of
 * ports is shared by all threads under one mutex.
 */
#include "PortCallInterposer.h"

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

template <typename Fn>
Fn RealCall(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// The bytes of a write, at most 24, with what is not printable (space too: the
// log's fields are split at spaces) as \xNN.
std::string Printable(const void* bytes, std::size_t n)
{
    std::string text;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n && i < 24; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", p[i]);
        // "A\r" gives A\x0d; a backslash in the data is itself printable and stays single.
        text += p[i] > 0x20 && p[i] < 0x7f ? std::string(1, static_cast<char>(p[i])) : std::string(hex);
    }
    return n > 24 ? text + "..." : text;
}

std::string FdPath(int fd)
{
    char path[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminator, so the string is built from the returned count.
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("?");
}

// The ports, for calls that may come before any static object is made.
struct SPorts {
    std::mutex mutex;
    std::set<int> fds;
};
SPorts& Ports()
{
    static SPorts ports;
    return ports;
}

bool IsPort(int fd)
{
    SPorts& ports = Ports();
    const std::lock_guard lock(ports.mutex);
    return ports.fds.count(fd) != 0;
}

// The hook runs with the mutex held, which keeps the log in the order of the set's changes. The
// mutex is not recursive: a hook that came back through write or close here would lock it twice,
// while RealWrite avoids that.
void Record(int fd, EPortCall call, std::string detail = {})
{
    SPorts& ports = Ports();
    const std::lock_guard lock(ports.mutex);
    // insert reports true only for a new member, so the path is added just once per opening.
    if (call == EPortCall::Settings && ports.fds.insert(fd).second)
        detail += " " + FdPath(fd);
    if (!ports.fds.count(fd))
        return;
    if (call == EPortCall::Close)
        ports.fds.erase(fd);
    PortCallHooks().Record(fd, call, detail);
}

}  // namespace

ssize_t RealWrite(int fd, const void* bytes, std::size_t n)
{
    static const auto real = RealCall<ssize_t (*)(int, const void*, std::size_t)>("write");
    return real(fd, bytes, n);
}

extern "C" int tcsetattr(int fd, int action, const termios* t) noexcept
{
    static const auto real = RealCall<int (*)(int, int, const termios*)>("tcsetattr");
    if (t)
        PortCallHooks().OnSetAttr(fd, *t);
    Record(fd, EPortCall::Settings, "tcsetattr");
    return real(fd, action, t);
}

extern "C" int tcgetattr(int fd, termios* t) noexcept
{
    static const auto real = RealCall<CPortCallHooks::GetAttrCall>("tcgetattr");
    return PortCallHooks().GetAttr(fd, t, real);
}

extern "C" ssize_t write(int fd, const void* bytes, std::size_t n)
{
    const ssize_t written = RealWrite(fd, bytes, n);
    // Recorded after the call, so a short write logs only the bytes accepted and a failed one
    // nothing.
    if (written > 0)
        Record(fd, EPortCall::Write, Printable(bytes, static_cast<std::size_t>(written)));
    return written;
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    static const auto real = RealCall<CPortCallHooks::IoctlCall>("ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int result = PortCallHooks().Ioctl(fd, IsPort(fd), request, arg, real);
    if (const auto call = ClassifyPortIoctl(request, arg, result))
        Record(fd, call->first, call->second);
    return result;
}

extern "C" int tcdrain(int fd)
{
    static const auto real = RealCall<int (*)(int)>("tcdrain");
    const int result = real(fd);
    if (result == 0)
        Record(fd, EPortCall::Drain, "tcdrain");
    return result;
}

extern "C" int tcflush(int fd, int queue) noexcept
{
    static const auto real = RealCall<int (*)(int, int)>("tcflush");
    // TCIFLUSH discards only input, so it leaves what was sent untouched.
    if (queue != TCIFLUSH)
        Record(fd, EPortCall::Flush, "tcflush");
    return real(fd, queue);
}

extern "C" int close(int fd)
{
    static const auto real = RealCall<int (*)(int)>("close");
    std::string detail;
    if (IsPort(fd))
        PortCallHooks().BeforeClose(fd, detail);
    // The number must leave the set before the real close: afterwards another thread may be given
    // it for a new file, which would then pass for the old port.
    Record(fd, EPortCall::Close, detail);
    return real(fd);
}
