#pragma once

#include "PortTable.h"
#include "SerialDevice.h"
#include "SerialLink.h"

#include <cstdint>
#include <optional>
#include <string>

// The serial link on the operating system's own serial API (CSerialDevice).
// Everything here is portable: the opening string, the port table, the receive
// rules, the bounded backlog, the rest of an over-long reply read and dropped, the
// drain before a close and the failure messages.
// The port table is read from the environment at each LinkOpen.
class CNativeSerialLink : public SerialLink {
public:
    CNativeSerialLink() = default;
    ~CNativeSerialLink() override;
    CNativeSerialLink(const CNativeSerialLink&) = delete;
    CNativeSerialLink& operator=(const CNativeSerialLink&) = delete;

    // Received bytes kept for the next receive; see LinkReceiveTimed.
    static constexpr std::size_t kMaxBacklog = 4096;
    // The most a receive reads past a full buffer and drops, the rest of one
    // over-long reply; it also reads for no longer than these bytes' wire time
    // plus the gap. See DropRestOfReply.
    static constexpr std::size_t kMaxDropped = 4096;
    // A reply still coming after that bound is not over: before the next request
    // goes out its rest is read and dropped again until the line is quiet for
    // kUnendedQuietMs (in the same time, up to kMaxUnendedDropped bytes). When the
    // request had to go out before that, every receive until the line is quiet
    // drops what comes and returns nothing: none of it is the request's reply. The
    // quiet is longer than a reply's gap: a busy system may hold a flood's bytes back
    // for a gap's time. Receives with no such request read on as before (the receive
    // poll shows what a terminal sends unasked).
    static constexpr std::size_t kMaxUnendedDropped = 64 * 1024;
    static constexpr int kUnendedQuietMs = 200;
    // A receive that fills its buffer with no request waiting for its reply (the
    // receive poll after the reply came) answers nothing: the rest of what the terminal sends unasked is
    // dropped while it comes for at most kUnaskedDropMs (a line quiet for that long
    // ended it), and what still comes then is dropped before the next request as
    // above. The poll's caller waits for it, so it stays short under a flood.
    static constexpr int kUnaskedDropMs = 10;
    // Beyond the bytes' own time on the wire, how long a close waits for them to
    // leave before it gives up (a wedged adapter, a line held by flow control).
    static constexpr int kDrainMarginMs = 500;
    // A driver's transmit buffer (Linux: one page) plus a UART's FIFO, rounded up.
    static constexpr std::uint64_t kMaxTransmitBuffer = 4096 + 256;

    int LinkOpen(const std::string& opening) override;
    int LinkSend(int count, const char* bytes) override;
    int LinkReceive(int capacity, char* buffer) override;
    int LinkReceiveTimed(int capacity, char* buffer, int gap, int first) override;
    void LinkPrepareReceive() override;
    void LinkClose() override;
    std::string LinkTakeDropped() override;
    Failure LinkLastFailure() const override { return m_failure; }
    std::string LinkLostReason() const override { return m_strLost; }

    int ScanPorts(std::uint8_t table[256]) override;
    std::string PortDevice(const std::string& portName) const override;
    // A device path the port table does not map, as this link's port n (a station
    // run's --port); set before the first open or scan.
    void SetRunEntry(std::optional<CRunEntry> entry) { m_runEntry = std::move(entry); }

    // Milliseconds `bytes` take on the line with these settings (start bit, data
    // bits, parity, stop bits), rounded up.
    static int WireTimeMs(std::uint64_t bytes, const COpeningSettings& settings);

private:
    // Moves whatever the device holds now into the backlog, keeping the newest
    // kMaxBacklog bytes. False when the line failed.
    bool TakeWaitingBytes();
    enum class EDrop { Quiet, Bounded, Failed };
    // After a receive filled its buffer: reads the rest of the same reply, until
    // the line is quiet for `gap` ms (Quiet) or the bound ran out (Bounded: the
    // reply goes on), and drops it. Failed when the line failed.
    EDrop DropRestOfReply(int gap, std::size_t maxBytes, int boundMs);
    // While a reply goes on past the bound: drops what is waiting and what comes
    // until the line is quiet. False when the line failed.
    bool DropUnendedReply();
    // Lets the bytes written since the last drain leave the line, then closes.
    void DrainAndClose();
    void MarkBroken();

    CSerialDevice m_device;
    COpeningSettings m_settings;
    std::string m_strBacklog;
    // Bytes read and dropped since the last LinkTakeDropped.
    std::string m_strDropped;
    // Bytes written since the line was last known to be empty; bounds the drain.
    std::uint64_t m_nUndrained = 0;
    // Set once the line failed; every later send and receive fails at once until
    // the port is closed or reopened.
    bool m_bBroken = false;
    // The last over-long reply was still coming when its drop ended.
    bool m_bReplyUnended = false;
    // A request went out while it still came; until the line is quiet.
    bool m_bRequestInFlood = false;
    // A request went out and no receive has taken a byte since: what comes is its reply.
    bool m_bAsked = false;
    Failure m_failure;
    // "COM33 (/dev/ttyUSB0)": how a lost line names the open port.
    std::string m_strPortLabel;
    std::string m_strLost;
    std::optional<CRunEntry> m_runEntry;
};
