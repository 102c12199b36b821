// Test state and the test-mode lifecycle: entering, reopening at 115200, leaving.
#include "DORVA4_TestDlg.h"

#include "ControlIds.h"
#include "ReplyRules.h"
#include "Requests.h"
#include "TimerIds.h"

#include <utility>

CDORVA4_TestDlg::CDORVA4_TestDlg(SerialLink& link, DialogServices& services, std::string entryCode)
    : m_link(link), m_services(services), m_strEntryCode(std::move(entryCode))
{
}

void CDORVA4_TestDlg::OnInitDialog()
{
    m_nPolling = 0;
    RefreshPortList();
}

void CDORVA4_TestDlg::OnClose()
{
    if (m_bClosing)
        return;
    m_bClosing = true;
    for (int id : {TIMER_REOPEN, TIMER_CLOSE, TIMER_IC_WAIT, TIMER_IC_CLEAR, TIMER_MS_WAIT, TIMER_MS_CLEAR,
                   TIMER_POLL, TIMER_POLL_CLEAR})
        m_services.KillTimer(id);
    if (m_bLinkOpen) {
        Send(req::Leave);
        Close();
    } else if (m_nTestMode == 0 && m_nPolling == 1) {
        // Closed while entering, between its two opens: the terminal has the entry
        // code, so it is told to leave at the test-mode speed all the same.
        if (Open(OpeningString(PortNameField(m_strPort), kTestModeBaud))) {
            Send(req::Leave);
            Close();
        }
    }
    // The terminal has been told to leave; a handler still running sends nothing more.
    m_nTestMode = 0;
    m_nPolling = 0;
}

void CDORVA4_TestDlg::SetTestControls(bool enable)
{
    for (int id : TestControlGroup)
        m_services.EnableControl(id, enable);
    if (enable)
        m_services.FocusControl(ctl::LoopTest);
}

void CDORVA4_TestDlg::HandleTimer(int id)
{
    // Every timer is one-shot: cancel it before its handler can re-arm it.
    m_services.KillTimer(id);
    switch (id) {
    case TIMER_REOPEN: OnReopenTimer(); break;
    case TIMER_CLOSE: OnCloseTimer(); break;
    case TIMER_IC_WAIT: CardWait(m_strIcResult, TIMER_IC_CLEAR); break;
    case TIMER_IC_CLEAR: CardClear(m_strIcResult); break;
    case TIMER_MS_WAIT: CardWait(m_strMsResult, TIMER_MS_CLEAR); break;
    case TIMER_MS_CLEAR: CardClear(m_strMsResult); break;
    case TIMER_POLL: OnPollTimer(); break;
    case TIMER_POLL_CLEAR: OnPollClearTimer(); break;
    default: break;
    }
}

void CDORVA4_TestDlg::OnSetTestMode()
{
    if (m_nTestMode != 0)
        return;
    m_services.ReadControls();
    m_strPort = m_services.PortBoxText();
    if (!Open(OpeningString(PortNameField(m_strPort), m_strBaud))) {
        // A port that cannot be opened is reported, not entered: nothing is sent.
        // A reopen still pending from an earlier click belongs to the entry this
        // click replaced: it must not run (and fail again) inside the box.
        AbandonEntry();
        return;
    }
    m_link.LinkMarkNextSendSecret();
    Send(m_strEntryCode);

    std::array<char, kEntryReplySize> reply{};
    for (int i = 0; i < kEntryReplyTries; ++i) {
        if (m_link.LinkReceiveTimed(kEntryReplySize, reply.data(), kEntryGapMs, kEntryFirstMs) > 0) {
            m_strSwVersion = ReplyText(reply.data(), reply.size());
            m_services.RefreshDisplay();
            break;
        }
    }
    m_services.Sleep(kSettleMs);
    Close();
    m_services.SetTimer(TIMER_REOPEN, kStepDelayMs);
    m_strVersion.clear();
    m_strSerial.clear();
    SetTestControls(true);
    m_services.EnableControl(ctl::EndTestMode, true);
    m_nPolling = 1;
    m_services.SetTimer(TIMER_POLL, kShowDelayMs);
}

void CDORVA4_TestDlg::OnReopenTimer()
{
    m_services.EnableControl(ctl::SetTestMode, false);
    m_services.EnableControl(ctl::EndTestMode, true);
    m_strPort = m_services.PortBoxText();
    if (!Open(OpeningString(PortNameField(m_strPort), kTestModeBaud))) {
        AbandonEntry();
        return;
    }
    Buffer scratch{};
    m_link.LinkReceiveTimed(kReplySize, scratch.data(), kReopenGapMs, kReopenFirstMs);
    m_nTestMode = 1;
}

void CDORVA4_TestDlg::OnEndTestMode()
{
    if (m_nTestMode != 1)
        return;
    Send(req::Buz3);
    m_services.Sleep(kSettleMs);
    Send(req::Leave);
    m_strVersion.clear();
    m_strSerial.clear();
    SetTestControls(false);
    m_services.DrainEvents();
    if (m_bClosing)
        return;   // the window closed meanwhile and closed the link
    m_services.Sleep(kSettleMs);
    m_services.SetTimer(TIMER_CLOSE, kStepDelayMs);
    m_services.EnableControl(ctl::EndTestMode, false);
    m_nPolling = 0;
    m_strIcResult.clear();
    m_strMsResult.clear();
    m_strVersion.clear();
    m_strSerial.clear();
    m_strSwVersion.clear();
    m_services.RefreshDisplay();
}

void CDORVA4_TestDlg::OnCloseTimer()
{
    Close();
    m_nTestMode = 0;
    m_services.EnableControl(ctl::SetTestMode, true);
    m_services.EnableControl(ctl::EndTestMode, false);
}

void CDORVA4_TestDlg::Send(std::string_view request)
{
    m_link.LinkSend(static_cast<int>(request.size()), request.data());
}

void CDORVA4_TestDlg::SendIfTestMode(std::string_view request)
{
    if (m_nTestMode == 1)
        Send(request);
}

bool CDORVA4_TestDlg::Open(const std::string& opening)
{
    m_bLinkOpen = m_link.LinkOpen(opening) >= 0;
    return m_bLinkOpen;
}

void CDORVA4_TestDlg::Close()
{
    m_link.LinkClose();
    m_bLinkOpen = false;
}

void CDORVA4_TestDlg::AbandonEntry()
{
    // Back to Idle before the message box: its own event loop runs our timers.
    for (int id : {TIMER_REOPEN, TIMER_POLL, TIMER_POLL_CLEAR})
        m_services.KillTimer(id);
    m_nPolling = 0;
    SetTestControls(false);
    m_services.EnableControl(ctl::EndTestMode, false);
    m_services.EnableControl(ctl::SetTestMode, true);
    m_services.FocusControl(ctl::SetTestMode);
    ReportOpenFailure();
}

void CDORVA4_TestDlg::ReportOpenFailure()
{
    const SerialLink::Failure f = m_link.LinkLastFailure();
    std::string text = "Cannot open the serial port";
    if (!f.port.empty())
        text += " " + f.port;
    if (!f.device.empty())
        text += " (" + f.device + ")";
    text += ".\n\n" + f.reason;
    ShowMessage(text, DialogServices::Icon::Error);
}

void CDORVA4_TestDlg::ShowMessage(const std::string& text, DialogServices::Icon icon)
{
    // E.g. the reopen failing inside the "do not exist serial port" box: the user is
    // already reading why, and the window is back in Idle either way.
    if (m_bMessageOpen)
        return;
    m_bMessageOpen = true;
    m_services.MessageBox(text, icon);
    m_bMessageOpen = false;
}
