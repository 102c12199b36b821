/*
 * Copies what the observed link and the result labels tell into CLineRow values and passes each at
 * once to the sinks, in the order they were added. The port and speed last told by OnLineState are
 * kept for results, which name no line themselves.
 */
#include "LineRecorder.h"

#include "ObservedLink.h"

#include <utility>

// Without a monotonic clock, results use SteadyMs; there is no such fallback for wall, which must
// be callable, as each row calls it.
CLineRecorder::CLineRecorder(Clock monotonic, Clock wall)
    : m_monotonic(monotonic ? std::move(monotonic) : Clock(CObservedLink::SteadyMs)), m_wall(std::move(wall))
{
}

void CLineRecorder::OnLineChunk(const CLineChunk& chunk)
{
    CLineRow row;
    switch (chunk.direction) {
    case CLineChunk::Direction::Sent: row.kind = CLineRow::Kind::Sent; break;
    case CLineChunk::Direction::Received: row.kind = CLineRow::Kind::Received; break;
    case CLineChunk::Direction::Dropped: row.kind = CLineRow::Kind::Dropped; break;
    }
    row.nMs = chunk.nMs;
    // A chunk has only monotonic time, so the time of day is read as the row is built.
    row.nWallMs = m_wall();
    row.strPort = chunk.strPort;
    row.nBaud = chunk.nBaud;
    row.strBytes = chunk.strBytes;
    row.nSecretBytes = chunk.nSecretBytes;
    Deliver(row);
}

void CLineRecorder::OnLineState(const std::string& port, std::uint32_t baud)
{
    m_strPort = port;
    m_nBaud = baud;
}

void CLineRecorder::OnResult(const std::string& what, const std::string& bytes)
{
    CLineRow row;
    row.kind = CLineRow::Kind::Result;
    row.nMs = m_monotonic();
    row.nWallMs = m_wall();
    row.strPort = m_strPort;
    row.nBaud = m_nBaud;
    row.strBytes = bytes;
    row.strWhat = what;
    Deliver(row);
}

void CLineRecorder::OnLineLost(const CLineLoss& loss)
{
    CLineRow row;
    row.kind = CLineRow::Kind::Note;
    row.nMs = loss.nMs;
    row.nWallMs = m_wall();
    row.strPort = loss.strPort;
    row.nBaud = loss.nBaud;
    row.strWhat = loss.strReason;
    Deliver(row);
    for (const auto& sink : m_vecLossSinks)
        sink(loss.strReason);
}

void CLineRecorder::Deliver(const CLineRow& row)
{
    for (const Sink& sink : m_vecSinks)
        sink(row);
}
