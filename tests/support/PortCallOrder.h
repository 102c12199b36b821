#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <termios.h>

// What a program did to its serial ports, call by call, as interposers on the C
// library record it. A port is a descriptor the program set line settings on,
// until it is closed.
enum class EPortCall {
    Write,     // bytes handed to the driver
    Settings,  // tcsetattr or an ioctl that sets the line's settings (TCSETS*)
    Flush,     // tcflush / TCFLSH: bytes not yet sent are dropped
    Drain,     // tcdrain / TCSBRK 1 came back: every written byte has left
    Close,
};

struct SPortCall {
    int fd = -1;
    EPortCall call = EPortCall::Write;
    std::string detail;  // the bytes of a write; the request of an ioctl
};

inline const char* PortCallName(EPortCall call)
{
    switch (call) {
    case EPortCall::Write: return "write";
    case EPortCall::Settings: return "settings";
    case EPortCall::Flush: return "flush";
    case EPortCall::Drain: return "drain";
    case EPortCall::Close: return "close";
    }
    return "?";
}

inline std::string DescribePortCalls(const std::vector<SPortCall>& calls)
{
    std::string text;
    for (const SPortCall& c : calls)
        text += "fd " + std::to_string(c.fd) + " " + PortCallName(c.call) +
                (c.detail.empty() ? "" : " " + c.detail) + "\n";
    return text;
}

// Bytes written to a serial line are still in the driver's and the UART's
// transmit buffers when write() returns. Changing the line's settings, flushing
// or closing before they have left garbles or drops them (a terminal at 115200
// that receives "END" at 9600 stays in test mode). Returns the first call that
// does so after a write with no drain between, described, or empty.
inline std::string FirstUndrainedChange(const std::vector<SPortCall>& calls)
{
    std::map<int, std::string> undrained;  // fd -> bytes written since its last drain
    for (const SPortCall& c : calls) {
        switch (c.call) {
        case EPortCall::Write:
            undrained[c.fd] += c.detail;
            break;
        case EPortCall::Drain:
            undrained.erase(c.fd);
            break;
        case EPortCall::Settings:
        case EPortCall::Flush:
        case EPortCall::Close:
            if (const auto it = undrained.find(c.fd); it != undrained.end())
                return std::string(PortCallName(c.call)) + " on fd " + std::to_string(c.fd) + " (" + c.detail +
                       ") follows the write of \"" + it->second + "\" with no drain between";
            break;
        }
        if (c.call == EPortCall::Close)
            undrained.erase(c.fd);
    }
    return {};
}

// What an ioctl on a port is in these terms, or nullopt when it does not matter here:
// a settings change (TCSETS, TCSETSW, TCSETSF and their termios2 forms 0x2B..0x2D),
// an output flush, or a drain (TCSBRK with a non-zero argument, as tcdrain sends it).
inline std::optional<std::pair<EPortCall, std::string>> ClassifyPortIoctl(unsigned long request, void* arg,
                                                                           int result)
{
    const unsigned nr = _IOC_NR(request);
    if (_IOC_TYPE(request) == 'T' && (nr == _IOC_NR(TCSETS) || nr == _IOC_NR(TCSETSW) || nr == _IOC_NR(TCSETSF) ||
                                      (nr >= 0x2B && nr <= 0x2D)))
        return std::pair{EPortCall::Settings, "ioctl " + std::to_string(request)};
    if (request == TCFLSH && reinterpret_cast<std::intptr_t>(arg) != TCIFLUSH)
        return std::pair{EPortCall::Flush, std::string("ioctl TCFLSH")};
    if (request == TCSBRK && arg && result == 0)
        return std::pair{EPortCall::Drain, std::string("ioctl TCSBRK")};
    return std::nullopt;
}
