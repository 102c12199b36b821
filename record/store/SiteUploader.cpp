/*
 * Runs upload passes on one detached worker thread and lets other threads ask for them, wait for
 * them and read their counts. Requests and results meet in a state block that the object and the
 * thread own jointly, so the thread can go on after the object is destroyed. A request raises a
 * counter, the worker runs a pass, then records how far it has caught up and wakes the waiters.
 */
#include "SiteUploader.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

// A pass is due while `nAsked` exceeds `nDone`. Except for `onPass`, the fields are read and
// written under `mutex`.
struct CSiteUploader::CState {
    std::mutex mutex;
    std::condition_variable changed;
    long long nAsked = 0, nDone = 0;
    long long nSentBefore = 0, nSentNow = 0;   // by the passes ended, by the one running
    long long nTakenBefore = 0, nTakenNow = 0;
    bool bStop = false, bExited = false;
    CUploadCount last;
    std::string strReported;
    // Called without `mutex`, under its own: the owner clears it as it goes.
    std::mutex passMutex;
    std::function<void(const CUploadCount&)> onPass;
};

std::string SiteUploadObstacle(const CSiteSetting& site, bool bStoreOn)
{
    if (!site.strError.empty())
        return site.strError + "; the units stay in the bench's store";
    if (!bStoreOn)
        return std::string(kSiteDbSetting) + " is set, but the log folder is off: no unit is stored, none is uploaded";
    return {};
}

CSiteUploader::CSiteUploader(std::filesystem::path localStore, CSiteSetting site,
                             std::function<void(const std::string&)> report, int lockWaitMs)
    : m_pState(std::make_shared<CState>())
{
    // The thread owns a share of the state: it may outlive this object. It starts
    // with the first pass asked for: until then nothing runs, nothing is opened.
    m_fnWorker = [state = m_pState, localStore = std::move(localStore), site = std::move(site),
                 report = std::move(report), lockWaitMs] {
        {
            // The inner scope destroys `upload` before `bExited` is set, so the destructor's wait
            // covers that teardown too. `lock` goes first, leaving the mutex free meanwhile.
            CSiteUpload upload(localStore, site);
            upload.SetLockWait(lockWaitMs);
            std::unique_lock lock(state->mutex);
            for (;;) {
                state->changed.wait(lock, [&] { return state->bStop || state->nAsked > state->nDone; });
                if (state->bStop)
                    break;
                // Taken before the pass, so requests merge but none is lost: with 3 asked and 1
                // done, one pass settles both, and a Kick during it makes 4 against 3, hence
                // another pass.
                const long long asked = state->nAsked;
                lock.unlock();
                // The mutex must be free here, because the callback locks it itself.
                const CUploadCount count = upload.Run([&state](const CUploadCount& now) {
                    std::lock_guard stopLock(state->mutex);
                    state->nSentNow = now.nSent;
                    state->nTakenNow = now.nTaken;
                    return state->bStop;
                });
                lock.lock();
                // Both steps share one lock hold, so Progress() neither dips nor counts twice: 40
                // before and 10 now become 50 and 0.
                state->nSentBefore += count.nSent;
                state->nSentNow = 0;
                state->nTakenBefore += count.nTaken;
                state->nTakenNow = 0;
                state->last = count;
                state->nDone = asked;
                const std::string problem = count.strError;
                const bool bNew = !problem.empty() && problem != state->strReported;
                // A pass without a problem clears this, so the same problem is reported again if
                // it returns later.
                state->strReported = problem;
                state->changed.notify_all();
                lock.unlock();
                if (bNew && report)
                    report(problem);
                {
                    // Held throughout the call, so `onPass` must not call OnPass() or destroy the
                    // uploader. WaitIdle() may already have returned by now.
                    std::lock_guard passLock(state->passMutex);
                    if (state->onPass)
                        state->onPass(count);
                }
                lock.lock();
            }
        }
        std::lock_guard lock(state->mutex);
        state->bExited = true;
        state->changed.notify_all();
    };
}

CSiteUploader::~CSiteUploader()
{
    {
        // Waits for a running callback to finish; afterwards none starts.
        std::lock_guard passLock(m_pState->passMutex);
        m_pState->onPass = nullptr;
    }
    std::unique_lock lock(m_pState->mutex);
    m_pState->bStop = true;
    m_pState->changed.notify_all();
    // A pass a hung server may hold is left to the process's exit; an idle worker
    // closes its connections and ends.
    if (m_fnWorker || m_pState->nAsked > m_pState->nDone)
        return;
    m_pState->changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_pState->bExited; });
}

void CSiteUploader::Kick()
{
    std::lock_guard lock(m_pState->mutex);
    ++m_pState->nAsked;
    m_pState->changed.notify_all();
    // The exchange empties `m_fnWorker`, so later calls only wake the existing thread.
    if (m_fnWorker)
        std::thread(std::exchange(m_fnWorker, nullptr)).detach();
}

void CSiteUploader::OnPass(std::function<void(const CUploadCount&)> done)
{
    std::lock_guard lock(m_pState->passMutex);
    m_pState->onPass = std::move(done);
}

bool CSiteUploader::WaitIdle(int ms)
{
    std::unique_lock lock(m_pState->mutex);
    // Later requests don't prolong the wait; with nothing asked, 0 >= 0 returns true at once.
    const long long asked = m_pState->nAsked;
    return m_pState->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                      [this, asked] { return m_pState->nDone >= asked || m_pState->bExited; });
}

CUploadCount CSiteUploader::Last() const
{
    std::lock_guard lock(m_pState->mutex);
    return m_pState->last;
}

long long CSiteUploader::Progress() const
{
    std::lock_guard lock(m_pState->mutex);
    return m_pState->nSentBefore + m_pState->nSentNow;
}

long long CSiteUploader::Taken() const
{
    std::lock_guard lock(m_pState->mutex);
    return m_pState->nTakenBefore + m_pState->nTakenNow;
}
