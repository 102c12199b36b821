#pragma once

#include "OpeningString.h"
#include "SerialLink.h"

#include <QSerialPort>

// The serial link over Qt SerialPort, used blocking on the caller's thread:
// every wait blocks in the operating system until bytes come or time runs out.
// The port table is read from the environment at each LinkOpen.
class CQtSerialLink : public SerialLink {
public:
    CQtSerialLink() = default;
    ~CQtSerialLink() override;
    CQtSerialLink(const CQtSerialLink&) = delete;
    CQtSerialLink& operator=(const CQtSerialLink&) = delete;

    static constexpr int kReceiveGapMs = 50;
    static constexpr int kReceiveFirstMs = 500;

    int LinkOpen(const std::string& opening) override;
    int LinkSend(int count, const char* bytes) override;
    int LinkReceive(int capacity, char* buffer) override;
    int LinkReceiveTimed(int capacity, char* buffer, int gap, int first) override;
    void LinkPrepareReceive() override;
    void LinkClose() override;
    Failure LinkLastFailure() const override { return m_failure; }

    int ScanPorts(std::uint8_t table[256]) override;
    std::string PortDevice(const std::string& portName) const override;

private:
    // Waits up to `ms` for bytes in the port's buffer. False on timeout or when
    // the line failed (then m_bBroken is set).
    bool WaitForBytes(int ms);
    // A hang-up or error the port has not reported yet (the device went away).
    bool LineGone() const;
    // Closes the descriptor of a failed line, keeping m_bBroken set.
    void ReleaseBrokenPort();
    std::string OpenFailureReason(const std::string& device) const;

    QSerialPort m_port;
    std::uint32_t m_nBaud = 0;
    // Set once the line failed; every later send and receive fails at once until
    // the port is closed or reopened.
    bool m_bBroken = false;
    Failure m_failure;
};
