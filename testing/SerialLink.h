#pragma once

#include <cstdint>
#include <string>

// The serial link to the terminal: one open port at a time.
// Receive results: > 0 bytes stored, 0 nothing arrived (buffer untouched),
// < 0 no port open, I/O error or hang-up (returned at once, without waiting).
//
// Threads. The calls on one link never overlap, but they need not come from one
// thread. In the window, CPaintingLink makes the calls that may wait on the line
// (LinkOpen, LinkSend, LinkReceive, LinkReceiveTimed, LinkClose) on its worker
// thread, while the window thread waits for each one and keeps painting; every other
// call, and every wrapper around CPaintingLink (the observed link and its observers),
// runs on the window thread. Each hand-over is synchronised, so a link needs no lock
// of its own; it must only keep nothing per thread (thread-local state, a handle that
// works only on the thread that made it). A wrapper below CPaintingLink is called on
// the worker and must not touch the window. A station run has one thread.
class SerialLink {
public:
    virtual ~SerialLink() = default;

    // LinkReceive's timings, in ms: the wait for a first byte and between bytes.
    static constexpr int kReceiveFirstMs = 500;
    static constexpr int kReceiveGapMs = 50;

    // Opens "\\.\COMn,BAUD,PARITY,DATABITS,STOPBITS", closing any open port first.
    // Returns 0 on success, < 0 on failure (see LinkLastFailure).
    virtual int LinkOpen(const std::string& opening) = 0;
    virtual int LinkSend(int count, const char* bytes) = 0;
    // LinkReceiveTimed with kReceiveGapMs and kReceiveFirstMs.
    virtual int LinkReceive(int capacity, char* buffer) = 0;
    // Waits up to `first` ms for a first byte, then reads while each further byte
    // comes within `gap` ms, until `capacity` bytes are stored.
    virtual int LinkReceiveTimed(int capacity, char* buffer, int gap, int first) = 0;
    // Called right before a card wait; never discards bytes already received.
    virtual void LinkPrepareReceive() = 0;
    virtual void LinkClose() = 0;
    // The next LinkSend carries the test-mode entry code, an access code: a link that
    // records the line records its length only. A plain link has nothing to do.
    virtual void LinkMarkNextSendSecret() {}
    // The bytes the last receive read past its buffer and dropped: the rest of a
    // reply longer than the buffer, so that the next receive does not take it for
    // its own reply. For a link that records the line; each call hands them over
    // once. A link that drops nothing has nothing to say.
    virtual std::string LinkTakeDropped() { return {}; }

    // Why the last LinkOpen failed, for the user.
    struct Failure {
        std::string port;     // "COM3", or empty when no port was named
        std::string device;   // "/dev/ttyUSB0", or empty when the name maps to nothing
        std::string reason;   // the system's reason, with what to do where known
    };
    virtual Failure LinkLastFailure() const = 0;
    // Why the open port's line was lost mid-session (unplugged, hung up, an I/O
    // error), for the user: "COM33 (/dev/ttyUSB0) was disconnected". Empty while the
    // line works and when it was never lost; a LinkOpen or LinkClose clears it.
    virtual std::string LinkLostReason() const { return {}; }

    // Port discovery: probes port numbers 1 to 255 and stores the numbers found,
    // in ascending order, in table[0..count). The caller clears the table.
    virtual int ScanPorts(std::uint8_t table[256]) = 0;
    // What to show the user of the device behind "COMn" (the port box's tooltip), or empty.
    virtual std::string PortDevice(const std::string& portName) const = 0;
};
