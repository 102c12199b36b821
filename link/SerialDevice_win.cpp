// CSerialDevice on the Win32 communications API.
#include "SerialDevice.h"

#include "PathText.h"
#include "ReplyRules.h"
#include "ScanPorts.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

HANDLE Handle(void* h)
{
    return static_cast<HANDLE>(h);
}

// The system's text for an error code, in the system's 8-bit code page like every
// other text the window shows, without the trailing full stop and line break.
std::string SystemText(DWORD code)
{
    char* text = nullptr;
    const DWORD n = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = n && text ? std::string(text, n) : "Error " + std::to_string(code);
    ::LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' ||
                               result.back() == '.'))
        result.pop_back();
    return result;
}

COpenResult Failed(EOpenFailure kind, DWORD code)
{
    return {kind, static_cast<int>(code), SystemText(code)};
}

EOpenFailure CreateFileFailure(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return EOpenFailure::NotFound;
    // A COM port that another program holds answers "access denied" (the serial
    // driver allows one open at a time), or a sharing violation.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EOpenFailure::InUse;
    default:
        return EOpenFailure::Other;
    }
}

BYTE Parity(char parity)
{
    switch (parity) {
    case 'E':
        return EVENPARITY;
    case 'O':
        return ODDPARITY;
    default:
        return NOPARITY;
    }
}

// Read timeouts (the write ones set at open stay as they are).
bool SetReadTimeouts(HANDLE h, DWORD interval, DWORD constant)
{
    COMMTIMEOUTS t{};
    if (!::GetCommTimeouts(h, &t))
        return false;
    if (t.ReadIntervalTimeout == interval && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == constant)
        return true;
    t.ReadIntervalTimeout = interval;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = constant;
    return ::SetCommTimeouts(h, &t) != 0;
}

// Whatever has arrived, at most max bytes, without waiting: interval MAXDWORD
// with both totals 0 returns at once in every case. Bytes read, or -1.
int ReadWaiting(HANDLE h, char* buffer, int max)
{
    DWORD got = 0;
    if (!SetReadTimeouts(h, MAXDWORD, 0) || !::ReadFile(h, buffer, static_cast<DWORD>(max), &got, nullptr))
        return -1;
    return static_cast<int>(got);
}

// Whether the device is still there after a read that got nothing: some drivers
// report a removed device only here, with reads that keep succeeding empty.
bool StillThere(HANDLE h)
{
    DWORD errors = 0;
    COMSTAT status{};
    return ::ClearCommError(h, &errors, &status) != 0;
}

// Why a call on an open port failed, after the port's name: an adapter that was
// unplugged has left the system's list of COM names (drivers answer its handle with
// various codes: device removed, not connected, bad command, access denied).
std::string LossFor(DWORD code, const std::string& device)
{
    if (code == ERROR_DEVICE_REMOVED || code == ERROR_DEVICE_NOT_CONNECTED)
        return "was disconnected";
    const std::string name(WithoutDevicePrefix(device));
    if (SystemComListed(name) == EComListed::NotListed)
        return "was disconnected";
    return "failed: " + SystemText(code);
}

// The longest single wait for a first byte; see CSerialDevice::Read.
constexpr ULONGLONG kWaitSliceMs = 100;

// A write returns once the driver has taken the bytes; on a wedged adapter that
// could be never. Bounded by the bytes' time on the line (rounded up to whole
// milliseconds per byte, so generous) plus a margin.
constexpr DWORD kWriteMarginMs = 1000;

DWORD WriteMsPerByte(const COpeningSettings& s)
{
    const DWORD bits = 1 + static_cast<DWORD>(s.nDataBits) + (s.cParity == 'N' ? 0 : 1) +
                       static_cast<DWORD>(s.nStopBits);
    const DWORD baud = std::max<DWORD>(s.nBaud, 1);
    return (bits * 1000 + baud - 1) / baud;
}

// Raw bytes both ways: no parity replacement, no NUL stripping, no XON/XOFF,
// no CTS/DSR handshake; DTR and RTS are raised as steady levels while the port
// is open (many terminals and adapters want them up; the driver drops them at
// the close), never used for flow control. fAbortOnError off, so a framing or
// parity error does not stall every later read and write. The XON/XOFF
// characters and limits are set although unused: some drivers report both
// characters as 0, and SetCommState refuses equal ones ("invalid parameter").
void SetRawLine(DCB& dcb, const COpeningSettings& settings)
{
    dcb.BaudRate = settings.nBaud;
    dcb.ByteSize = static_cast<BYTE>(settings.nDataBits);
    dcb.Parity = Parity(settings.cParity);
    dcb.StopBits = settings.nStopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.cParity == 'N' ? FALSE : TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    // Well inside any driver's input buffer (they refuse limits beyond it).
    dcb.XonLim = 256;
    dcb.XoffLim = 256;
}

}  // namespace

CSerialDevice::~CSerialDevice()
{
    Close();
}

bool CSerialDevice::IsOpen() const
{
    return m_hPort != nullptr;
}

