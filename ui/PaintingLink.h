#pragma once

#include "ForwardingLink.h"

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

// A SerialLink that runs the calls which may wait on the line (open, send, receive,
// close: each may block for up to 15 s in a card wait) on a worker thread, while
// the calling window thread waits in CPaintingWait and so keeps its windows
// painted. The window thread waits for each call, so calls run one at a time in
// the same order and with the same timing as on the wrapped link; what the calls
// return (or throw), and anything a wrapper around this link records, happens on the
// window thread as before. The quick calls stay on the calling thread. See
// SerialLink.h for what this asks of the wrapped link.
class CPaintingLink : public CForwardingLink {
public:
    explicit CPaintingLink(SerialLink& inner);
    ~CPaintingLink() override;
    CPaintingLink(const CPaintingLink&) = delete;
    CPaintingLink& operator=(const CPaintingLink&) = delete;

    int LinkOpen(const std::string& opening) override;
    int LinkSend(int count, const char* bytes) override;
    int LinkReceive(int capacity, char* buffer) override;
    int LinkReceiveTimed(int capacity, char* buffer, int gap, int first) override;
    void LinkClose() override;

private:
    // Runs `task` on the worker and waits (painting) until it has returned; its
    // result, or its exception, comes back through the task's future.
    template <class Result>
    Result Run(std::packaged_task<Result()> task);
    void WorkerLoop();

    std::mutex m_mtx;
    std::condition_variable m_cvJob;
    std::condition_variable m_cvDone;
    const std::function<void()>* m_pJob = nullptr;
    bool m_bBusy = false;   // a job is set or running
    bool m_bQuit = false;
    std::thread m_thread;   // from the first call that may wait
};
