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
    m_timers[id] = {Clock::now() + std::chrono::milliseconds(ms), ++m_nSeq};
}

void CStationServices::KillTimer(int id)
{
    m_timers.erase(id);
}

void CStationServices::Sleep(int ms)
{
    // A real blocking wait, as in the window: nothing is dispatched meanwhile.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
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
    if (m_interrupted)
        std::exchange(m_interrupted, nullptr)();
}

void CStationServices::CloseOnSecondSignal()
{
    if (m_bClosed || StationSignalCount() < 2 || !m_pDlg)
        return;
    m_bClosed = true;
    NoteInterrupt();
    m_timers.clear();
    m_pDlg->OnClose();
}

void CStationServices::DispatchDue()
{
    for (;;) {
        const Clock::time_point now = Clock::now();
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.due <= now && (next == m_timers.end() || it->second.due < next->second.due ||
                                          (it->second.due == next->second.due && it->second.seq < next->second.seq)))
                next = it;
        if (next == m_timers.end() || m_bClosed)
            return;
        // The handler kills it too; one-shot either way.
        const int id = next->first;
        m_timers.erase(next);
        m_pDlg->HandleTimer(id);
    }
}

bool CStationServices::RunUntil(const std::function<bool()>& done)
{
    for (;;) {
        DrainEvents();
        if (done())
            return true;
        if (m_timers.empty() || m_bClosed)
            return false;
        Clock::time_point due = Clock::time_point::max();
        for (const auto& [id, timer] : m_timers)
            due = std::min(due, timer.due);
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
    for (const CBinding& binding : kBindings) {
        if (binding.id == ctl::PortBox || binding.id == ctl::BaudBox)
            continue;   // the run's port and rate; the dialog never changes them
        const std::string& value = m_pDlg->*binding.field;
        std::string& shown = m_mapLabels[binding.id];
        if (shown == value)
            continue;
        shown = value;
        if (m_labelShown)
            m_labelShown(binding.id, value);
    }
}

void CStationServices::ReadControls()
{
    for (const CBinding& binding : kBindings) {
        std::string& value = m_pDlg->*binding.field;
        if (binding.id == ctl::PortBox)
            value = m_strPort;
        else if (binding.id == ctl::BaudBox)
            value = m_strBaud;
        else
            value = Label(binding.id);
    }
}

void CStationServices::MessageBox(const std::string& text, Icon icon)
{
    if (m_message)
        m_message(text, icon);
}
