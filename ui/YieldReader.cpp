/*
 * Runs a loader on one background thread, started by the first Read and joined in the destructor.
 * Read stores a numbered request under the mutex, ReadLoop loads the newest one, and the report is
 * posted back to OnRead on this object's thread. The number is compared both before posting and on
 * arrival.
 */
#include "YieldReader.h"

#include <exception>

CYieldReader::CYieldReader(Loader loader, QObject* parent) : QObject(parent), m_shared(std::make_shared<CShared>())
{
    m_shared->fnLoad = std::move(loader);
    m_shared->pReader = this;
}

CYieldReader::~CYieldReader()
{
    {
        const std::lock_guard<std::mutex> lock(m_shared->mtx);
        m_shared->pReader = nullptr;
        m_shared->bStop = true;
    }
    m_shared->cv.notify_all();
    // Not joinable if Read was never called.
    if (m_thrRead.joinable())
        m_thrRead.join();
}

void CYieldReader::Read(const CYieldFilter& filter, std::vector<CYieldRequest> requests)
{
    {
        const std::lock_guard<std::mutex> lock(m_shared->mtx);
        ++m_shared->nWanted;
        m_shared->filter = filter;
        m_shared->requests = std::move(requests);
    }
    m_shared->cv.notify_all();
    if (!m_thrRead.joinable())
        m_thrRead = std::thread(&CYieldReader::ReadLoop, m_shared);
    m_bReading = true;
}

void CYieldReader::ReadLoop(std::shared_ptr<CShared> shared)
{
    std::unique_lock<std::mutex> lock(shared->mtx);
    for (;;) {
        // Comparing numbers also catches a request made during a load, when nobody was waiting for
        // the notify.
        shared->cv.wait(lock, [&] { return shared->bStop || shared->nTaken != shared->nWanted; });
        if (shared->bStop)
            return;
        // Only the newest request is read: those it superseded are skipped.
        const unsigned long long request = shared->nWanted;
        const CYieldFilter filter = shared->filter;
        const std::vector<CYieldRequest> requests = shared->requests;
        shared->nTaken = request;
        // Unlocked while loading, so Read never waits for a slow loader.
        lock.unlock();
        CYieldReport report;
        try {
            report = shared->fnLoad(filter, requests);
        } catch (const std::exception& e) {
            // A failure is an answer too: an otherwise empty report carries the message.
            report = {};
            report.strError = e.what();
        }
        lock.lock();
        // Posted while the reader cannot go (its destructor takes the lock first).
        if (CYieldReader* reader = shared->pReader; reader && request == shared->nWanted)
            QMetaObject::invokeMethod(
                reader, [reader, request, report = std::move(report)] { reader->OnRead(request, report); },
                Qt::QueuedConnection);
    }
}

void CYieldReader::OnRead(unsigned long long request, const CYieldReport& report)
{
    {
        const std::lock_guard<std::mutex> lock(m_shared->mtx);
        // If Read raises nWanted to 2 after answer 1 was posted, answer 1 is dropped here and
        // m_bReading stays true.
        if (request != m_shared->nWanted)
            return;   // a newer request is under way
    }
    // Cleared before the signal, so a slot that calls Read again leaves it true.
    m_bReading = false;
    emit answered(report);
}
