#pragma once

#include "DialogServices.h"
#include "TimerQueue.h"
#include "VirtualClock.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

class CDORVA4_TestDlg;

// DialogServices on a virtual clock, for driving CDORVA4_TestDlg without a window.
//
// Message boxes are modal: each stays open for MessageBoxOpenFor ms (0 by default)
// while its own event loop fires the timers that fall due; clicks on the window
// wait in the queue meanwhile.
//
// Closing the window (Close / QueueCloseAt) ends the run as the window does: the
// dialog's OnClose runs once, every timer stops, and no click or timer reaches the
// dialog afterwards; a handler that was running goes on by itself.
//
// Two-phase set-up: construct the services, construct the dialog with them, then
// Attach(dialog).
//
// Time moves only through Sleep (a blocking wait: nothing is dispatched), the link's
// receive waits (see CScriptedLink) and the drivers RunUntil / RunFor. Timers behave
// as window timers: periodic until killed (HandleTimer kills each as it fires), one
// pending per id, re-arming restarts. Clicks are dispatched through kClickRoutes,
// like the window does.
//
// The window's binding rules are mirrored roughly: RefreshDisplay pushes the eight
// bound texts into the labels and selects, in each box, the first item beginning
// with the field's text (case-insensitive; an empty text leaves the selection
// alone); ReadControls copies the labels and both boxes' selections back.
class CVirtualDialog : public DialogServices {
public:
    explicit CVirtualDialog(CVirtualClock& clock);

    void Attach(CDORVA4_TestDlg& dlg) { m_pDlg = &dlg; }
    long long Now() const { return m_clock.Now(); }

    // --- Driving ------------------------------------------------------------------
    // A click handled at once, as when the window is idle. Does nothing and returns
    // false when the control is disabled or has no handler.
    bool Click(int id);
    // A click waiting in the queue: handled by the next DrainEvents or driver step,
    // before any due timer, whether or not the control is still enabled.
    void QueueClick(int id) { QueueClickAt(m_clock.Now(), id); }
    // A click the user makes at virtual time `at`, e.g. while a handler blocks: it
    // waits in the queue from then on.
    void QueueClickAt(long long at, int id);
    std::size_t QueuedClicks() const { return m_queue.size(); }
    // The user closes the window (title bar, Escape): at once, or at virtual time
    // `at` through the queue like a click (e.g. while a handler blocks).
    void Close();
    void QueueCloseAt(long long at) { QueueClickAt(at, kCloseEvent); }
    bool IsClosed() const { return m_bClosed; }
    // How long each message box stays open before the user dismisses it.
    void MessageBoxOpenFor(long long ms) { m_nBoxOpenMs = ms; }
    // Handles queued clicks, then every timer due up to `t` in time order, moving
    // the clock to each one's due time; ends with the clock at `t` (or later, when a
    // handler blocked past it). Returns the number of events dispatched.
    int RunUntil(long long t);
    int RunFor(long long ms) { return RunUntil(m_clock.Now() + ms); }
    // Runs until no timer is pending or `limit` is reached (e.g. the poll never stops
    // by itself). Returns true when it ended with no timer pending.
    bool RunUntilIdle(long long limit);

    // --- Records ------------------------------------------------------------------
    struct Display {
        std::string version, serial, icResult, msResult, received, swVersion, port, baud;
        long long at = 0;
    };
    // The labels as last pushed by RefreshDisplay.
    const Display& Shown() const { return m_display; }
    // Every refresh, in order.
    const std::vector<Display>& Refreshes() const { return m_vecRefreshes; }

    bool IsEnabled(int id) const;
    int Focus() const { return m_nFocus; }

    // Pending timers: id -> due time.
    std::map<int, long long> PendingTimers() const;
    bool IsPending(int id) const { return m_timers.IsPending(id); }
    long long DueTime(int id) const;   // -1 when not pending
    struct Armed {
        int id, ms;
        long long at;
    };
    const std::vector<Armed>& Armings() const { return m_vecArmings; }
    // Timers handled, in order, with the time each fired.
    struct Fired {
        int id;
        long long at;
    };
    const std::vector<Fired>& FiredTimers() const { return m_vecFired; }

    struct Message {
        std::string text;
        Icon icon;
        long long at;
        int underneath;   // boxes already open when this one came up
    };
    const std::vector<Message>& Messages() const { return m_vecMessages; }

    // Port box and baud box.
    const std::vector<std::string>& PortItems() const { return m_vecPortItems; }
    int PortSelection() const { return m_nPortSel; }
    void SelectPort(int index) { m_nPortSel = index; }
    static const std::vector<std::string>& BaudItems();
    void SelectBaud(const std::string& text);   // must be one of BaudItems()
    std::string BaudText() const;

    // Sleep calls (blocking waits) with the time each started.
    struct Slept {
        int ms;
        long long at;
    };
    const std::vector<Slept>& Sleeps() const { return m_vecSleeps; }
    int DrainCalls() const { return m_nDrains; }
    // StopWaiting answers false this many times, then true (an interrupted station
    // run); by default never.
    void StopWaitingAfter(int asks) { m_nStopAfter = asks; }
    int StopWaitingAsks() const { return m_nStopAsks; }

    // --- DialogServices -------------------------------------------------------------
    void SetTimer(int id, int ms) override;
    void KillTimer(int id) override;
    void Sleep(int ms) override;
    void DrainEvents() override;
    bool StopWaiting() override { return m_nStopAfter >= 0 && ++m_nStopAsks > m_nStopAfter; }
    void EnableControl(int id, bool enable) override;
    void FocusControl(int id) override;
    std::string PortBoxText() override;
    void SetPortItems(const std::vector<std::string>& items) override;
    void RefreshDisplay() override;
    void ReadControls() override;
    void MessageBox(const std::string& text, Icon icon) override;

private:
    static constexpr int kCloseEvent = -1;   // in the click queue: the window closes

    struct Queued {
        long long at;
        int id;
    };
    // Dispatches the first click queued at or before `t`.
    bool DispatchClick(long long t);
    // The earliest timer due at or before `t`; 0 when none.
    int NextDue(long long t) const;
    void FireTimer(int id);
    void CountDispatch();

    CVirtualClock& m_clock;
    CDORVA4_TestDlg* m_pDlg = nullptr;
    std::deque<Queued> m_queue;   // in order of time
    CTimerQueue<long long> m_timers;
    std::map<int, int> m_mapPeriods;   // each timer's ms, for its next period
    long long m_nDispatches = 0;
    std::map<int, bool> m_enabled;
    int m_nFocus = -1;
    std::map<int, std::string> m_mapLabels;   // what RefreshDisplay last pushed
    Display m_display;
    std::vector<Display> m_vecRefreshes;
    std::vector<std::string> m_vecPortItems;
    int m_nPortSel = -1;
    int m_nBaudSel = -1;
    std::vector<Armed> m_vecArmings;
    std::vector<Fired> m_vecFired;
    std::vector<Message> m_vecMessages;
    int m_nOpenBoxes = 0;
    long long m_nBoxOpenMs = 0;
    bool m_bClosed = false;
    std::vector<Slept> m_vecSleeps;
    int m_nDrains = 0;
    int m_nStopAfter = -1;
    int m_nStopAsks = 0;
};
