#include "NativeSerialLink.h"

#include "PortLabel.h"
#include "PortTable.h"
#include "ReplyRules.h"
#include "ScanPorts.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {
// A receive never waits longer than this per step, whatever the caller asks.
constexpr int kMaxWaitMs = 60000;

int ClampWait(int ms)
{
    return std::clamp(ms, 0, kMaxWaitMs);
}

std::string Reason(const COpenResult& r, const std::string& device)
{
    std::string text = r.strSystem.empty() ? std::string("Cannot open the port") : r.strSystem;
    text += ".";
    const std::string advice = CSerialDevice::Advice(device, r);
    switch (r.kind) {
    case EOpenFailure::NotFound:
        return text + "\nThe device does not exist: check that the terminal's cable or "
                      "adapter is plugged in, then refresh the port list.";
    case EOpenFailure::InUse:
        return text + "\nThe port is in use by another program: close that program and try again.";
    case EOpenFailure::StillClosing:
        return text + "\nThe system has not let go of it yet (the adapter stopped taking bytes): try again in a "
                      "few seconds, or unplug and replug the adapter.";
    case EOpenFailure::Denied:
        return text + "\n" + (advice.empty() ? std::string("You may not use this port.") : advice);
    case EOpenFailure::NotSerial:
        return text + "\nThe device is not a serial port.";
    case EOpenFailure::NoHardware:
        return text + "\nThe system keeps this port number for a serial port it does not have: pick the "
                      "terminal's port, then refresh the port list.";
    case EOpenFailure::BadSettings:
        return text + "\nThe port does not accept these line settings.";
    default:
        return advice.empty() ? text : text + "\n" + advice;
    }
}
}  // namespace

CNativeSerialLink::~CNativeSerialLink()
{
    LinkClose();
}

int CNativeSerialLink::WireTimeMs(std::uint64_t bytes, const COpeningSettings& s)
{
    const std::uint64_t bitsPerByte =
        1 + static_cast<std::uint64_t>(s.nDataBits) + (s.cParity == 'N' ? 0 : 1) +
        static_cast<std::uint64_t>(s.nStopBits);
    const std::uint64_t baud = std::max<std::uint32_t>(s.nBaud, 1);
    const std::uint64_t ms = (bytes * bitsPerByte * 1000 + baud - 1) / baud;
    return static_cast<int>(std::min<std::uint64_t>(ms, kMaxWaitMs));
}

int CNativeSerialLink::LinkOpen(const std::string& opening)
{
    // One port at a time: the old one goes, whatever becomes of the new one.
    LinkClose();
    m_failure = {};

    const COpeningParse parse = ParseOpeningString(opening);
    m_failure.port = parse.settings.strPortName;
    if (!parse.Ok()) {
        m_failure.reason = parse.strError;
        return -1;
    }
    const COpeningSettings& s = parse.settings;
    const std::optional<std::string> device = CPortTable::FromEnvironment(m_runEntry).Device(s.nPort);
    if (!device) {
        m_failure.reason = s.strPortName + " is not connected to any device on this computer.";
        return -1;
    }
    m_failure.device = *device;

    const COpenResult r = m_device.Open(*device, s);
    if (!r.Ok()) {
        m_failure.reason = Reason(r, *device);
        return -1;
    }
    m_settings = s;
    m_failure = {};
    // On Windows the device is "\\.\COMn" and says nothing more than the name.
    m_strPortLabel = s.strPortName;
    if (*device != std::string(kDevicePrefix) + s.strPortName)
        m_strPortLabel += " (" + *device + ")";
    return 0;
}

