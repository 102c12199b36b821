#pragma once

#include "SerialLink.h"

#include <cstdint>
#include <string>

// The base of a SerialLink that wraps another: every call goes on to the wrapped
// link unchanged. A wrapper overrides only the calls it has something to add to.
class CForwardingLink : public SerialLink {
public:
    explicit CForwardingLink(SerialLink& inner) : m_inner(inner) {}

    int LinkOpen(const std::string& opening) override { return m_inner.LinkOpen(opening); }
    int LinkSend(int count, const char* bytes) override { return m_inner.LinkSend(count, bytes); }
    int LinkReceive(int capacity, char* buffer) override { return m_inner.LinkReceive(capacity, buffer); }
    int LinkReceiveTimed(int capacity, char* buffer, int gap, int first) override
    {
        return m_inner.LinkReceiveTimed(capacity, buffer, gap, first);
    }
    void LinkPrepareReceive() override { m_inner.LinkPrepareReceive(); }
    void LinkClose() override { m_inner.LinkClose(); }
    void LinkMarkNextSendSecret() override { m_inner.LinkMarkNextSendSecret(); }
    std::string LinkTakeDropped() override { return m_inner.LinkTakeDropped(); }
    Failure LinkLastFailure() const override { return m_inner.LinkLastFailure(); }
    std::string LinkLostReason() const override { return m_inner.LinkLostReason(); }
    int ScanPorts(std::uint8_t table[256]) override { return m_inner.ScanPorts(table); }
    std::string PortDevice(const std::string& portName) const override { return m_inner.PortDevice(portName); }

protected:
    SerialLink& Inner() const { return m_inner; }

private:
    SerialLink& m_inner;
};
