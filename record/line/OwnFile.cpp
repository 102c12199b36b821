/*
 * Polls the system's one-shot TryLock until it gets the file's lock, and wraps each append in it:
 * Append takes the lock, lets AppendLocked write the row, then unlocks. Paths whose wait ran out
 * are kept for the whole program behind a mutex, so a stuck holder costs the long wait once and
 * not on each row. Hold runs the same loop but neither reads nor changes that set.
 */
#include "OwnFile.h"

// The parts of the log folder's files that are the same on every system; the rest is
// in OwnFile_unix.cpp and OwnFile_win.cpp.

#include "PathText.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {
// How often a held lock is tried again.
constexpr std::chrono::milliseconds kLockRetry(10);

// The files whose lock wait ran out in this program, until their lock is taken again.
std::mutex g_mtxWaitedOut;
std::set<std::filesystem::path> g_setWaitedOut;
std::atomic<bool (*)()> g_stopWaiting{nullptr};

bool WaitedOut(const std::filesystem::path& file)
{
    const std::lock_guard lock(g_mtxWaitedOut);
    return g_setWaitedOut.count(file) > 0;
}

void SetWaitedOut(const std::filesystem::path& file, bool waitedOut)
{
    const std::lock_guard lock(g_mtxWaitedOut);
    if (waitedOut)
        g_setWaitedOut.insert(file);
    else
        g_setWaitedOut.erase(file);
}
}  // namespace

void COwnFile::SetStopWaiting(bool (*stop)())
{
    g_stopWaiting = stop;
}

bool COwnFile::Append(const std::function<std::string(const CEnd&)>& make, std::string& error)
{
    if (!IsOpen()) {
        error = "not open";
        return false;
    }
    if (!Lock(error))
        return false;
    const bool written = AppendLocked(make, error);
    Unlock();
    return written;
}

bool COwnFile::Lock(std::string& error)
{
    // A zero wait still makes one try, because WaitForLock tries before it looks at the clock. One
    // success takes the path out of the set and brings the 2000 ms wait back.
    const bool waitedOut = WaitedOut(m_path);
    switch (WaitForLock(waitedOut ? std::chrono::milliseconds::zero() : kLockWait, error)) {
    case ELock::Taken:
        if (waitedOut)
            SetWaitedOut(m_path, false);
        return true;
    case ELock::Held:
        SetWaitedOut(m_path, true);
        error = "another program holds it locked";
        return false;
    case ELock::Failed: break;
    }
    return false;
}

COwnFile::ELock COwnFile::Hold(std::chrono::milliseconds wait, std::string& error)
{
    if (!IsOpen()) {
        error = "not open";
        return ELock::Failed;
    }
    return WaitForLock(wait, error);
}

COwnFile::ELock COwnFile::WaitForLock(std::chrono::milliseconds wait, std::string& error)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        if (const ELock lock = TryLock(error); lock != ELock::Held)
            return lock;
        bool (*const stop)() = g_stopWaiting.load();
        // A stop gives Held just like a timeout, so Lock marks the file as waited out then too.
        // With 10 ms between tries, a 2000 ms wait makes about 200 of them.
        if (Clock::now() >= deadline || (stop && stop()))
            return ELock::Held;
        std::this_thread::sleep_for(kLockRetry);
    }
}

COwnFile::~COwnFile()
{
    Close();
}

std::filesystem::path COwnFile::NumberedName(const std::filesystem::path& folder, const std::string& stem,
                                             const std::string& ext, int n)
{
    // For stem "day" and ext ".csv", n = 1 gives "day.csv" and n = 2 gives "day-2.csv".
    return folder / PathFromText(stem + (n == 1 ? std::string() : '-' + std::to_string(n)) + ext);
}
