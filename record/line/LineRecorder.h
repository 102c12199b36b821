#pragma once

#include "LineObserver.h"
#include "LineRow.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Turns the line's chunks and the window's results into rows, in the order they
// happen, and hands each row to every sink (the monitor's table, the log on disk).
class CLineRecorder : public LineObserver {
public:
    using Clock = std::function<long long()>;   // ms
    using Sink = std::function<void(const CLineRow&)>;

    // monotonic: the clock of the chunks' times (CObservedLink's); wall: the system clock.
    explicit CLineRecorder(Clock monotonic = nullptr, Clock wall = WallNowMs);

    void AddSink(Sink sink) { m_vecSinks.push_back(std::move(sink)); }
    // Told the reason of each line lost, after its row went to the sinks.
    void AddLossSink(std::function<void(const std::string& reason)> sink)
    {
        m_vecLossSinks.push_back(std::move(sink));
    }

    void OnLineChunk(const CLineChunk& chunk) override;
    void OnLineState(const std::string& port, std::uint32_t baud) override;
    // A note row with the reason ("COM33 (/dev/ttyUSB0) was disconnected").
    void OnLineLost(const CLineLoss& loss) override;
    // A result label now shows `bytes`. The row takes the port and speed of the line
    // open now: a result shown after the line failed (a card timeout) belongs to that
    // line, not to the last bytes that went, which may have gone at another speed.
    void OnResult(const std::string& what, const std::string& bytes);

private:
    void Deliver(const CLineRow& row);

    Clock m_monotonic;
    Clock m_wall;
    std::vector<Sink> m_vecSinks;
    std::vector<std::function<void(const std::string&)>> m_vecLossSinks;
    std::string m_strPort;   // the line open now (OnLineState)
    std::uint32_t m_nBaud = 0;
};
