#include "StationInput.h"

#include "StationSignals.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

struct CStationInput::CShared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::string strBuffer;   // read, not yet taken
    bool bEnded = false;
    std::function<void(const std::string&)> control;   // see TakeControlLines
};

namespace {
// A wait looks at the signals this often.
constexpr auto kSlice = std::chrono::milliseconds(20);

// Blocks until bytes come; 0 or less: standard input ended (or cannot be read).
int ReadStandardInput(char* bytes, unsigned size)
{
#ifdef _WIN32
    // The handle, not the C runtime's descriptor 0: a console attached after start-up
    // (StationConsole.h) is only there.
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD got = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !::ReadFile(in, bytes, size, &got, nullptr))
        return -1;
    return static_cast<int>(got);
#else
    for (;;) {
        const ssize_t n = ::read(0, bytes, size);
        if (n >= 0 || errno != EINTR)   // a signal is not the end of input
            return static_cast<int>(n);
    }
#endif
}

// Takes one complete line from `buffer`; the end of input completes the last one.
bool TakeLine(std::string& buffer, bool ended, std::string& line)
{
    const std::size_t end = buffer.find('\n');
    if (end == std::string::npos && (!ended || buffer.empty()))
        return false;
    line = buffer.substr(0, end);
    buffer.erase(0, end == std::string::npos ? buffer.size() : end + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}
// Takes the complete control lines out of `buffer`, without their mark and line end.
std::vector<std::string> TakeControl(std::string& buffer)
{
    std::vector<std::string> taken;
    std::size_t at = 0;
    for (std::size_t end; (end = buffer.find('\n', at)) != std::string::npos;) {
        if (buffer[at] != CStationInput::kControlMark) {
            at = end + 1;
            continue;
        }
        std::string line = buffer.substr(at + 1, end - at - 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        taken.push_back(std::move(line));
        buffer.erase(at, end - at + 1);
    }
    return taken;
}

// What came: answers are kept, control lines handed on (outside the lock).
// Returns false when input ended.
bool Arrived(CStationInput::CShared& shared, const char* bytes, int n)
{
    std::vector<std::string> control;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        if (n <= 0)
            shared.bEnded = true;
        else
            shared.strBuffer.append(bytes, static_cast<std::size_t>(n));
        if (shared.control)
            control = TakeControl(shared.strBuffer);
        for (const std::string& line : control)
            shared.bEnded = shared.bEnded || line == "eof";
        shared.arrived.notify_all();
    }
    if (n <= 0 && shared.control)
        control.emplace_back("closed");
    for (const std::string& line : control)
        shared.control(line);
    return n > 0;
}
}  // namespace

CStationInput::CStationInput() : m_shared(std::make_shared<CShared>()) {}

// The reader blocks in its read until input comes or ends; it holds the shared state,
// so it may outlive this object until the process ends.
CStationInput::~CStationInput() = default;

void CStationInput::StartReader()
{
    if (m_bStarted)
        return;
    m_bStarted = true;
    // The descriptor, not stdio: exit() never waits for a stream this thread holds.
    std::thread([shared = m_shared] {
        for (;;) {
            char bytes[256];
            const int n = ReadStandardInput(bytes, sizeof bytes);
            if (!Arrived(*shared, bytes, n))
                return;
        }
    }).detach();
}

void CStationInput::TakeControlLines(std::function<void(const std::string&)> control)
{
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->control = std::move(control);
    }
    StartReader();
}

CStationInput::Got CStationInput::ReadLine(std::string& line, std::optional<std::chrono::milliseconds> limit)
{
    StartReader();
    const auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    for (;;) {
        if (TakeLine(m_shared->strBuffer, m_shared->bEnded, line))
            return Got::Line;
        if (m_shared->bEnded)
            return Got::Closed;
        if (StationSignalCount() > 0)
            return Got::Interrupted;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return Got::Timeout;
        m_shared->arrived.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kSlice));
    }
}
