/*
 * Plays a serial link from a script on a virtual clock, and notes opens, sends, receives and
 * closes with their virtual times for a test to compare. A test queues replies and open results
 * beforehand; LinkOpen takes one result per call, and both receive calls go through Serve, which
 * decides what arrives and how far the clock moves. Sends and receives succeed only between a
 * successful LinkOpen and the next LinkClose or LinkOpen.
 */
#include "ScriptedLink.h"

#include <algorithm>
#include <cstring>
#include <utility>

CScriptedLink::CScriptedLink() : m_clock(m_ownClock) {}

CScriptedLink::CScriptedLink(CVirtualClock& clock) : m_clock(clock) {}

void CScriptedLink::ScriptReply(std::string bytes)
{
    // Time 0 is not later than any receive's start, so these bytes count as already there.
    m_script.push_back({std::move(bytes), 0});
}

void CScriptedLink::ScriptReplyAt(long long at, std::string bytes)
{
    m_script.push_back({std::move(bytes), at});
}

void CScriptedLink::ScriptNothing(int count)
{
    for (int i = 0; i < count; ++i)
        m_script.push_back({std::nullopt, 0});
}

void CScriptedLink::FailNextOpen(Failure failure)
{
    m_openResults.push_back(std::move(failure));
}

void CScriptedLink::SucceedNextOpen()
{
    // An empty queue means success as well; the entry matters when a failure is queued behind it.
    m_openResults.push_back(std::nullopt);
}

std::vector<std::string> CScriptedLink::SentBytes() const
{
    std::vector<std::string> v;
    for (const Sent& s : m_vecSends)
        v.push_back(s.bytes);
    return v;
}

std::vector<std::string> CScriptedLink::OpeningStrings() const
{
    std::vector<std::string> v;
    for (const Opened& o : m_vecOpens)
        v.push_back(o.opening);
    return v;
}

// The script, the queued open results, the open state and the last failure stay as they are.
void CScriptedLink::ClearRecords()
{
    m_vecSends.clear();
    m_vecOpens.clear();
    m_vecReceives.clear();
    m_vecCloses.clear();
    m_vecPrepares.clear();
    m_nScanCalls = 0;
}

int CScriptedLink::LinkOpen(const std::string& opening)
{
    // As the real link: any open port is closed first, also when the open fails.
    m_bOpen = false;
    std::optional<Failure> failure;
    if (!m_openResults.empty()) {
        failure = std::move(m_openResults.front());
        m_openResults.pop_front();
    }
    m_vecOpens.push_back({opening, m_clock.Now(), !failure});
    if (failure) {
        // A later successful open does not clear this.
        m_lastFailure = std::move(*failure);
        return -1;
    }
    m_bOpen = true;
    return 0;
}

int CScriptedLink::LinkSend(int count, const char* bytes)
{
    // Noted with the time before the send, also when no port is open. The exchange clears the
    // secret mark, so it covers one send, even a failed one.
    m_vecSends.push_back(
        {std::string(bytes, static_cast<std::size_t>(count)), m_clock.Now(), m_bOpen, std::exchange(m_bNextSecret, false)});
    m_clock.Advance(m_nSendMs);
    return m_bOpen ? count : -1;
}

int CScriptedLink::LinkReceive(int capacity, char* buffer)
{
    return Serve(false, capacity, buffer, kReceiveGapMs, kReceiveFirstMs);
}

int CScriptedLink::LinkReceiveTimed(int capacity, char* buffer, int gap, int first)
{
    return Serve(true, capacity, buffer, gap, first);
}

int CScriptedLink::Serve(bool timed, int capacity, char* buffer, int gap, int first)
{
    const long long start = m_clock.Now();
    int result = 0;
    if (!m_bOpen) {
        result = -1;
    } else if (m_script.empty() || !m_script.front().bytes || m_script.front().bytes->empty()) {
        // A scripted "nothing", or an empty reply, is used up by this one receive.
        if (!m_script.empty())
            m_script.pop_front();
        m_clock.Advance(first);
    } else if (m_script.front().at > start + first) {
        // With start 100 and first 1000, a reply at 1101 is too late and the clock stops at 1100;
        // one at 1100 is still served.
        m_clock.Advance(first);   // not here yet: it stays scripted
    } else {
        // A 10-byte reply read with capacity 4 gives 4, 4 and 2 bytes over three receives, each
        // costing a gap, and leaves the script after the third.
        Reply& reply = m_script.front();
        const std::size_t n = std::min<std::size_t>(reply.bytes->size(), static_cast<std::size_t>(capacity));
        std::memcpy(buffer, reply.bytes->data(), n);
        reply.bytes->erase(0, n);
        m_clock.AdvanceTo(reply.at);
        m_clock.Advance(gap);
        if (reply.bytes->empty())
            m_script.pop_front();
        result = static_cast<int>(n);
    }
    m_vecReceives.push_back({timed, capacity, gap, first, start, result});
    return result;
}

void CScriptedLink::LinkPrepareReceive()
{
    m_vecPrepares.push_back(m_clock.Now());
}

void CScriptedLink::LinkClose()
{
    m_bOpen = false;
    m_vecCloses.push_back(m_clock.Now());
}

int CScriptedLink::ScanPorts(std::uint8_t table[256])
{
    ++m_nScanCalls;
    // At most 255 entries are written; those past the returned count are left untouched.
    const std::size_t n = std::min<std::size_t>(m_vecPorts.size(), 255);
    std::copy_n(m_vecPorts.begin(), n, table);
    return static_cast<int>(n);
}

std::string CScriptedLink::PortDevice(const std::string& portName) const
{
    // "COM7" gives "/dev/fake7"; a bare "COM" or another prefix gives an empty string.
    if (portName.size() > 3 && portName.compare(0, 3, "COM") == 0)
        return "/dev/fake" + portName.substr(3);
    return {};
}
