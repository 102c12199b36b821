#pragma once

#include "SerialLink.h"

#include <cstdint>
#include <string>

// A SerialLink that forwards every operation to another link and counts the line's
// faults: sends that did not put all their bytes on the line (no port open, write
// error, hang-up) and receives that failed. A unit step that saw one is ERROR. It
// changes nothing on the line.
class CLinkFaultWatch : public SerialLink {
public:
    explicit CLinkFaultWatch(SerialLink& inner) : m_inner(inner) {}

    // Faults since construction; compare before and after a step.
    long long Faults() const { return m_nFaults; }

    int LinkOpen(const std::string& opening) override { return m_inner.LinkOpen(opening); }
    int LinkSend(int count, const char* bytes) override;
    int LinkReceive(int capacity, char* buffer) override;
    int LinkReceiveTimed(int capacity, char* buffer, int gap, int first) override;
    void LinkPrepareReceive() override { m_inner.LinkPrepareReceive(); }
    void LinkClose() override { m_inner.LinkClose(); }
    void LinkMarkNextSendSecret() override { m_inner.LinkMarkNextSendSecret(); }
    std::string LinkTakeDropped() override { return m_inner.LinkTakeDropped(); }
    Failure LinkLastFailure() const override { return m_inner.LinkLastFailure(); }
    std::string LinkLostReason() const override { return m_inner.LinkLostReason(); }
    int ScanPorts(std::uint8_t table[256]) override { return m_inner.ScanPorts(table); }
    std::string PortDevice(const std::string& portName) const override { return m_inner.PortDevice(portName); }

private:
    SerialLink& m_inner;
    long long m_nFaults = 0;
};
