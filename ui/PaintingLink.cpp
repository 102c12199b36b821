#include "PaintingLink.h"

#include "PaintingWait.h"

#include <chrono>
#include <utility>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#endif

namespace {

void KeepEndSignalsOffThisThread()
{
#ifndef _WIN32
    // The signals that end the program belong to the window thread, which turns
    // them into a close at the event loop's next turn; here they would only cut
    // short a read on the line.
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

}  // namespace

CPaintingLink::CPaintingLink(SerialLink& inner) : CForwardingLink(inner) {}

CPaintingLink::~CPaintingLink()
{
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bQuit = true;
    }
    m_cvJob.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

int CPaintingLink::LinkOpen(const std::string& opening)
{
    return Run(std::packaged_task<int()>([&] { return Inner().LinkOpen(opening); }));
}

int CPaintingLink::LinkSend(int count, const char* bytes)
{
    return Run(std::packaged_task<int()>([&] { return Inner().LinkSend(count, bytes); }));
}

int CPaintingLink::LinkReceive(int capacity, char* buffer)
{
    return Run(std::packaged_task<int()>([&] { return Inner().LinkReceive(capacity, buffer); }));
}

int CPaintingLink::LinkReceiveTimed(int capacity, char* buffer, int gap, int first)
{
    return Run(std::packaged_task<int()>([&] { return Inner().LinkReceiveTimed(capacity, buffer, gap, first); }));
}

void CPaintingLink::LinkClose()
{
    Run(std::packaged_task<void()>([&] { Inner().LinkClose(); }));
}

template <class Result>
Result CPaintingLink::Run(std::packaged_task<Result()> task)
{
    const auto idle = [this](int sliceMs) {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cvDone.wait_for(lock, std::chrono::milliseconds(sliceMs), [this] { return !m_bBusy; });
    };
    // The worker starts with the first call that may wait: a window that never
    // talks to a port runs no thread for it.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { WorkerLoop(); });
    // A call made while another is still on the worker (only when the program ends
    // from inside a wait, CloseWithoutLoop) waits for that one first.
    CPaintingWait::Until(idle);
    std::future<Result> result = task.get_future();
    // The task keeps what the call returns or throws; the worker only runs it.
    const std::function<void()> job = [&task] { task(); };
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_pJob = &job;
        m_bBusy = true;
    }
    m_cvJob.notify_one();
    CPaintingWait::Until(idle);
    return result.get();
}

void CPaintingLink::WorkerLoop()
{
    KeepEndSignalsOffThisThread();
    std::unique_lock<std::mutex> lock(m_mtx);
    for (;;) {
        m_cvJob.wait(lock, [this] { return m_bQuit || m_pJob != nullptr; });
        if (m_pJob == nullptr)
            return;
        const std::function<void()>* job = std::exchange(m_pJob, nullptr);
        lock.unlock();
        (*job)();
        lock.lock();
        m_bBusy = false;
        m_cvDone.notify_all();
    }
}
