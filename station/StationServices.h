#pragma once

#include "DORVA4_TestDlg.h"
#include "DialogServices.h"
#include "TimerQueue.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The window services of a station run: the same test logic with no window. Timers
// are real (a steady clock), Sleep really blocks, DrainEvents dispatches the timers
// that are due, and the labels are kept as bytes, as the window keeps them. There
// are no clicks to queue: the run makes its clicks between handlers.
//
// An interrupted run (the signal count, see StationSignals.h) stops a card wait
// before its next read. A second signal closes the dialog the way closing the
// window does: "END" at once, and a running handler stops at its next step.
class CStationServices final : public DialogServices {
public:
    using Clock = std::chrono::steady_clock;
    // A label now shows these bytes (called only when its text changes).
    using LabelShown = std::function<void(int id, const std::string& bytes)>;
    // A message box's text (the run shows it on standard error).
    using Message = std::function<void(const std::string& text, Icon icon)>;

    CStationServices(std::string port, std::string baud, LabelShown labelShown, Message message);
    void Attach(CDORVA4_TestDlg& dlg) { m_pDlg = &dlg; }
    // Told once, when a signal first stops a wait or closes the dialog.
    void OnInterrupt(std::function<void()> interrupted) { m_interrupted = std::move(interrupted); }

    // Dispatches due timers and waits for the next until `done` is true; stops early,
    // returning false, when no timer is pending (nothing could change any more).
    bool RunUntil(const std::function<bool()>& done);
    bool IsPending(int id) const { return m_timers.IsPending(id); }
    // The second signal closed the dialog.
    bool Closed() const { return m_bClosed; }
    // The bytes a label shows.
    std::string Label(int id) const;

    // DialogServices.
    void SetTimer(int id, int ms) override;
    void KillTimer(int id) override;
    void Sleep(int ms) override;
    void DrainEvents() override;
    bool StopWaiting() override;
    void EnableControl(int, bool) override {}
    void FocusControl(int) override {}
    std::string PortBoxText() override { return m_strPort; }
    void SetPortItems(const std::vector<std::string>&) override {}
    void RefreshDisplay() override;
    void ReadControls() override;
    void MessageBox(const std::string& text, Icon icon) override;

private:
    // Runs every timer due now, earliest first (ties in arming order).
    void DispatchDue();
    // The second signal: the window's close path, once.
    void CloseOnSecondSignal();
    void NoteInterrupt();

    CDORVA4_TestDlg* m_pDlg = nullptr;
    const std::string m_strPort;
    const std::string m_strBaud;
    LabelShown m_labelShown;
    Message m_message;
    CTimerQueue<Clock::time_point> m_timers;
    std::map<int, std::string> m_mapLabels;
    bool m_bClosed = false;
    std::function<void()> m_interrupted;
};
