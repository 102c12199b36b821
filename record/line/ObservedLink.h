#pragma once

#include "EntryEcho.h"
#include "ForwardingLink.h"
#include "LineObserver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A SerialLink that forwards every operation to another link and tells its
// LineObservers of each send and each receive that got bytes, the bytes a receive
// dropped, the entry code going out, each line fault, and a line lost mid-session
// (once). Results and timing are the wrapped link's own. So are the bytes, but for
// those that repeat the entry code (a line that echoes it; see CEntryEcho): a
// receive hands over the other bytes first and zeros in place of those, so the count
// stays what the line gave and no caller, row or record ever holds the code.
class CObservedLink : public CForwardingLink {
public:
    using Clock = std::function<long long()>;   // monotonic ms

    CObservedLink(SerialLink& inner, LineObserver& observer, Clock clock = SteadyMs);

    static long long SteadyMs();

    // Another observer, told after those before it.
    void AddObserver(LineObserver& observer) { m_vecObservers.push_back(&observer); }
    void RemoveObserver(LineObserver& observer) { std::erase(m_vecObservers, &observer); }

    int LinkOpen(const std::string& opening) override;
    int LinkSend(int count, const char* bytes) override;
    int LinkReceive(int capacity, char* buffer) override;
    int LinkReceiveTimed(int capacity, char* buffer, int gap, int first) override;
    void LinkClose() override;
    void LinkMarkNextSendSecret() override;
    // Reported here already: a caller outside gets nothing.
    std::string LinkTakeDropped() override { return {}; }

private:
    // After each receive: its bytes, what it dropped, a fault, a line lost.
    int Received(int result, char* buffer);
    // What the link read and dropped since the last call, as its own row.
    void ReportDropped();
    void Report(CLineChunk::Direction direction, std::string bytes, int secretBytes);
    void SetLine(std::string port, std::uint32_t baud);
    // After a failed send or receive: a line lost since the port opened is
    // reported once.
    void CheckLost();
    template <class Event>
    void Tell(const Event& event)
    {
        for (LineObserver* observer : m_vecObservers)
            event(*observer);
    }

    std::vector<LineObserver*> m_vecObservers;
    Clock m_clock;
    // The port open now, and its speed; empty when none is.
    std::string m_strPort;
    std::uint32_t m_nBaud = 0;
    bool m_bNextSecret = false;
    bool m_bLostReported = false;
    CEntryEcho m_echo;
};
