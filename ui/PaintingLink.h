#pragma once

#include "SerialLink.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// A SerialLink that runs the calls which may wait on the line (open, send, receive,
// close: each may block for up to 15 s in a card wait) on a worker thread, while
// the calling window thread waits in CPaintingWait and so keeps its windows
// painted. The window thread waits for each call, so calls run one at a time in
// the same order and with the same timing as on the wrapped link; what the calls
// return, and anything a wrapper around this link records, happens on the window
// thread as before.
class CPaintingLink : public SerialLink {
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
    // Quick calls stay on the calling thread.
    void LinkPrepareReceive() override { m_inner.LinkPrepareReceive(); }
    void LinkMarkNextSendSecret() override { m_inner.LinkMarkNextSendSecret(); }
    // Set by the receive that just returned on the worker.
    std::string LinkTakeDropped() override { return m_inner.LinkTakeDropped(); }
    Failure LinkLastFailure() const override { return m_inner.LinkLastFailure(); }
    std::string LinkLostReason() const override { return m_inner.LinkLostReason(); }
    int ScanPorts(std::uint8_t table[256]) override { return m_inner.ScanPorts(table); }
    std::string PortDevice(const std::string& portName) const override { return m_inner.PortDevice(portName); }

private:
    // Runs `job` on the worker and waits (painting) until it has returned.
    void Run(const std::function<void()>& job);
    void WorkerLoop();

    SerialLink& m_inner;
    std::mutex m_mtx;
    std::condition_variable m_cvJob;
    std::condition_variable m_cvDone;
    const std::function<void()>* m_pJob = nullptr;
    std::exception_ptr* m_pError = nullptr;   // where the job's exception goes
    bool m_bBusy = false;                     // a job is set or running
    bool m_bQuit = false;
    std::thread m_thread;   // last: starts once the rest is ready
};
