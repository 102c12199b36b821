/*
 * Runs a dialog's click, timer and close handlers on virtual time, so that a test meets a window's
 * order of events without real waiting. Clicks wait in a queue sorted by time and timers in
 * m_timers; RunUntil and DrainEvents choose between the two and hand the event to DispatchClick or
 * FireTimer, while MessageBox fires timers only. Handlers call back into this class as they run,
 * so the queue entry is removed, the timer re-armed or the closed flag set before the dialog is
 * called. Refreshes, armings, firings, sleeps and messages are recorded with the clock's time.
 */
#include "VirtualDialog.h"

#include "BaudRates.h"
#include "ClickRoutes.h"
#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "LabelBindings.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {
// A handler that keeps re-arming a zero-delay timer would spin forever; a test
// must fail instead of hanging.
constexpr long long kMaxDispatches = 1'000'000;

bool StartsWithNoCase(const std::string& item, const std::string& prefix)
{
    // std::equal below reads prefix.size() characters from item, so a shorter item has to be
    // turned away first.
    if (prefix.size() > item.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), item.begin(), [](char a, char b) {
        // tolower is undefined for negative values, which a plain char can hold for bytes above
        // 127.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// First item beginning with `text`; `current` when the text is empty or matches none.
int SelectByPrefix(const std::vector<std::string>& items, const std::string& text, int current)
{
    if (text.empty())
        return current;
    // Order decides between items sharing a prefix: "COM1" picks index 0 in {"COM10", "COM1"}.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (StartsWithNoCase(items[i], text))
            return static_cast<int>(i);
    return current;
}
}  // namespace

CVirtualDialog::CVirtualDialog(CVirtualClock& clock) : m_clock(clock)
{
    // The window as it opens: only SET TEST MODE, the two boxes and "*" enabled.
    for (int id : CDORVA4_TestDlg::TestControlGroup)
        m_enabled[id] = false;
    m_enabled[ctl::EndTestMode] = false;
    m_enabled[ctl::SetTestMode] = true;
    m_enabled[ctl::PortBox] = true;
    m_enabled[ctl::BaudBox] = true;
    m_enabled[ctl::RescanPorts] = true;
    m_nBaudSel = 0;   // the window selects 115200 before the dialog initialises
}

const std::vector<std::string>& CVirtualDialog::BaudItems()
{
    static const std::vector<std::string> items(kBaudRates.begin(), kBaudRates.end());
    return items;
}

void CVirtualDialog::SelectBaud(const std::string& text)
{
    const auto& items = BaudItems();
    const auto it = std::find(items.begin(), items.end(), text);
    if (it == items.end())
        throw std::invalid_argument("no such baud item: " + text);
    m_nBaudSel = static_cast<int>(it - items.begin());
}

std::string CVirtualDialog::BaudText() const
{
    return m_nBaudSel >= 0 ? BaudItems()[static_cast<std::size_t>(m_nBaudSel)] : std::string();
}

bool CVirtualDialog::IsEnabled(int id) const
{
    // An id that was never set counts as disabled; find is used so that asking adds no entry.
    const auto it = m_enabled.find(id);
    return it != m_enabled.end() && it->second;
}

std::map<int, long long> CVirtualDialog::PendingTimers() const
{
    return m_timers.Pending();
}

long long CVirtualDialog::DueTime(int id) const
{
    return m_timers.IsPending(id) ? m_timers.Due(id) : -1;
}

void CVirtualDialog::CountDispatch()
{
    // The count runs over the object's whole life and is never reset, so it also ends a loop
    // spread over nested handlers.
    if (++m_nDispatches > kMaxDispatches)
        throw std::runtime_error("runaway event dispatch");
}

bool CVirtualDialog::Click(int id)
{
    const ClickHandler handler = ClickRoute(id);
    if (!handler || !IsEnabled(id) || !m_pDlg || m_bClosed)
        return false;
    CountDispatch();
    (m_pDlg->*handler)();
    return true;
}

void CVirtualDialog::QueueClickAt(long long at, int id)
{
    // upper_bound puts a new click behind those of the same time: 5 added to 5, 5, 9 lands at
    // index 2, so equal times keep their order of queueing.
    const auto pos = std::upper_bound(m_queue.begin(), m_queue.end(), at,
                                      [](long long t, const Queued& q) { return t < q.at; });
    m_queue.insert(pos, {at, id});
}

bool CVirtualDialog::DispatchClick(long long t)
{
    if (m_queue.empty() || m_queue.front().at > t)
        return false;
    // A click made at 100 while a handler blocked until 250 is handled at 250, as AdvanceTo leaves
    // a later clock alone.
    m_clock.AdvanceTo(m_queue.front().at);
    const int id = m_queue.front().id;
    // Removed before the handler runs: a handler that calls DrainEvents would otherwise dispatch
    // the same click again.
    m_queue.pop_front();
    if (id == kCloseEvent) {
        Close();
        return true;
    }
    // Clicks left after closing are dropped but still reported as handled, so the callers' loops
    // go on to empty the queue.
    if (m_bClosed)
        return true;
    if (const ClickHandler handler = ClickRoute(id); handler && m_pDlg) {
        CountDispatch();
        (m_pDlg->*handler)();
    }
    return true;
}

int CVirtualDialog::NextDue(long long t) const
{
    // 0 stands for no timer, so timer ids must not be 0.
    return m_timers.NextDue(t).value_or(0);
}

// Re-arming comes before HandleTimer so that a KillTimer or SetTimer made there has the last word.
// The next period counts from now: a 50 ms timer due at 100 but fired at 300 is next due at 350,
// and the missed periods are not made up.
void CVirtualDialog::FireTimer(int id)
{
    // A window timer is periodic: it stays armed for its next period until killed.
    m_timers.Arm(id, m_clock.Now() + m_mapPeriods.at(id));
    m_vecFired.push_back({id, m_clock.Now()});
    CountDispatch();
    if (m_pDlg)
        m_pDlg->HandleTimer(id);
}

int CVirtualDialog::RunUntil(long long t)
{
    int n = 0;
    for (;;) {
        // The next event up to `t`: a click, or the earliest due timer when it is due
        // before the click was made (clicks win ties, as in the window's queue).
        const int id = NextDue(t);
        const bool clickDue = !m_queue.empty() && m_queue.front().at <= t;
        // An overdue timer counts as firing now, not at its due time. With a timer due at 100 and
        // a click at 150, the timer goes first when the clock is at 0, but the click does when a
        // handler has blocked until 200.
        const bool clickFirst =
            clickDue && (id == 0 || m_queue.front().at <= std::max(m_timers.Due(id), m_clock.Now()));
        if (clickFirst) {
            DispatchClick(t);
        } else if (id != 0) {
            m_clock.AdvanceTo(m_timers.Due(id));
            FireTimer(id);
        } else {
            break;
        }
        ++n;
    }
    m_clock.AdvanceTo(t);
    return n;
}

bool CVirtualDialog::RunUntilIdle(long long limit)
{
    while (!m_timers.Empty() || !m_queue.empty()) {
        // limit + 1 stands for "nothing within the limit"; an event due exactly at the limit still
        // runs.
        long long next = std::min(limit + 1, m_timers.Earliest().value_or(limit + 1));
        if (!m_queue.empty())
            next = std::min(next, m_queue.front().at);
        if (next > limit) {
            m_clock.AdvanceTo(limit);
            return false;
        }
        // An overdue event has a time behind the clock, so the step then covers everything due by
        // now.
        RunUntil(std::max(next, m_clock.Now()));
    }
    return true;
}

void CVirtualDialog::Close()
{
    if (m_bClosed)
        return;
    // Set before OnClose, so that a second close reached from inside it returns at once and
    // SetTimer arms nothing more.
    m_bClosed = true;
    CountDispatch();
    if (m_pDlg)
        m_pDlg->OnClose();
    m_timers.Clear();
}

void CVirtualDialog::SetTimer(int id, int ms)
{
    if (m_bClosed)
        return;   // the window's timers are gone with it
    m_timers.Arm(id, m_clock.Now() + ms);
    m_mapPeriods[id] = ms;
    // Only the dialog's own calls are listed; the periodic re-arming in FireTimer goes straight to
    // m_timers.
    m_vecArmings.push_back({id, ms, m_clock.Now()});
}

void CVirtualDialog::KillTimer(int id)
{
    m_timers.Kill(id);
}

void CVirtualDialog::Sleep(int ms)
{
    m_vecSleeps.push_back({ms, m_clock.Now()});
    m_clock.Advance(ms);
}

void CVirtualDialog::DrainEvents()
{
    ++m_nDrains;
    // Queued clicks before due timers; timers that fall due while handlers block
    // in here are due as well, as in the window's own queue.
    for (;;) {
        // Each pass starts again with the clicks and reads the clock anew, so a click whose time
        // came during a timer's handler goes ahead of the next timer.
        if (DispatchClick(m_clock.Now()))
            continue;
        const int id = NextDue(m_clock.Now());
        if (id == 0)
            return;
        FireTimer(id);
    }
}

void CVirtualDialog::EnableControl(int id, bool enable)
{
    m_enabled[id] = enable;
}

void CVirtualDialog::FocusControl(int id)
{
    m_nFocus = id;
}

std::string CVirtualDialog::PortBoxText()
{
    // SelectPort stores its index unchecked, so the range is tested here.
    if (m_nPortSel < 0 || m_nPortSel >= static_cast<int>(m_vecPortItems.size()))
        return {};
    return m_vecPortItems[static_cast<std::size_t>(m_nPortSel)];
}

void CVirtualDialog::SetPortItems(const std::vector<std::string>& items)
{
    m_vecPortItems = items;
    // The earlier selection is not kept; the next RefreshDisplay selects again from the dialog's
    // text.
    m_nPortSel = items.empty() ? -1 : 0;
}

void CVirtualDialog::RefreshDisplay()
{
    // Attach must have come first, as m_pDlg is not tested here.
    PushBindings(
        *m_pDlg,
        [this](int id, const std::string& text) {
            if (id == ctl::PortBox)
                m_nPortSel = SelectByPrefix(m_vecPortItems, text, m_nPortSel);
            else
                m_nBaudSel = SelectByPrefix(BaudItems(), text, m_nBaudSel);
        },
        [this](int id, const std::string& text) { m_mapLabels[id] = text; });
    const auto shown = [this](int id) { return m_mapLabels[id]; };
    // Port and baud are recorded as the boxes show them, so a text matching no item leaves the old
    // selection in the record.
    m_display = {shown(ctl::VersionText),  shown(ctl::SerialText),    shown(ctl::IcResultText),
                 shown(ctl::MsResultText), shown(ctl::ReceivedText),  shown(ctl::SwVersionText),
                 PortBoxText(),            BaudText(),                m_clock.Now()};
    m_vecRefreshes.push_back(m_display);
}

void CVirtualDialog::ReadControls()
{
    PullBindings(*m_pDlg, [this](int id) {
        return id == ctl::PortBox ? PortBoxText() : id == ctl::BaudBox ? BaudText() : m_mapLabels[id];
    });
}

void CVirtualDialog::MessageBox(const std::string& text, Icon icon)
{
    m_vecMessages.push_back({text, icon, m_clock.Now(), m_nOpenBoxes});
    // The box's own loop: due timers fire while it is open; clicks stay queued.
    ++m_nOpenBoxes;
    // Fixed on opening, so boxes overlap: one opened at 1000 for 500 ms, with another opened by a
    // timer at 1200, ends at 1700 with it, not at 2200. With 0 ms, timers already due still fire.
    const long long until = m_clock.Now() + m_nBoxOpenMs;
    while (const int id = NextDue(until)) {
        m_clock.AdvanceTo(m_timers.Due(id));
        FireTimer(id);
    }
    m_clock.AdvanceTo(until);
    --m_nOpenBoxes;
}
