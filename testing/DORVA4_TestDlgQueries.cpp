// Queries, output commands and the loop test.
#include "DORVA4_TestDlg.h"

#include "ReplyRules.h"
#include "Requests.h"
#include "TimerIds.h"

void CDORVA4_TestDlg::Query(std::string_view request, std::string& field, ReplyFormat format)
{
    if (m_nTestMode != 1)
        return;
    field.clear();
    m_services.RefreshDisplay();
    // The window may close in any DrainEvents: the query then stops there.
    m_services.DrainEvents();   // paint the cleared label before the window blocks
    if (m_bClosing)
        return;
    Send(request);
    m_services.DrainEvents();
    if (m_bClosing)
        return;
    Buffer reply;
    reply.fill(0);
    m_link.LinkReceive(kReplySize, reply.data());   // nothing received leaves it zeroed
    m_services.DrainEvents();
    if (m_bClosing)
        return;
    field = format(reply.data(), reply.size());
    m_services.RefreshDisplay();
}

void CDORVA4_TestDlg::OnVersion() { Query(req::Version, m_strVersion, ReplyText); }
void CDORVA4_TestDlg::OnSwVersion() { Query(req::SwVersion, m_strSwVersion, ReplyText); }
void CDORVA4_TestDlg::OnSerialNumber() { Query(req::Serial, m_strSerial, SerialNumberText); }

void CDORVA4_TestDlg::OnBuz1() { SendIfTestMode(req::Buz1); }
void CDORVA4_TestDlg::OnBuz2() { SendIfTestMode(req::Buz2); }
void CDORVA4_TestDlg::OnBuz3() { SendIfTestMode(req::Buz3); }
void CDORVA4_TestDlg::OnBuz4() { SendIfTestMode(req::Buz4); }
void CDORVA4_TestDlg::OnLed1() { SendIfTestMode(req::Led1); }
void CDORVA4_TestDlg::OnLed2() { SendIfTestMode(req::Led2); }
void CDORVA4_TestDlg::OnLed3() { SendIfTestMode(req::Led3); }
void CDORVA4_TestDlg::OnLed4() { SendIfTestMode(req::Led4); }
void CDORVA4_TestDlg::OnLedAllOff() { SendIfTestMode(req::LedAllOff); }
void CDORVA4_TestDlg::OnLedAllOn() { SendIfTestMode(req::LedAllOn); }
void CDORVA4_TestDlg::OnWaitCancel() { SendIfTestMode(req::WaitCancel); }

void CDORVA4_TestDlg::OnLoopTest()
{
    static constexpr std::string_view kSequence[] = {
        req::Buz1, req::Buz2, req::Buz3, req::Buz4,
        req::LedAllOn, req::LedAllOff, req::LedAllOn, req::LedAllOff,
        req::LedAllOn, req::LedAllOff, req::LedAllOn, req::LedAllOff};

    SetTestControls(false);
    OnSwVersion();
    OnVersion();
    OnSerialNumber();
    bool first = true;
    for (std::string_view request : kSequence) {
        // The window closed inside a query: the process should end now, not after
        // the remaining waits.
        if (m_bClosing)
            return;
        // The state is checked at every step: a leave may have run inside a query.
        if (!first)
            m_services.Sleep(kLoopStepMs);
        first = false;
        SendIfTestMode(request);
    }
    SetTestControls(true);
}
