// The receive poll for unsolicited data, and the IC and magnetic card tests.
#include "DORVA4_TestDlg.h"

#include "ReplyRules.h"
#include "Requests.h"
#include "TimerIds.h"

// Runs two timer-driven cycles over one link: a poll that shows unsolicited data and then blanks
// it, and a card test that goes from click to wait to clear. Steps hand over by arming the next
// one-shot timer. The click zeroes m_nPolling; CardClear sets it again and restarts the poll.
void CDORVA4_TestDlg::OnPollTimer()
{
    Buffer reply{};
    if (m_link.LinkReceiveTimed(kReplySize, reply.data(), kPollGapMs, kPollFirstMs) <= 0) {
        m_services.SetTimer(TIMER_POLL, kShowDelayMs);
        return;
    }
    m_strReceived = ReplyText(reply.data(), reply.size());
    m_services.RefreshDisplay();
    m_services.SetTimer(TIMER_POLL_CLEAR, kShowDelayMs);
}

void CDORVA4_TestDlg::OnPollClearTimer()
{
    m_strReceived.clear();
    m_services.RefreshDisplay();
    // A card click while the text was showing has zeroed m_nPolling; the poll then stays off here
    // until CardClear re-arms it.
    if (m_nPolling == 1)
        m_services.SetTimer(TIMER_POLL, kShowDelayMs);
}

bool CDORVA4_TestDlg::IsWaitText(std::string_view text)
{
    return text == kWaitIcCard || text == kWaitMsCard;
}

int CDORVA4_TestDlg::CardWaitMs()
{
    // Each read waits the link's default time for a first byte.
    return kCardReadTries * SerialLink::kReceiveFirstMs;
}

void CDORVA4_TestDlg::OnIfm() { CardClick(req::IcCard, m_strIcResult, kWaitIcCard, TIMER_IC_WAIT); }
void CDORVA4_TestDlg::OnMsr() { CardClick(req::MsCard, m_strMsResult, kWaitMsCard, TIMER_MS_WAIT); }

void CDORVA4_TestDlg::CardClick(std::string_view request, std::string& result, std::string_view waitText,
                                int waitTimer)
{
    if (m_nTestMode != 1)
        return;
    Send(request);
    result = waitText;
    m_services.RefreshDisplay();
    m_services.SetTimer(waitTimer, kStepDelayMs);
    m_nPolling = 0;
}

void CDORVA4_TestDlg::CardWait(std::string& result, int clearTimer)
{
    Buffer reply{};
    m_link.LinkPrepareReceive();
    // Preset, so the timeout text stands when no read returns bytes, and also when StopWaiting
    // ends the loop before the first read.
    result = kCardTimeout;
    for (int attempt = 0; attempt < kCardReadTries && !m_services.StopWaiting(); ++attempt) {
        if (m_link.LinkReceive(kReplySize, reply.data()) > 0) {
            result = CardVerdict(reply.data(), reply.size());
            break;
        }
    }
    m_services.RefreshDisplay();
    m_services.SetTimer(clearTimer, kShowDelayMs);
}

void CDORVA4_TestDlg::CardClear(std::string& result)
{
    result.clear();
    m_services.RefreshDisplay();
    m_nPolling = 1;
    m_services.SetTimer(TIMER_POLL, kShowDelayMs);
}
