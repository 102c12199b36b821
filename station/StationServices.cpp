/*
 * Stands in for the test window: runs the dialog's timers, waits, labels and message boxes on the
 * calling thread. Arming a timer only stores its due time; the handler runs when DrainEvents or
 * RunUntil finds it due. The signal count steers the waits: after one signal StopWaiting returns
 * true and reports the interruption, and a second closes the dialog. A dialog must be attached
 * before timers are dispatched or labels refreshed.
 */
#include "StationServices.h"

#include "LabelBindings.h"
#include "StationSignals.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace {
// Blocking waits look at the signals this often.
constexpr auto kSlice = std::chrono::milliseconds(20);
}  // namespace

CStationServices::CStationServices(std::string port, std::string baud, LabelShown labelShown, Message message)
    : m_strPort(std::move(port)),
      m_strBaud(std::move(baud)),
      m_labelShown(std::move(labelShown)),
      m_message(std::move(message))
{
}

void CStationServices::SetTimer(int id, int ms)
{
    m_timers.Arm(id, Clock::now() + std::chrono::milliseconds(ms));
}

void CStationServices::KillTimer(int id)
{
    m_timers.Kill(id);
}

void CStationServices::Sleep(int ms)
{
    // A real blocking wait, as in the window: nothing is dispatched meanwhile.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    // A 50 ms wait is slept as roughly 20, 20 and 10 ms, so a second signal ends it within about
    // one slice.
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        CloseOnSecondSignal();
        if (m_bClosed)
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kSlice));
    }
}

void CStationServices::DrainEvents()
{
    CloseOnSecondSignal();
    if (!m_bClosed)
        DispatchDue();
}

bool CStationServices::StopWaiting()
{
    if (StationSignalCount() == 0)
        return false;
    NoteInterrupt();
    return true;
}

void CStationServices::NoteInterrupt()
{
    // Emptied before the call, so the callback runs at most once, even if a second signal leads
    // here again.
    if (m_interrupted)
        std::exchange(m_interrupted, nullptr)();
}

void CStationServices::CloseOnSecondSignal()
{
    if (m_bClosed || StationSignalCount() < 2 || !m_pDlg)
        return;
    // Set first, so a nested wait or drain during the callback or OnClose returns instead of
    // closing again.
    m_bClosed = true;
    NoteInterrupt();
    m_timers.Clear();
    m_pDlg->OnClose();
}

void CStationServices::DispatchDue()
{
    for (;;) {
        const std::optional<int> id = m_timers.NextDue(Clock::now());
        if (!id || m_bClosed)
            return;
        // The handler kills it too; one-shot either way.
        m_timers.Kill(*id);
        // Already killed, so a timer the handler arms again under this id survives.
        m_pDlg->HandleTimer(*id);
    }
}

bool CStationServices::RunUntil(const std::function<bool()>& done)
{
    for (;;) {
        DrainEvents();
        // Tested before giving up, so a condition met by the last timer still counts.
        if (done())
            return true;
        if (m_timers.Empty() || m_bClosed)
            return false;
        const Clock::time_point due = *m_timers.Earliest();
        const Clock::time_point now = Clock::now();
        if (due > now)
            std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kSlice));
    }
}

std::string CStationServices::Label(int id) const
{
    const auto it = m_mapLabels.find(id);
    return it == m_mapLabels.end() ? std::string() : it->second;
}

void CStationServices::RefreshDisplay()
{
    // The boxes hold the run's port and rate; the dialog never changes them.
    PushBindings(*m_pDlg, [](int, const std::string&) {}, [this](int id, const std::string& value) {
        std::string& shown = m_mapLabels[id];
        // Only changes are reported; a first text that is empty equals the new entry and is not.
        if (shown == value)
            return;
        shown = value;
        if (m_labelShown)
            m_labelShown(id, value);
    });
}

void CStationServices::ReadControls()
{
    PullBindings(*m_pDlg, [this](int id) {
        return id == ctl::PortBox ? m_strPort : id == ctl::BaudBox ? m_strBaud : Label(id);
    });
}

void CStationServices::MessageBox(const std::string& text, Icon icon)
{
    if (m_message)
        m_message(text, icon);
}
