/*
 * Queues callables for one thread that hands each of them the same CUnitStore; Post appends and
 * Run takes from the front.
 */
#include "StoreWorker.h"

CStoreWorker::CStoreWorker(std::filesystem::path folder) : m_thread([this, folder = std::move(folder)] { Run(folder); })
{
}

CStoreWorker::~CStoreWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_cvChanged.notify_all();
    m_thread.join();
}

void CStoreWorker::Post(std::function<void(CUnitStore&)> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_cvChanged.notify_all();
}

void CStoreWorker::Run(const std::filesystem::path& folder)
{
    CUnitStore store(folder);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cvChanged.wait(lock, [this] { return m_bStop || !m_tasks.empty(); });
        // A stop alone does not end the loop: with two tasks queued at that moment, both still
        // run.
        if (m_tasks.empty())
            return;   // stopped, and nothing is left to do
        std::function<void(CUnitStore&)> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Post needs the mutex, so it is released while a task runs.
        lock.unlock();
        task(store);
        lock.lock();
    }
}