int CNativeSerialLink::LinkSend(int count, const char* bytes)
{
    if (!m_device.IsOpen() || m_bBroken || count < 0 || (count > 0 && !bytes))
        return -1;
    if (count == 0)
        return 0;
    // What is still coming of an earlier reply came before this request: never
    // its reply.
    if (m_bReplyUnended) {
        if (!DropUnendedReply()) {
            MarkBroken();
            return -1;
        }
        m_bRequestInFlood = m_bReplyUnended;
    }
    if (m_device.Write(bytes, count) != count) {
        MarkBroken();
        return -1;
    }
    m_bAsked = true;
    // A blocking write returns once the bytes are in the driver's transmit buffer,
    // so no more than that buffer can still be waiting to leave.
    m_nUndrained = std::min<std::uint64_t>(m_nUndrained + static_cast<std::uint64_t>(count), kMaxTransmitBuffer);
    return count;
}

int CNativeSerialLink::LinkReceive(int capacity, char* buffer)
{
    return LinkReceiveTimed(capacity, buffer, kReceiveGapMs, kReceiveFirstMs);
}

bool CNativeSerialLink::TakeWaitingBytes()
{
    char chunk[1024];
    // Until a read comes back short (the device held no more at that moment), and
    // a bounded number of reads, so that a line faster than this loop cannot keep
    // the receive from returning.
    for (int reads = 0; reads < 64; ++reads) {
        const int n = m_device.Read(chunk, static_cast<int>(sizeof chunk), 0);
        if (n < 0)
            return false;
        m_strBacklog.append(chunk, static_cast<std::size_t>(n));
        // Like an overrun input buffer, the oldest bytes go first, so the newest
        // (a reply to the request just sent) survive a terminal that floods.
        if (m_strBacklog.size() > kMaxBacklog) {
            const std::size_t excess = m_strBacklog.size() - kMaxBacklog;
            m_strDropped.append(m_strBacklog, 0, excess);
            m_strBacklog.erase(0, excess);
        }
        if (n < static_cast<int>(sizeof chunk))
            return true;
    }
    return true;
}

int CNativeSerialLink::LinkReceiveTimed(int capacity, char* buffer, int gap, int first)
{
    if (!m_device.IsOpen() || m_bBroken || capacity <= 0 || !buffer)
        return -1;
    bool failed = !TakeWaitingBytes();
    if (!failed && m_bRequestInFlood) {
        // What comes before the line was quiet cannot be told from the flood.
        if (DropUnendedReply())
            return 0;
        failed = true;
    }
    const std::size_t fromBacklog = std::min<std::size_t>(m_strBacklog.size(), static_cast<std::size_t>(capacity));
    std::copy_n(m_strBacklog.data(), fromBacklog, buffer);
    m_strBacklog.erase(0, fromBacklog);
    int stored = static_cast<int>(fromBacklog);

    int wait = ClampWait(stored > 0 ? gap : first);
    while (!failed && stored < capacity) {
        const int n = m_device.Read(buffer + stored, capacity - stored, wait);
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        stored += n;
        wait = ClampWait(gap);
    }
    // A full buffer: the reply may go on. Its rest is not the next receive's reply.
    const bool asked = m_bAsked;
    if (stored > 0)
        m_bAsked = false;   // the request's reply has begun
    if (!failed && stored == capacity) {
        const EDrop drop = asked ? DropRestOfReply(gap, kMaxDropped, WireTimeMs(kMaxDropped, m_settings) + ClampWait(gap))
                                 : DropRestOfReply(std::min(ClampWait(gap), kUnaskedDropMs), kMaxDropped, kUnaskedDropMs);
        failed = drop == EDrop::Failed;
        m_bReplyUnended = drop == EDrop::Bounded;
    }
    // Bytes that came before the line failed are still handed over; the failure
    // shows on the next call.
    if (failed)
        MarkBroken();
    if (stored == 0 && failed)
        return -1;
    return stored;
}

