/*
 * Works out when each chunk of bytes would have crossed a serial line, and whether a speed change
 * caught it on the way. Add queues a chunk with the time its last bit is through, Check empties
 * the queue from the front as that time passes or the speed differs, and NextDue tells the caller
 * when to check again.
 */
#include "Wire.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr long long kBitsPerByte = 10;   // start bit, 8 data bits, stop bit
}  // namespace

void CWire::Add(std::string bytes, long baud, Clock::time_point now)
{
    Clock::duration onLine{};
    // At speed 0 the chunk takes no time, which also avoids dividing by zero. Three bytes at
    // 115200 take 30 bits, about 0.26 ms.
    if (baud > 0)
        onLine = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
            static_cast<long long>(bytes.size()) * kBitsPerByte * 1'000'000'000LL / baud));
    // A chunk starts only when the one before it is through: two of 96 bytes read together at 9600
    // end after 100 ms and 200 ms.
    const Clock::time_point start = std::max(now, m_lineFree);
    m_lineFree = start + onLine;
    m_chunks.push_back(Chunk{std::move(bytes), baud, onLine, m_lineFree});
}

std::vector<CWire::Outcome> CWire::Check(long baud, Clock::time_point now)
{
    std::vector<Outcome> out;
    while (!m_chunks.empty()) {
        Chunk& c = m_chunks.front();
        // Tested before the time, so a chunk already due is still garbled when the speed differs.
        // Speed 0 is never garbled.
        if (c.baud > 0 && c.baud != baud) {
            // The change came after the last look, so it may have come after this
            // chunk was through; the wire cannot tell, and garbles it.
            out.push_back(Outcome{std::move(c.bytes), c.baud,
                                  "the line's speed changed from " + std::to_string(c.baud) + " to " +
                                      std::to_string(baud) + " during the bytes' " + WireTimeText(c.onLine) +
                                      " on the line"});
        } else if (c.done <= now) {
            out.push_back(Outcome{std::move(c.bytes), c.baud, {}});
        } else {
            // End times never decrease along the queue, so nothing behind this chunk is due
            // either.
            break;
        }
        m_chunks.pop_front();
    }
    return out;
}

std::optional<CWire::Clock::time_point> CWire::NextDue() const
{
    if (m_chunks.empty())
        return std::nullopt;
    return m_chunks.front().done;
}

std::string WireTimeText(std::chrono::steady_clock::duration duration)
{
    const double ms = std::chrono::duration<double, std::milli>(duration).count();
    char text[32];
    if (ms >= 1000)
        std::snprintf(text, sizeof text, "%.1f s", ms / 1000);
    else if (ms >= 10)
        std::snprintf(text, sizeof text, "%.0f ms", ms);
    else
        std::snprintf(text, sizeof text, "%.2f ms", ms);
    return text;
}