COpenResult CSerialDevice::Open(const std::string& device, const COpeningSettings& settings)
{
    Close();
    m_strLoss.clear();
    // No sharing: the port is this program's until it closes it.
    // A port folder's entry may have any name: the device is UTF-8 text.
    const HANDLE h = ::CreateFileW(PathFromText(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        return Failed(CreateFileFailure(code), code);
    }
    const auto fail = [h](EOpenFailure kind) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(h);
        return Failed(kind, code);
    };

    // A file, a pipe or a printer opens too; only a communications device has a DCB.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) {
        const DWORD code = ::GetLastError();
        const bool notSerial = code == ERROR_INVALID_FUNCTION || code == ERROR_INVALID_HANDLE ||
                               code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED;
        ::SetLastError(code);
        return fail(notSerial ? EOpenFailure::NotSerial : EOpenFailure::Other);
    }

    SetRawLine(dcb, settings);
    if (!::SetCommState(h, &dcb)) {
        const DWORD code = ::GetLastError();
        const bool refused = code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FUNCTION;
        ::SetLastError(code);
        return fail(refused ? EOpenFailure::BadSettings : EOpenFailure::Other);
    }

    // The next program may rely on the timeouts it finds: they are put back at the
    // close (the line settings stay as set, as on Linux).
    COMMTIMEOUTS found{};
    const bool kept = ::GetCommTimeouts(h, &found) != 0;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutMultiplier = WriteMsPerByte(settings);
    timeouts.WriteTotalTimeoutConstant = kWriteMarginMs;
    if (!::SetCommTimeouts(h, &timeouts))
        return fail(EOpenFailure::Other);
    // Whatever a previous user of the port left behind is not ours.
    ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);

    m_hPort = h;
    m_strDevice = device;
    m_strLoss.clear();
    static_assert(sizeof m_aTimeouts == sizeof found, "COMMTIMEOUTS is five DWORDs");
    std::memcpy(m_aTimeouts, &found, sizeof found);
    m_bTimeoutsKept = kept;
    return {};
}

int CSerialDevice::Read(char* buffer, int max, int waitMs)
{
    if (!IsOpen() || !buffer || max <= 0)
        return -1;
    const HANDLE h = Handle(m_hPort);
    const auto lost = [this] { return Lost(LossFor(::GetLastError(), m_strDevice)); };
    int got = ReadWaiting(h, buffer, max);
    if (got < 0)
        return lost();
    if (got != 0)
        return got;
    // The wait for the first byte is a one-byte read with a plain total timeout:
    // it ends when that byte comes, and the bytes that came with it are taken
    // without waiting. (The documented shortcut, interval and multiplier at
    // MAXDWORD with the wait as constant, waits the whole constant under Wine,
    // which merges replies sent far apart.) The wait goes in slices, with a look
    // at the device between them: a read on a line that hung up may only end with
    // its timeout.
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(waitMs, 0));
    for (ULONGLONG now = ::GetTickCount64(); now < deadline; now = ::GetTickCount64()) {
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kWaitSliceMs));
        DWORD first = 0;
        if (!SetReadTimeouts(h, 0, slice) || !::ReadFile(h, buffer, 1, &first, nullptr))
            return lost();
        if (first > 0) {
            const int more = max > 1 ? ReadWaiting(h, buffer + 1, max - 1) : 0;
            // A failure right after the byte shows on the next read.
            return 1 + std::max(more, 0);
        }
        if (!StillThere(h))
            return lost();
    }
    return StillThere(h) ? 0 : lost();
}

int CSerialDevice::Write(const char* bytes, int count)
{
    if (!IsOpen() || count < 0 || (count > 0 && !bytes))
        return -1;
    if (count == 0)
        return 0;
    DWORD written = 0;
    if (!::WriteFile(Handle(m_hPort), bytes, static_cast<DWORD>(count), &written, nullptr))
        return Lost(LossFor(::GetLastError(), m_strDevice));
    // Fewer bytes: the write timed out on a wedged line.
    return written == static_cast<DWORD>(count) ? count : Lost("stopped taking bytes");
}

bool CSerialDevice::Drain(int waitMs)
{
    if (!IsOpen())
        return false;
    // The driver's output queue is watched until it is empty or the time is up.
    // No FlushFileBuffers: it waits without any bound (for ever on a wedged
    // adapter, or one whose driver buffers internally), and after a synchronous
    // WriteFile it adds nothing on the standard driver.
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(waitMs, 0));
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(Handle(m_hPort), &errors, &status))
            return false;
        if (status.cbOutQue == 0)
            break;
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline)
            return false;
        ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 10)));
    }
    return true;
}

void CSerialDevice::Close()
{
    if (!IsOpen())
        return;
    const HANDLE h = Handle(m_hPort);
    // Whatever is still queued (a drain that gave up, a failed line) is dropped, as
    // on Linux, rather than left to the driver to send after the program let go.
    DWORD errors = 0;
    COMSTAT status{};
    if (!m_strLoss.empty() || !::ClearCommError(h, &errors, &status) || status.cbOutQue > 0)
        ::PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
    if (m_bTimeoutsKept) {
        COMMTIMEOUTS found{};
        std::memcpy(&found, m_aTimeouts, sizeof found);
        ::SetCommTimeouts(h, &found);
    }
    ::CloseHandle(h);
    m_hPort = nullptr;
    m_bTimeoutsKept = false;
}

int CSerialDevice::Lost(std::string reason)
{
    if (m_strLoss.empty())
        m_strLoss = std::move(reason);
    return -1;
}

std::string CSerialDevice::Advice(const std::string&, const COpenResult&)
{
    // The message for each kind of failure says all there is to say on Windows.
    return {};
}
