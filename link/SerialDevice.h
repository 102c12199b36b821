#pragma once

#include "OpeningString.h"

#include <cstdint>
#include <string>

// One open serial device on the operating system's own API. The portable link
// (NativeSerialLink) sits on top; each system has one small file behind this
// header: SerialDevice_unix.cpp (termios) and SerialDevice_win.cpp (Win32 comm).
//
// Not thread-safe; one owner. Every wait is bounded by the caller's milliseconds.

// Why an open failed, in the terms the user can act on.
enum class EOpenFailure {
    None,
    NotFound,     // nothing behind the name (unplugged adapter, no such slot)
    InUse,        // another program holds the port
    StillClosing, // this program's last close of the port has not ended yet
    Denied,       // this user may not open it (group membership on Linux)
    NotSerial,    // it opened, but it is not a serial port
    NoHardware,   // a slot the system keeps with no UART behind it (not found)
    BadSettings,  // the port refuses the line settings (e.g. a baud rate it cannot do)
    Other,
};

struct COpenResult {
    EOpenFailure kind = EOpenFailure::None;
    int nCode = 0;           // errno or GetLastError
    std::string strSystem;   // the system's own text for nCode
    bool Ok() const { return kind == EOpenFailure::None; }
};

class CSerialDevice {
public:
    CSerialDevice() = default;
    ~CSerialDevice();  // Close()
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;

    // Opens the device for exclusive use with the settings: raw 8-bit-clean
    // bytes, no flow control, no echo, no controlling terminal, DTR and RTS raised
    // while it is open and dropped when it closes. Fails when the device is held
    // by another program, or is still being closed by this one.
    COpenResult Open(const std::string& device, const COpeningSettings& settings);
    bool IsOpen() const;

    // Waits up to waitMs for the first byte, then stores what has arrived, at
    // most max bytes, without waiting further. > 0 bytes stored, 0 nothing came
    // within waitMs, < 0 the line failed (hang-up, device gone, I/O error); bytes
    // that came before a hang-up are returned first. The buffer is untouched
    // beyond the bytes stored.
    int Read(char* buffer, int max, int waitMs);
    // Writes all bytes: returns once they are in the driver's transmit buffer.
    // count on success, < 0 on failure, also when the line takes no byte for 2 s
    // (a wedged adapter), so a write never waits without end.
    int Write(const char* bytes, int count);
    // Waits until every written byte has left the line (the driver's and the
    // UART's transmit buffers are empty), at most waitMs. True when it has.
    bool Drain(int waitMs);
    // Releases the device within a bound, without draining (the link drains
    // first): bytes still queued are dropped, so the system's close does not wait
    // for them; bytes already drained are never touched. The line keeps the
    // settings Open gave it: nothing is put back (on Windows the timeouts found at
    // open are). A close the system still holds up after the bound finishes on its
    // own (Linux); the port reads as in use until it has.
    void Close();

    // Why the line failed (a Read or Write that returned < 0), in words that
    // follow the port's name: "was disconnected", "stopped taking bytes",
    // "failed: <the system's text>". Empty while it has not failed; kept after
    // Close until the next Open.
    const std::string& LossReason() const { return m_strLoss; }

    // Extra advice for a failed open that only this system can give (on Linux
    // the group that owns the device), or empty.
    static std::string Advice(const std::string& device, const COpenResult& failure);

#ifndef _WIN32
    // Who owns a device, as far as the advice for a denied open goes.
    struct COwner {
        std::string group;          // the owning group's name; empty when unknown
        bool rootGroup = false;     // group 0: not one for ordinary users to join
        bool groupMayUse = true;    // its members may read and write the device
    };
    // The advice for a device this user may not open: the group to join where
    // joining it helps, else to ask an administrator for access.
    static std::string DeniedAdvice(const std::string& device, const COwner& owner);
#endif

private:
    // Notes why the line failed (the first reason only) and returns -1.
    int Lost(std::string reason);
#ifndef _WIN32
    std::string LossFor(int err) const;
#endif

    std::string m_strDevice;
    std::string m_strLoss;
#ifdef _WIN32
    void* m_hPort = nullptr;  // HANDLE; nullptr when closed
    unsigned long m_aTimeouts[5] = {};  // COMMTIMEOUTS found at open, put back at close
    bool m_bTimeoutsKept = false;
#else
    int m_fd = -1;
#endif
};
