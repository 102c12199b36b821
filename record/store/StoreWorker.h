#pragma once

#include "UnitStore.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

// The bench's store on a thread of its own, for the window: nothing done with it, a
// wait for another program's lock included, holds the caller's thread. Tasks run in
// the order they were posted, each with the worker's one CUnitStore (Qt's connections
// belong to the thread that made them). Tasks still queued when it is destroyed run
// first, so a closing window's last unit is stored.
class CStoreWorker {
public:
    explicit CStoreWorker(std::filesystem::path folder);
    ~CStoreWorker();
    CStoreWorker(const CStoreWorker&) = delete;
    CStoreWorker& operator=(const CStoreWorker&) = delete;

    void Post(std::function<void(CUnitStore&)> task);

private:
    void Run(const std::filesystem::path& folder);

    std::mutex m_mutex;
    std::condition_variable m_cvChanged;
    std::deque<std::function<void(CUnitStore&)>> m_tasks;
    bool m_bStop = false;
    std::thread m_thread;   // last: it starts once the rest is made
};
