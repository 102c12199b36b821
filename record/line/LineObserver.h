#pragma once

#include <cstdint>
#include <string>

// One chunk on the serial line: the bytes of one send, of one receive call that got
// any, or those a receive read past its buffer and dropped.
struct CLineChunk {
    enum class Direction { Sent, Received, Dropped };
    long long nMs = 0;            // monotonic clock, ms
    std::string strPort;          // "COM3" as the opening string named it
    std::uint32_t nBaud = 0;      // 0 when the opening string had none
    Direction direction = Direction::Sent;
    std::string strBytes;         // the bytes, without those of the entry code
    // > 0: this many bytes were the entry code (sent, or echoed back by the line);
    // only their count is kept.
    int nSecretBytes = 0;
};

// The open port's line was lost mid-session (unplugged, hung up, an I/O error).
struct CLineLoss {
    long long nMs = 0;            // monotonic clock, ms
    std::string strPort;          // "COM33"
    std::uint32_t nBaud = 0;
    std::string strReason;        // "COM33 (/dev/ttyUSB0) was disconnected"
};

// The entry code went out (its chunk was told just before).
struct CLineEntry {
    long long nMs = 0;            // monotonic clock, ms
    std::string strPort;          // "COM3"
    std::uint32_t nBaud = 0;      // 0 when the opening string had none
    std::string strDevice;        // what the port maps to ("/dev/ttyUSB0"), or empty
};

// Watches the line. Called on the link's thread, inside the link call, so it must be
// quick and must not call back into the link.
class LineObserver {
public:
    virtual ~LineObserver() = default;
    virtual void OnLineChunk(const CLineChunk& /*chunk*/) {}
    virtual void OnEntrySent(const CLineEntry& /*entry*/) {}
    // A send did not put all its bytes on the line (no port open, a write error, a
    // hang-up) or a receive failed; told before that call's chunk, if any.
    virtual void OnLineFault() {}
    // The line now open after each open and close: its port and speed (0 when the
    // opening string named none), or an empty port when no port is open. A failed
    // line stays open until the program closes it: its session's speed stands.
    virtual void OnLineState(const std::string& /*port*/, std::uint32_t /*baud*/) {}
    // Once per open port whose line is lost.
    virtual void OnLineLost(const CLineLoss& loss) { (void)loss; }
};
