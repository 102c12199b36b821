// The window while it waits: a card wait (a read on the line, run by the painting
// link on its worker) and a test step's pause keep the window painted, show the
// busy cursor, and run nothing else; a click that comes meanwhile runs at the next
// turn of the event loop, after the wait.
#include "ControlIds.h"
#include "DialogTestAccess.h"
#include "PaintingLink.h"
#include "PaintingWait.h"
#include "ScriptedLink.h"
#include "TestWindow.h"
#include "TimerIds.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// What the window system does when part of a window is uncovered, from any thread:
// on Windows the area becomes invalid (WM_PAINT); elsewhere the platform exposes
// it, which here is a repaint request delivered through the event queue.
void ExposeFromAnyThread(QWidget* widget)
{
#ifdef _WIN32
    InvalidateRect(reinterpret_cast<HWND>(widget->window()->winId()), nullptr, FALSE);
#else
    QMetaObject::invokeMethod(widget, [widget] { widget->update(); }, Qt::QueuedConnection);
#endif
}

// A scripted link whose card read really blocks (on the painting link's worker)
// and which logs, thread-safely, the order of what reaches the line.
class CBlockingLink : public CScriptedLink {
public:
    std::function<void()> duringRead;   // runs on the worker, in the read

    int LinkSend(int count, const char* bytes) override
    {
        Log("send " + std::string(bytes, static_cast<std::size_t>(count)));
        return CScriptedLink::LinkSend(count, bytes);
    }
    int LinkReceive(int capacity, char* buffer) override
    {
        Log("read begins");
        if (duringRead)
            std::exchange(duringRead, nullptr)();
        Log("read ends");
        return CScriptedLink::LinkReceive(capacity, buffer);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_events;
    }

private:
    void Log(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_events.push_back(event);
    }
    std::mutex m_mtx;
    std::vector<std::string> m_events;
};

// Counts paint events of a widget that come while a wait runs, and whether the
// busy cursor was up at the time.
class CPaintCounter : public QObject {
public:
    int paintsInWait = 0;
    bool busyCursorSeen = false;

    bool eventFilter(QObject*, QEvent* event) override
    {
        // On Windows the system's WM_PAINT reaches the window as an expose; Qt then
        // flushes what it has drawn without painting the widgets again.
        if ((event->type() == QEvent::Paint || event->type() == QEvent::Expose) && CPaintingWait::Active()) {
            ++paintsInWait;
            const QCursor* cursor = QGuiApplication::overrideCursor();
            busyCursorSeen = busyCursorSeen || (cursor && cursor->shape() == Qt::WaitCursor);
        }
        return false;
    }
};

class PaintingWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_link.SetPorts({1});
        m_pPainting = std::make_unique<CPaintingLink>(m_link);
        m_pWindow = std::make_unique<CTestWindow>(*m_pPainting, "ENTRY-CODE");
        m_pWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pWindow.get()));
    }
    void TearDown() override
    {
        m_pWindow.reset();
        m_pPainting.reset();
    }
    QPushButton* Button(int id) { return qobject_cast<QPushButton*>(m_pWindow->Control(id)); }

    CBlockingLink m_link;
    std::unique_ptr<CPaintingLink> m_pPainting;
    std::unique_ptr<CTestWindow> m_pWindow;
};

}  // namespace

TEST_F(PaintingWaitTest, CardWaitPaintsShowsBusyAndRunsTheQueuedClickAfterIt)
{
    CTestWindow& w = *m_pWindow;
    CDialogTestAccess::SetInTestMode(w.Dialog());
    w.Dialog().SetTestControls(true);
    w.KillTimer(TIMER_POLL);
    ASSERT_EQ(m_link.LinkOpen("\\\\.\\COM1,115200,N,8,1"), 0);
    QWidget* result = w.Control(ctl::IcResultText);
    CPaintCounter counter;
    result->installEventFilter(&counter);
#ifdef _WIN32
    w.windowHandle()->installEventFilter(&counter);
#endif

    // Midway through the read (past the busy cursor's delay) the window is exposed
    // and the user clicks VERSION.
    QPushButton* version = Button(ctl::Version);
    m_link.duringRead = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ExposeFromAnyThread(result);
        QMetaObject::invokeMethod(version, "click", Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    };
    m_link.ScriptReply("GOOD");
    QTest::mouseClick(Button(ctl::Ifm), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<std::string> events = m_link.Events();
            return std::find(events.begin(), events.end(), "send VER") != events.end() &&
                   events.back() == "read ends";
        },
        10000))
        << testing::PrintToString(m_link.Events());

    EXPECT_GT(counter.paintsInWait, 0) << "the result label was not repainted during the card wait";
    EXPECT_TRUE(counter.busyCursorSeen);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy cursor outlived the handler";
    // The click came during the read and ran only after it: the order on the line
    // is the order of the turns.
    const std::vector<std::string> expected = {"send IFM", "read begins", "read ends", "send VER"};
    const std::vector<std::string> events = m_link.Events();
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4), expected);
    result->removeEventFilter(&counter);
}

TEST_F(PaintingWaitTest, SleepKeepsItsTimePaintsAndLeavesClicksForDrainEvents)
{
    CTestWindow& w = *m_pWindow;
    QWidget* label = w.Control(ctl::VersionText);
    CPaintCounter counter;
    label->installEventFilter(&counter);
#ifdef _WIN32
    w.windowHandle()->installEventFilter(&counter);
#endif
    QMetaObject::invokeMethod(Button(ctl::RescanPorts), "click", Qt::QueuedConnection);
    ExposeFromAnyThread(label);
    const int scans = m_link.ScanCalls();
    w.SetTimer(TIMER_CLOSE, 0);   // due at once, yet only DrainEvents may run it

    QElapsedTimer clock;
    clock.start();
    w.Sleep(400);
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_GT(counter.paintsInWait, 0) << "nothing was repainted during the pause";
    EXPECT_EQ(m_link.ScanCalls(), scans) << "a click ran inside the pause";
    EXPECT_TRUE(m_link.Closes().empty()) << "a timer ran inside the pause";

    w.DrainEvents();
    EXPECT_EQ(m_link.ScanCalls(), scans + 1) << "the queued click did not run at the next turn";
    EXPECT_EQ(m_link.Closes().size(), 1u);
    label->removeEventFilter(&counter);
}
