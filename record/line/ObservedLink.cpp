#include "ObservedLink.h"

#include "OpeningString.h"

#include <algorithm>
#include <chrono>
#include <utility>

CObservedLink::CObservedLink(SerialLink& inner, LineObserver& observer, Clock clock)
    : CForwardingLink(inner), m_vecObservers{&observer}, m_clock(std::move(clock))
{
}

long long CObservedLink::SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int CObservedLink::LinkOpen(const std::string& opening)
{
    const int result = Inner().LinkOpen(opening);
    // The old port is gone whatever became of the new one; a failed open names no
    // line, so the next rows cannot take its speed. The port name is kept even when
    // a later field is wrong; the speed only when valid.
    const COpeningParse parsed = ParseOpeningString(opening);
    m_bLostReported = false;
    m_echo.EndEcho();
    if (result >= 0)
        SetLine(parsed.settings.strPortName, parsed.Ok() ? parsed.settings.nBaud : 0);
    else
        SetLine({}, 0);
    return result;
}

void CObservedLink::LinkClose()
{
    Inner().LinkClose();
    m_echo.EndEcho();
    SetLine({}, 0);
}

void CObservedLink::SetLine(std::string port, std::uint32_t baud)
{
    m_strPort = std::move(port);
    m_nBaud = baud;
    Tell([this](LineObserver& o) { o.OnLineState(m_strPort, m_nBaud); });
}

void CObservedLink::LinkMarkNextSendSecret()
{
    m_bNextSecret = true;
    Inner().LinkMarkNextSendSecret();
}

int CObservedLink::LinkSend(int count, const char* bytes)
{
    // The mark is for the very next send, whatever becomes of it.
    const bool secret = std::exchange(m_bNextSecret, false);
    const int result = Inner().LinkSend(count, bytes);
    // The rest of an earlier reply that the link dropped before this went out.
    ReportDropped();
    // Not all of it on the line: no port open, a write error, a hang-up.
    if (result < count)
        Tell([](LineObserver& o) { o.OnLineFault(); });
    // Only what went out: a send without an open port put nothing on the line.
    if (result > 0) {
        const int sent = result < count ? result : count;
        if (secret) {
            // A line that echoes may bring it back.
            m_echo.Start(std::string(bytes, static_cast<std::size_t>(sent)));
            Report(CLineChunk::Direction::Sent, {}, sent);
            CLineEntry entry;
            entry.nMs = m_clock();
            entry.strPort = m_strPort;
            entry.nBaud = m_nBaud;
            entry.strDevice = Inner().PortDevice(m_strPort);
            Tell([&entry](LineObserver& o) { o.OnEntrySent(entry); });
        } else {
            Report(CLineChunk::Direction::Sent, std::string(bytes, static_cast<std::size_t>(sent)), 0);
        }
    } else if (result < 0) {
        CheckLost();
    }
    return result;
}

int CObservedLink::LinkReceive(int capacity, char* buffer)
{
    return Received(Inner().LinkReceive(capacity, buffer), buffer);
}

int CObservedLink::LinkReceiveTimed(int capacity, char* buffer, int gap, int first)
{
    return Received(Inner().LinkReceiveTimed(capacity, buffer, gap, first), buffer);
}

int CObservedLink::Received(int result, char* buffer)
{
    if (result < 0)
        Tell([](LineObserver& o) { o.OnLineFault(); });
    if (result > 0) {
        const auto count = static_cast<std::size_t>(result);
        const std::size_t echoed = m_echo.Remove(buffer, count);
        // The count stays what the line gave; a reply is read up to its first zero.
        std::fill(buffer + (count - echoed), buffer + count, '\0');
        Report(CLineChunk::Direction::Received, std::string(buffer, count - echoed), static_cast<int>(echoed));
    }
    ReportDropped();
    if (result < 0)
        CheckLost();
    return result;
}

void CObservedLink::ReportDropped()
{
    if (std::string dropped = Inner().LinkTakeDropped(); !dropped.empty()) {
        const std::size_t echoed = m_echo.Remove(dropped.data(), dropped.size());
        dropped.resize(dropped.size() - echoed);
        Report(CLineChunk::Direction::Dropped, std::move(dropped), static_cast<int>(echoed));
    }
}

void CObservedLink::Report(CLineChunk::Direction direction, std::string bytes, int secretBytes)
{
    CLineChunk chunk;
    chunk.nMs = m_clock();
    chunk.strPort = m_strPort;
    chunk.nBaud = m_nBaud;
    chunk.direction = direction;
    chunk.strBytes = std::move(bytes);
    chunk.nSecretBytes = secretBytes;
    Tell([&chunk](LineObserver& o) { o.OnLineChunk(chunk); });
}

void CObservedLink::CheckLost()
{
    if (m_bLostReported)
        return;
    CLineLoss loss;
    loss.strReason = Inner().LinkLostReason();
    if (loss.strReason.empty())
        return;
    m_bLostReported = true;
    loss.nMs = m_clock();
    loss.strPort = m_strPort;
    loss.nBaud = m_nBaud;
    Tell([&loss](LineObserver& o) { o.OnLineLost(loss); });
}
