#pragma once

#include "PortCallOrder.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <termios.h>

// Stands in for the C library's calls on serial ports (write, tcsetattr, tcgetattr,
// ioctl, tcdrain, tcflush, close), linked into a test program or preloaded into
// another one. Every call goes on to the real one; what it did to a port is handed
// to the program's hooks, in order. A port is a descriptor that got line settings,
// until it is closed; its first settings name its path. Calls made inside the C
// library itself (tcdrain's own ioctl) are not seen; the call that made them is.
class CPortCallHooks {
public:
    using GetAttrCall = int (*)(int, termios*);
    using IoctlCall = int (*)(int, unsigned long, void*);

    virtual ~CPortCallHooks() = default;
    // A call on a port.
    virtual void Record(int fd, EPortCall call, const std::string& detail) = 0;
    // Around the real calls, for hooks that show what a pty cannot.
    virtual void OnSetAttr(int /*fd*/, const termios& /*t*/) {}
    virtual int GetAttr(int fd, termios* t, GetAttrCall real) { return real(fd, t); }
    virtual int Ioctl(int fd, bool /*port*/, unsigned long request, void* arg, IoctlCall real)
    {
        return real(fd, request, arg);
    }
    // Before a port is closed; `detail` is what the record of the close says.
    virtual void BeforeClose(int /*fd*/, std::string& /*detail*/) {}
};

// Each program that has the interposer gives its hooks here.
CPortCallHooks& PortCallHooks();

// The C library's own write, for hooks that keep a log.
ssize_t RealWrite(int fd, const void* bytes, std::size_t n);
