#include "QtSerialLink.h"

#include "PortTable.h"
#include "ScanPorts.h"

#include <QDeadlineTimer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// A receive never waits longer than this per step, whatever the caller asks:
// a negative wait would mean "forever" to Qt.
constexpr int kMaxWaitMs = 60000;

// Received bytes kept for the next receive. The tool reads 64 bytes a call; a
// terminal that sends faster than that would otherwise grow the backlog without end.
// Like an overrun input buffer, the oldest bytes go first, so the newest (a reply to
// the request just sent) survive.
constexpr qint64 kMaxBacklog = 4096;

int ClampWait(int ms)
{
    return std::clamp(ms, 0, kMaxWaitMs);
}

QSerialPort::Parity ToParity(char c)
{
    switch (c) {
    case 'E': return QSerialPort::EvenParity;
    case 'O': return QSerialPort::OddParity;
    default: return QSerialPort::NoParity;
    }
}

#ifdef Q_OS_UNIX
// The group that owns the device ("dialout" on most systems), or empty.
std::string OwningGroup(const std::string& device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return {};
    const group* g = ::getgrgid(st.st_gid);
    return g && g->gr_name ? std::string(g->gr_name) : std::string();
}
#endif
}  // namespace

CQtSerialLink::~CQtSerialLink()
{
    LinkClose();
}

int CQtSerialLink::LinkOpen(const std::string& opening)
{
    // One port at a time: the old one goes, whatever becomes of the new one.
    LinkClose();
    m_failure = {};

    const OpeningParse parse = ParseOpeningString(opening);
    m_failure.port = parse.settings.strPortName;
    if (!parse.Ok()) {
        m_failure.reason = parse.strError;
        return -1;
    }
    const OpeningSettings& s = parse.settings;
    const std::optional<std::string> device = CPortTable::FromEnvironment().Device(s.nPort);
    if (!device) {
        m_failure.reason = s.strPortName + " is not connected to any device on this computer.";
        return -1;
    }
    m_failure.device = *device;

    m_port.setPortName(QString::fromLocal8Bit(device->c_str()));
    // Set before opening, so that the port starts with these settings.
    m_port.setBaudRate(static_cast<qint32>(s.nBaud));
    m_port.setParity(ToParity(s.cParity));
    m_port.setDataBits(static_cast<QSerialPort::DataBits>(s.nDataBits));
    m_port.setStopBits(s.nStopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_failure.reason = OpenFailureReason(*device);
        if (m_port.isOpen())
            m_port.close();
        m_port.clearError();
        return -1;
    }
    m_nBaud = s.nBaud;
    m_bBroken = false;
    m_failure = {};
    return 0;
}

std::string CQtSerialLink::OpenFailureReason(const std::string& device) const
{
#ifndef Q_OS_UNIX
    (void)device;
#endif
    const std::string system = m_port.errorString().toStdString();
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return system + ".\nThe device does not exist: check that the terminal's cable or "
                        "adapter is plugged in, then refresh the port list.";
    case QSerialPort::PermissionError: {
#ifdef Q_OS_UNIX
        // Qt reports both "not allowed" and "in use" as a permission error.
        if (::access(device.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
            const std::string group = OwningGroup(device);
            return system + ".\nYou may not use this port: your user must belong to the group " +
                   (group.empty() ? std::string("that owns ") + device
                                  : "\"" + group + "\" that owns " + device) +
                   ", then log out and in again.";
        }
#endif
        return system + ".\nThe port is in use by another program: close that program and try again.";
    }
    case QSerialPort::UnsupportedOperationError:
        return system + ".\nThe port does not accept these line settings, or it is not a serial port.";
    default:
        return system + ".";
    }
}

