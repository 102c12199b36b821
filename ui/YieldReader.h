#pragma once

#include "YieldRead.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Reads yield figures on a thread of its own, for a window: the read may block (a
// slow or hung site database), the window never does. The newest request wins: one
// asked for while another runs replaces it, and an older answer is dropped. Answers
// come back on the window's thread, through `answered`.
class CYieldReader final : public QObject {
    Q_OBJECT

public:
    using Loader = std::function<CYieldReport(const CYieldFilter&, const std::vector<CYieldRequest>&)>;
    CYieldReader(Loader loader, QObject* parent);
    // Waits for a read under way to end (bounded by the reads' own timeouts); its
    // answer goes nowhere.
    ~CYieldReader() override;
    void Read(const CYieldFilter& filter, std::vector<CYieldRequest> requests);
    bool Reading() const { return m_bReading; }

signals:
    void answered(const CYieldReport& report);

private:
    struct CShared {
        std::mutex mtx;
        std::condition_variable cv;
        Loader fnLoad;
        CYieldReader* pReader = nullptr;
        unsigned long long nWanted = 0;   // the newest request's number
        unsigned long long nTaken = 0;    // the newest one the thread has begun
        CYieldFilter filter;
        std::vector<CYieldRequest> requests;
        bool bStop = false;
    };
    static void ReadLoop(std::shared_ptr<CShared> shared);
    void OnRead(unsigned long long request, const CYieldReport& report);

    std::shared_ptr<CShared> m_shared;
    std::thread m_thrRead;
    bool m_bReading = false;
};
