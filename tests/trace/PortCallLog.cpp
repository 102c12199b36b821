// Preloaded (LD_PRELOAD) into the real DORVA4_Test by the trace test: writes, in
// order, what the program does to its serial ports to the file named by
// DORVA4_PORT_CALL_LOG, one line each ("<fd> <call> <detail>", calls as in
// PortCallOrder.h). A port is a descriptor that got line settings, until it is
// closed. Calls made inside the C library itself (tcdrain's own ioctl) are not
// seen; the call that made them is.
#include "PortCallOrder.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

template <typename Fn>
Fn RealCall(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

ssize_t RealWrite(int fd, const void* bytes, std::size_t n)
{
    static const auto real = RealCall<ssize_t (*)(int, const void*, std::size_t)>("write");
    return real(fd, bytes, n);
}

std::string Printable(const void* bytes, std::size_t n)
{
    std::string text;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n && i < 24; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", p[i]);
        text += p[i] > 0x20 && p[i] < 0x7f ? std::string(1, static_cast<char>(p[i])) : std::string(hex);
    }
    return n > 24 ? text + "..." : text;
}

std::string FdPath(int fd)
{
    char path[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("?");
}

std::mutex g_mutex;
std::set<int> g_setPorts;
int g_nLog = -2;  // -2: not opened yet, -1: no log

void Record(int fd, EPortCall call, std::string detail = {})
{
    const std::lock_guard lock(g_mutex);
    if (call == EPortCall::Settings && !g_setPorts.count(fd)) {
        g_setPorts.insert(fd);
        detail += " " + FdPath(fd);
    }
    if (!g_setPorts.count(fd))
        return;
    if (call == EPortCall::Close)
        g_setPorts.erase(fd);
    if (g_nLog == -2) {
        const char* file = std::getenv("DORVA4_PORT_CALL_LOG");
        g_nLog = file ? ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    if (g_nLog < 0)
        return;
    const std::string line = std::to_string(fd) + " " + PortCallName(call) + " " + detail + "\n";
    (void)!RealWrite(g_nLog, line.data(), line.size());
}

}  // namespace

extern "C" int tcsetattr(int fd, int action, const termios* t) noexcept
{
    static const auto real = RealCall<int (*)(int, int, const termios*)>("tcsetattr");
    Record(fd, EPortCall::Settings, "tcsetattr");
    return real(fd, action, t);
}

extern "C" ssize_t write(int fd, const void* bytes, std::size_t n)
{
    const ssize_t written = RealWrite(fd, bytes, n);
    if (written > 0)
        Record(fd, EPortCall::Write, Printable(bytes, static_cast<std::size_t>(written)));
    return written;
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    static const auto real = RealCall<int (*)(int, unsigned long, void*)>("ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int result = real(fd, request, arg);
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
    if (queue != TCIFLUSH)
        Record(fd, EPortCall::Flush, "tcflush");
    return real(fd, queue);
}

extern "C" int close(int fd)
{
    static const auto real = RealCall<int (*)(int)>("close");
    Record(fd, EPortCall::Close);
    return real(fd);
}