int CQtSerialLink::LinkSend(int count, const char* bytes)
{
    if (!m_port.isOpen() || m_bBroken || count < 0 || (count > 0 && !bytes))
        return -1;
    if (count == 0)
        return 0;
    if (LineGone() || m_port.write(bytes, count) != count) {
        m_bBroken = true;
        ReleaseBrokenPort();
        return -1;
    }
    // Generous: twice the time the bytes take on the line at this baud rate, plus 2 s.
    const qint64 lineMs = static_cast<qint64>(count) * 20 * 1000 / std::max<std::uint32_t>(m_nBaud, 1);
    const QDeadlineTimer deadline(2000 + lineMs);
    while (m_port.bytesToWrite() > 0) {
        if (!m_port.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            if (m_port.error() != QSerialPort::TimeoutError) {
                m_bBroken = true;
                ReleaseBrokenPort();
            }
            m_port.clearError();
            return -1;
        }
    }
    return count;
}

int CQtSerialLink::LinkReceive(int capacity, char* buffer)
{
    return LinkReceiveTimed(capacity, buffer, kReceiveGapMs, kReceiveFirstMs);
}

int CQtSerialLink::LinkReceiveTimed(int capacity, char* buffer, int gap, int first)
{
    if (!m_port.isOpen() || m_bBroken || capacity <= 0 || !buffer)
        return -1;
    if (const qint64 excess = m_port.bytesAvailable() - kMaxBacklog; excess > 0)
        m_port.skip(excess);
    int stored = 0;
    int wait = ClampWait(first);
    while (stored < capacity) {
        if (m_port.bytesAvailable() == 0 && !WaitForBytes(wait))
            break;
        const qint64 n = m_port.read(buffer + stored, capacity - stored);
        if (n < 0) {
            m_bBroken = true;
            break;
        }
        stored += static_cast<int>(n);
        wait = ClampWait(gap);
    }
    // Bytes that came before the line failed are still handed over; the failure
    // shows on the next call.
    if (m_bBroken)
        ReleaseBrokenPort();
    if (stored == 0 && m_bBroken)
        return -1;
    return stored;
}

bool CQtSerialLink::WaitForBytes(int ms)
{
    // Checked first. Qt reports a hung-up tty itself (its read gets nothing and it
    // sets a read error), but a descriptor that shows only a hang-up or error, with
    // nothing to read, would make its wait wake again and again until the time is up.
    if (LineGone()) {
        m_bBroken = true;
        return false;
    }
    if (m_port.waitForReadyRead(ms) && m_port.bytesAvailable() > 0)
        return true;
    const QSerialPort::SerialPortError error = m_port.error();
    m_port.clearError();
    if ((error != QSerialPort::NoError && error != QSerialPort::TimeoutError) || LineGone())
        m_bBroken = true;
    return false;
}

bool CQtSerialLink::LineGone() const
{
#ifdef Q_OS_UNIX
    // A device that went away (a pty whose other side closed, an unplugged
    // adapter) shows as a hang-up or error on the descriptor.
    pollfd p{};
    p.fd = static_cast<int>(m_port.handle());
    p.events = POLLIN;
    if (::poll(&p, 1, 0) < 0)
        return errno != EINTR;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return false;
#endif
}

void CQtSerialLink::ReleaseBrokenPort()
{
    // A hung-up descriptor stays readable for ever: left open, Qt's read notifier
    // would wake the window's event loop without pause while the poll goes on.
    // m_bBroken keeps every call failing until the next LinkOpen or LinkClose.
    if (m_port.isOpen())
        m_port.close();
    m_port.clearError();
}

void CQtSerialLink::LinkPrepareReceive()
{
    // Bytes already received belong to the caller's next receive: nothing to do.
}

void CQtSerialLink::LinkClose()
{
    if (m_port.isOpen())
        m_port.close();
    m_port.clearError();
    m_bBroken = false;
}

int CQtSerialLink::ScanPorts(std::uint8_t table[256])
{
    return ::ScanPorts(CPortTable::FromEnvironment(), table);
}

std::string CQtSerialLink::PortDevice(const std::string& portName) const
{
    const std::optional<int> n = CPortTable::PortNumber(portName);
    if (!n)
        return {};
    return CPortTable::FromEnvironment().Device(*n).value_or(std::string());
}
