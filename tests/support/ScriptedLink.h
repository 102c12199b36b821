#pragma once

#include "SerialLink.h"
#include "VirtualClock.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// A SerialLink that records every call and serves receives from a script, on a
// virtual clock.
//
// Receives move the clock as the real link would spend the time:
//   - nothing arrives (empty script, or a scripted "nothing"): the call waits its
//     whole `first` wait, so the clock advances by `first` and 0 is returned;
//   - bytes arrive: the call ends one `gap` after the last byte, so the clock
//     advances to the arrival time (if later) plus `gap`;
//   - no port open: -1 at once, the clock does not move and the script is untouched.
// LinkReceive is LinkReceiveTimed with the link's kReceiveGapMs and kReceiveFirstMs.
// A reply longer than the capacity is split: the rest stays at the front of the
// script for the next receive, as unread bytes stay in the real link's buffer.
class CScriptedLink : public SerialLink {
public:
    // Without a clock the link keeps its own (for use outside virtual-time tests).
    CScriptedLink();
    explicit CScriptedLink(CVirtualClock& clock);

    // --- Script ---------------------------------------------------------------
    // Bytes (zeros and all) available from now on, for the next receive.
    void ScriptReply(std::string bytes);
    // Bytes that arrive at virtual time `at`: a receive before then waits for
    // them when they come within its `first` wait, else gets nothing and they stay.
    void ScriptReplyAt(long long at, std::string bytes);
    // The next `count` receives (while open) get nothing, whatever follows.
    void ScriptNothing(int count = 1);
    void ClearScript() { m_script.clear(); }
    std::size_t ScriptLeft() const { return m_script.size(); }

    // The next LinkOpen fails with this failure (queued: one per call).
    void FailNextOpen(Failure failure);
    // The next LinkOpen succeeds (to fail a later one: SucceedNextOpen(); FailNextOpen(f)).
    void SucceedNextOpen();

    // Virtual time each LinkSend takes (0 by default: sends are instant).
    void SetSendTime(int ms) { m_nSendMs = ms; }

    // Port numbers ScanPorts reports, in the order given.
    void SetPorts(std::vector<std::uint8_t> ports) { m_vecPorts = std::move(ports); }

    // --- Records ----------------------------------------------------------------
    struct Sent {
        std::string bytes;
        long long at;
        bool open;   // false: sent while no port was open (nothing went out)
        bool secret = false;   // marked by LinkMarkNextSendSecret (the entry code)
    };
    struct Receive {
        bool timed;   // LinkReceiveTimed, else LinkReceive
        int capacity, gap, first;
        long long at;   // when the call started
        int result;
    };
    struct Opened {
        std::string opening;
        long long at;
        bool ok;
    };

    const std::vector<Sent>& Sends() const { return m_vecSends; }
    // Just the bytes of every send, in order.
    std::vector<std::string> SentBytes() const;
    const std::vector<Opened>& Opens() const { return m_vecOpens; }
    std::vector<std::string> OpeningStrings() const;
    const std::vector<Receive>& Receives() const { return m_vecReceives; }
    const std::vector<long long>& Closes() const { return m_vecCloses; }
    const std::vector<long long>& PrepareReceives() const { return m_vecPrepares; }
    int ScanCalls() const { return m_nScanCalls; }
    bool IsOpen() const { return m_bOpen; }
    void ClearRecords();

    // --- SerialLink -----------------------------------------------------------------
    int LinkOpen(const std::string& opening) override;
    int LinkSend(int count, const char* bytes) override;
    int LinkReceive(int capacity, char* buffer) override;
    int LinkReceiveTimed(int capacity, char* buffer, int gap, int first) override;
    void LinkPrepareReceive() override;
    void LinkClose() override;
    void LinkMarkNextSendSecret() override { m_bNextSecret = true; }
    Failure LinkLastFailure() const override { return m_lastFailure; }
    int ScanPorts(std::uint8_t table[256]) override;
    std::string PortDevice(const std::string& portName) const override;

private:
    struct Reply {
        std::optional<std::string> bytes;   // nullopt: nothing
        long long at = 0;
    };
    int Serve(bool timed, int capacity, char* buffer, int gap, int first);

    CVirtualClock m_ownClock;
    CVirtualClock& m_clock;
    std::deque<Reply> m_script;
    std::deque<std::optional<Failure>> m_openResults;
    std::vector<std::uint8_t> m_vecPorts;
    bool m_bOpen = false;
    Failure m_lastFailure;
    std::vector<Sent> m_vecSends;
    std::vector<Opened> m_vecOpens;
    std::vector<Receive> m_vecReceives;
    std::vector<long long> m_vecCloses;
    std::vector<long long> m_vecPrepares;
    int m_nScanCalls = 0;
    int m_nSendMs = 0;
    bool m_bNextSecret = false;
};
