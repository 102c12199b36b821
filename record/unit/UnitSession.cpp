#include "UnitSession.h"

#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "ReplyRules.h"
#include "UnitId.h"

#include <algorithm>
#include <utility>

namespace {

// Something was tested, or the unit ended for a reason worth keeping.
bool IsUnit(const CUnitRecord& unit)
{
    return !unit.strError.empty() || std::any_of(unit.steps.begin(), unit.steps.end(), [](const CUnitStep& step) {
               return step.outcome != EUnitOutcome::Skipped;
           });
}

}  // namespace

CUnitSession::CUnitSession(CUnitRecord base, Sink sink, Clock wall)
    : m_base(std::move(base)), m_sink(std::move(sink)), m_wall(std::move(wall))
{
}

void CUnitSession::OnLineChunk(const CLineChunk& chunk)
{
    // The entry code's own chunk is no request: OnEntrySent follows it.
    if (chunk.direction == CLineChunk::Direction::Sent && chunk.nSecretBytes == 0)
        OnRequestSent();
    else if (chunk.direction == CLineChunk::Direction::Received)
        OnReplyReceived(chunk.strBytes);
}

void CUnitSession::OnEntrySent(const CLineEntry& entry)
{
    OnEntrySent(entry.strPort, entry.strDevice, static_cast<int>(entry.nBaud));
}

void CUnitSession::SetChecks(const CUnitChecks& checks)
{
    m_checks = checks;
    m_base.strLabelSerial = checks.label.value_or(std::string());
    m_base.expectedSerial = checks.serial;
    m_base.expectedRevision = checks.revision;
}

void CUnitSession::OnEntrySent(const std::string& port, const std::string& device, int baud)
{
    // A new entry while a session runs (e.g. after the line came back) starts afresh.
    End();
    m_unit = m_base;
    m_unit.strPort = port;
    m_unit.strDevice = device;
    m_unit.nEntryBaud = baud;
    m_bActive = true;
    m_strInterrupt.clear();
    m_strReply.clear();
    StartUnit(m_wall());
}

CUnitSession::COpenStep* CUnitSession::Clicking()
{
    for (std::size_t i = m_vecOpen.size(); i-- > 0;)
        if (m_vecOpen[i].bClicking)
            return &m_vecOpen[i];
    return nullptr;
}

const std::string& CUnitSession::Reply()
{
    const COpenStep* clicking = Clicking();
    return clicking ? clicking->strReply : m_strReply;
}

void CUnitSession::OnRequestSent()
{
    // The request belongs to the click running now, the innermost one: a click that
    // runs inside another one's wait keeps its reply apart from the outer one's.
    m_strReply.clear();
    if (COpenStep* clicking = Clicking()) {
        clicking->bSent = true;
        clicking->strReply.clear();
    }
}

void CUnitSession::OnReplyReceived(const std::string& bytes)
{
    if (COpenStep* clicking = Clicking())
        clicking->strReply += bytes;
    else
        m_strReply += bytes;
}

void CUnitSession::OnClickStarted(int button)
{
    if (button == ctl::SetTestMode) {
        m_bEntering = true;
        return;
    }
    if (!m_bActive)
        return;
    const CUnitStepInfo* info = UnitStepOfButton(button);
    if (!info)
        return;
    COpenStep open{info, {}, true, false, false, m_nClicks++, {}};
    open.step.strName = info->name;
    open.step.nStartWallMs = m_wall();
    if (const auto it = m_checks.text.find(info->name); it != m_checks.text.end())
        open.step.expected = it->second;
    m_vecOpen.push_back(std::move(open));
}

void CUnitSession::OnClickFinished(int button)
{
    if (button == ctl::SetTestMode) {
        m_bEntering = false;
        return;
    }
    if (button == ctl::EndTestMode) {
        End();
        return;
    }
    // The newest open step of this button is the click that just returned.
    for (std::size_t i = m_vecOpen.size(); i-- > 0;) {
        COpenStep& open = m_vecOpen[i];
        if (open.info->button != button || !open.bClicking)
            continue;
        open.bClicking = false;
        // A card step goes on until its verdict shows; one whose request never went
        // out (its wait text never showed) has nothing to wait for.
        if (open.info->kind != EUnitStepKind::Card || !CDORVA4_TestDlg::IsWaitText(open.step.strValue))
            CloseStep(i, m_wall());
        return;
    }
}

