/*
 * Cuts a wait into slices and pumps the windows between them. Sleep is Until with a deadline as
 * its step. The counters and flags have no lock, so they belong to the window thread; the busy
 * cursor outlasts the wait until EndBusy is called.
 */
#include "PaintingWait.h"

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

int g_nDepth = 0;       // waits running on the window thread
bool g_bBusy = false;   // the busy cursor is shown
int g_nSeeInput = 0;    // CSeeInput scopes alive
bool g_bNoPaint = false;   // StopPainting() was called

bool OnWindowThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

void CPaintingWait::Sleep(int ms)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    // The deadline is absolute, so pumping time counts towards the wait. Sleep(40) sleeps about
    // 15, 15 and 10 ms; Sleep(0) returns without pumping.
    Until([end](int sliceMs) {
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(sliceMs)));
        return Clock::now() >= end;
    });
}

void CPaintingWait::Until(const std::function<bool(int)>& step)
{
    // Other threads leave here before touching any shared state.
    if (!OnWindowThread() || g_bNoPaint) {
        while (!step(kSliceMs)) {
        }
        return;
    }
    QElapsedTimer clock;
    clock.start();
    ++g_nDepth;
    bool pumped = false;
    while (!step(kSliceMs)) {
        // Override cursors stack, so g_bBusy allows one push for EndBusy's one restore.
        if (!g_bBusy && clock.elapsed() >= kBusyAfterMs && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            g_bBusy = true;
        }
        PumpPaintOnly(g_nSeeInput > 0);
        pumped = true;
    }
    --g_nDepth;
    if (pumped)
        WakeAfterWait();
}

CPaintingWait::CSeeInput::CSeeInput()
{
    ++g_nSeeInput;
}

CPaintingWait::CSeeInput::~CSeeInput()
{
    --g_nSeeInput;
}

void CPaintingWait::StopPainting()
{
    g_bNoPaint = true;
}

bool CPaintingWait::SeesInput()
{
    return g_nSeeInput > 0;
}

bool CPaintingWait::Active()
{
    return g_nDepth > 0;
}

void CPaintingWait::EndBusy()
{
    // Inside a nested wait the cursor stays, as the outer one is still running.
    if (g_bBusy && g_nDepth == 0) {
        QGuiApplication::restoreOverrideCursor();
        g_bBusy = false;
    }
}
