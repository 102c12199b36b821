#pragma once

#include "LineObserver.h"
#include "SerialLink.h"

#include <cstdint>
#include <functional>
#include <string>

// A SerialLink that forwards every operation to another link and reports each send
// and each receive that got bytes to a LineObserver. It changes nothing on the line:
// results, bytes and timing are the wrapped link's own.
class CObservedLink : public SerialLink {
public:
    using Clock = std::function<long long()>;   // monotonic ms

    CObservedLink(SerialLink& inner, LineObserver& observer, Clock clock = SteadyMs);

    static long long SteadyMs();

    int LinkOpen(const std::string& opening) override;
    int LinkSend(int count, const char* bytes) override;
    int LinkReceive(int capacity, char* buffer) override;
    int LinkReceiveTimed(int capacity, char* buffer, int gap, int first) override;
    void LinkPrepareReceive() override { m_inner.LinkPrepareReceive(); }
    void LinkClose() override;
    void LinkMarkNextSendSecret() override;
    Failure LinkLastFailure() const override { return m_inner.LinkLastFailure(); }
    int ScanPorts(std::uint8_t table[256]) override { return m_inner.ScanPorts(table); }
    std::string PortDevice(const std::string& portName) const override { return m_inner.PortDevice(portName); }

private:
    void Report(LineChunk::Direction direction, const char* bytes, int count, bool secret);
    void SetLine(std::string port, std::uint32_t baud);

    SerialLink& m_inner;
    LineObserver& m_observer;
    Clock m_clock;
    // The port open now, and its speed; empty when none is.
    std::string m_strPort;
    std::uint32_t m_nBaud = 0;
    bool m_bNextSecret = false;
};