void CUnitSession::OnLabelShown(int label, const std::string& bytes)
{
    if (!m_bActive)
        return;
    // Only the label's new text comes from the reply just received (clearing it does not).
    const std::string reply = Reply();
    if (label == ctl::SerialText && !bytes.empty() && !reply.empty()) {
        std::string serial, revision;
        SerialFields(reply, serial, revision);
        if (!m_unit.terminal.strSerial.empty() && !serial.empty() && serial != m_unit.terminal.strSerial) {
            // Another terminal: the unit so far ends here; the steps still open (the
            // one that read this number among them) belong to the new one.
            const long long now = m_wall();
            FinishUnit(now);
            m_unit.terminal = {};
            m_unit.steps.clear();
            StartUnit(now);
        }
    }
    NoteTerminalLabel(m_unit.terminal, label, bytes, reply, m_bEntering);

    if (bytes.empty())
        return;   // a label clearing after its half second changes no step's value
    for (std::size_t i = m_vecOpen.size(); i-- > 0;) {
        COpenStep& open = m_vecOpen[i];
        if (open.info->label != label)
            continue;
        open.step.strValue = bytes;
        open.step.strReply = CDORVA4_TestDlg::IsWaitText(bytes) ? std::string() : reply;
        if (open.info->kind == EUnitStepKind::Card && !CDORVA4_TestDlg::IsWaitText(bytes) && !open.bClicking)
            CloseStep(i, m_wall());
        return;
    }
}

void CUnitSession::OnLineFault()
{
    // A fault belongs to the steps open now.
    for (COpenStep& open : m_vecOpen)
        open.bFault = true;
}

void CUnitSession::OnLineLost(const std::string& reason)
{
    if (!m_bActive)
        return;
    m_unit.strError = reason;
    OnLineFault();
    End();
}

void CUnitSession::OnConfirmed(std::optional<bool> seen, const std::string& why)
{
    if (m_unit.steps.empty() || m_unit.steps.back().outcome != EUnitOutcome::Sent)
        return;   // only an output that went out and is not judged otherwise
    CUnitStep& step = m_unit.steps.back();
    step.outcome = !seen ? EUnitOutcome::Timeout : *seen ? EUnitOutcome::Pass : EUnitOutcome::Fail;
    step.strError = seen && *seen ? std::string() : why;
}

void CUnitSession::OnInterrupted(const std::string& reason)
{
    if (m_strInterrupt.empty())
        m_strInterrupt = reason;
}

void CUnitSession::End()
{
    if (!m_bActive)
        return;
    const long long now = m_wall();
    while (!m_vecOpen.empty())
        CloseStep(m_vecOpen.size() - 1, now);
    FinishUnit(now);
    m_bActive = false;
}

void CUnitSession::StartUnit(long long wallMs)
{
    m_unit.strId = NewUnitId();
    m_unit.nStartWallMs = wallMs;
    m_unit.nEndWallMs = wallMs;
}

void CUnitSession::FinishUnit(long long wallMs)
{
    // Steps in the order they were clicked (a card step closes after later clicks).
    std::vector<std::size_t> order(m_unit.steps.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return m_vecStepSeq[a] < m_vecStepSeq[b]; });
    std::vector<CUnitStep> steps;
    for (const std::size_t i : order)
        steps.push_back(std::move(m_unit.steps[i]));
    m_unit.steps = std::move(steps);
    m_vecStepSeq.clear();
    m_unit.nEndWallMs = wallMs;
    m_unit.outcome = OverallOutcome(m_unit.steps);
    if (!m_strInterrupt.empty()) {
        m_unit.outcome = EUnitOutcome::Aborted;
        m_unit.strError = m_strInterrupt;
    } else if (!m_unit.strError.empty() && m_unit.outcome != EUnitOutcome::Aborted) {
        m_unit.outcome = EUnitOutcome::Error;
    }
    if (m_sink && IsUnit(m_unit))
        m_sink(m_unit);
    m_unit.strError.clear();
}

void CUnitSession::CloseStep(std::size_t index, long long wallMs)
{
    COpenStep open = std::move(m_vecOpen[index]);
    m_vecOpen.erase(m_vecOpen.begin() + static_cast<std::ptrdiff_t>(index));
    CUnitStep& step = open.step;
    step.nDurationMs = wallMs - step.nStartWallMs;
    CUnitVerdict verdict = JudgeStep(*open.info, {step.strValue, step.strReply, open.bSent, open.bFault}, m_checks);
    if (open.bFault && !m_unit.strError.empty())
        verdict.strWhy = m_unit.strError;
    if (!m_strInterrupt.empty() && !open.bFault) {
        verdict = {EUnitOutcome::Aborted, m_strInterrupt};
    }
    step.outcome = verdict.outcome;
    step.strError = std::move(verdict.strWhy);
    if (open.info->kind == EUnitStepKind::Card && CDORVA4_TestDlg::IsWaitText(step.strValue))
        step.strValue.clear();
    m_unit.steps.push_back(std::move(step));
    m_vecStepSeq.push_back(open.nSeq);
}