CNativeSerialLink::EDrop CNativeSerialLink::DropRestOfReply(int gap, std::size_t maxBytes, int boundMs)
{
    // What the receive read ahead is the reply's rest too.
    m_strDropped += m_strBacklog;
    m_strBacklog.clear();
    // A reply ends when the line is quiet for the gap. A terminal that never stops
    // (a stuck sender, noise) would hold the caller here for good, so reading ends
    // after maxBytes or boundMs, whichever comes first: for a reply kMaxDropped
    // bytes or their wire time plus one gap, far more than any reply of the
    // terminal's, and at 115200 bit/s under half a second. A reply that is still
    // coming then is dropped further before the next request (DropUnendedReply).
    using namespace std::chrono;
    const int waitGap = ClampWait(gap);
    const steady_clock::time_point deadline = steady_clock::now() + milliseconds(boundMs);
    std::size_t dropped = 0;
    char chunk[1024];
    while (dropped < maxBytes) {
        const long long left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return EDrop::Bounded;
        const int want = static_cast<int>(std::min<std::size_t>(sizeof chunk, maxBytes - dropped));
        const int wait = static_cast<int>(std::min<long long>(waitGap, left));
        const int n = m_device.Read(chunk, want, wait);
        if (n < 0)
            return EDrop::Failed;
        if (n == 0)
            return wait < waitGap ? EDrop::Bounded : EDrop::Quiet;
        m_strDropped.append(chunk, static_cast<std::size_t>(n));
        dropped += static_cast<std::size_t>(n);
    }
    return EDrop::Bounded;
}

bool CNativeSerialLink::DropUnendedReply()
{
    if (!TakeWaitingBytes())
        return false;
    const EDrop drop = DropRestOfReply(kUnendedQuietMs, kMaxUnendedDropped,
                                       WireTimeMs(kMaxDropped, m_settings) + kUnendedQuietMs);
    m_bReplyUnended = drop == EDrop::Bounded;
    m_bRequestInFlood = m_bRequestInFlood && m_bReplyUnended;
    return drop != EDrop::Failed;
}

std::string CNativeSerialLink::LinkTakeDropped()
{
    return std::exchange(m_strDropped, {});
}

void CNativeSerialLink::LinkPrepareReceive()
{
    // Bytes already received belong to the caller's next receive: nothing to do.
}

void CNativeSerialLink::MarkBroken()
{
    // A failed line is let go at once: nothing written can still leave it, and a
    // hung-up descriptor kept open would only report the hang-up again.
    m_bBroken = true;
    if (m_strLost.empty())
        m_strLost = m_strPortLabel + " " +
                    (m_device.LossReason().empty() ? std::string("failed") : m_device.LossReason());
    m_device.Close();
    m_nUndrained = 0;
    m_strBacklog.clear();
    m_bReplyUnended = m_bRequestInFlood = m_bAsked = false;
}

void CNativeSerialLink::DrainAndClose()
{
    // The bytes just written (the END that takes the terminal out of test mode)
    // are still in the driver's and the UART's transmit buffers: changing the
    // line's settings or closing now would garble them. Wait for them to leave,
    // but never longer than their wire time plus a margin, and close regardless.
    if (m_device.IsOpen() && m_nUndrained > 0)
        (void)m_device.Drain(WireTimeMs(m_nUndrained, m_settings) + kDrainMarginMs);
    m_device.Close();
    m_nUndrained = 0;
}

void CNativeSerialLink::LinkClose()
{
    DrainAndClose();
    m_strBacklog.clear();
    m_strDropped.clear();
    m_bBroken = false;
    m_bReplyUnended = m_bRequestInFlood = m_bAsked = false;
    m_strLost.clear();
}

int CNativeSerialLink::ScanPorts(std::uint8_t table[256])
{
    return ::ScanPorts(CPortTable::FromEnvironment(m_runEntry), table);
}

std::string CNativeSerialLink::PortDevice(const std::string& portName) const
{
    const std::optional<int> n = CPortTable::PortNumber(portName);
    return n ? PortLabel(CPortTable::FromEnvironment(m_runEntry), *n) : std::string();
}
