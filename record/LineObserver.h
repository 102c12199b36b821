#pragma once

#include <cstdint>
#include <string>

// One chunk on the serial line: the bytes of one send, or of one receive call that
// got any.
struct LineChunk {
    enum class Direction { Sent, Received };
    long long nMs = 0;            // monotonic clock, ms
    std::string strPort;          // "COM3" as the opening string named it
    std::uint32_t nBaud = 0;      // 0 when the opening string had none
    Direction direction = Direction::Sent;
    std::string strBytes;         // empty for a secret send
    int nSecretBytes = 0;         // > 0: the entry code went out; only its length is kept
};

// Watches the line. Called on the link's thread, inside the link call, so it must be
// quick and must not call back into the link.
class LineObserver {
public:
    virtual ~LineObserver() = default;
    virtual void OnLineChunk(const LineChunk& chunk) = 0;
    // The line now open after each open and close: its port and speed (0 when the
    // opening string named none), or an empty port when no port is open. A failed
    // line stays open until the program closes it: its session's speed stands.
    virtual void OnLineState(const std::string& /*port*/, std::uint32_t /*baud*/) {}
};
