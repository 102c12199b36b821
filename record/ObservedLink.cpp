#include "ObservedLink.h"

#include "OpeningString.h"

#include <chrono>
#include <utility>

CObservedLink::CObservedLink(SerialLink& inner, LineObserver& observer, Clock clock)
    : m_inner(inner), m_observer(observer), m_clock(std::move(clock))
{
}

long long CObservedLink::SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int CObservedLink::LinkOpen(const std::string& opening)
{
    const int result = m_inner.LinkOpen(opening);
    // The old port is gone whatever became of the new one; a failed open names no
    // line, so the next rows cannot take its speed. The port name is kept even when
    // a later field is wrong; the speed only when valid.
    const OpeningParse parsed = ParseOpeningString(opening);
    if (result >= 0)
        SetLine(parsed.settings.strPortName, parsed.Ok() ? parsed.settings.nBaud : 0);
    else
        SetLine({}, 0);
    return result;
}

void CObservedLink::LinkClose()
{
    m_inner.LinkClose();
    SetLine({}, 0);
}

void CObservedLink::SetLine(std::string port, std::uint32_t baud)
{
    m_strPort = std::move(port);
    m_nBaud = baud;
    m_observer.OnLineState(m_strPort, m_nBaud);
}

void CObservedLink::LinkMarkNextSendSecret()
{
    m_bNextSecret = true;
    m_inner.LinkMarkNextSendSecret();
}

int CObservedLink::LinkSend(int count, const char* bytes)
{
    // The mark is for the very next send, whatever becomes of it.
    const bool secret = std::exchange(m_bNextSecret, false);
    const int result = m_inner.LinkSend(count, bytes);
    // Only what went out: a send without an open port put nothing on the line.
    if (result > 0)
        Report(LineChunk::Direction::Sent, bytes, result < count ? result : count, secret);
    return result;
}

int CObservedLink::LinkReceive(int capacity, char* buffer)
{
    const int result = m_inner.LinkReceive(capacity, buffer);
    if (result > 0)
        Report(LineChunk::Direction::Received, buffer, result, false);
    return result;
}

int CObservedLink::LinkReceiveTimed(int capacity, char* buffer, int gap, int first)
{
    const int result = m_inner.LinkReceiveTimed(capacity, buffer, gap, first);
    if (result > 0)
        Report(LineChunk::Direction::Received, buffer, result, false);
    return result;
}

void CObservedLink::Report(LineChunk::Direction direction, const char* bytes, int count, bool secret)
{
    LineChunk chunk;
    chunk.nMs = m_clock();
    chunk.strPort = m_strPort;
    chunk.nBaud = m_nBaud;
    chunk.direction = direction;
    if (secret)
        chunk.nSecretBytes = count;
    else
        chunk.strBytes.assign(bytes, static_cast<std::size_t>(count));
    m_observer.OnLineChunk(chunk);
}
