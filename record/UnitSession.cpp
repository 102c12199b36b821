#include "UnitSession.h"

#include "ControlIds.h"
#include "ReplyRules.h"

#include <algorithm>
#include <utility>

namespace {

bool IsCardWaitText(std::string_view text)
{
    return text == kWaitIcCard || text == kWaitMsCard;
}

}  // namespace

CUnitSession::CUnitSession(CUnitRecord base, Sink sink, Clock wall)
    : m_base(std::move(base)), m_sink(std::move(sink)), m_wall(std::move(wall))
{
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
    StartUnit(m_wall());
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
    COpenStep open{info, {}, true, false, m_nClicks++};
    open.step.strName = info->name;
    open.step.nStartWallMs = m_wall();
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
        if (open.info->kind != UnitStepKind::Card || !IsCardWaitText(open.step.strValue))
            CloseStep(i, m_wall());
        return;
    }
}

void CUnitSession::OnLabelShown(int label, const std::string& bytes)
{
    if (!m_bActive)
        return;
    if (label == ctl::SerialText && !bytes.empty()) {
        std::string serial, revision;
        SplitSerialText(bytes, serial, revision);
        if (!m_unit.terminal.strSerial.empty() && serial != m_unit.terminal.strSerial) {
            // Another terminal: the unit so far ends here; the steps still open (the
            // one that read this number among them) belong to the new one.
            const long long now = m_wall();
            FinishUnit(now);
            m_unit.terminal = {};
            m_unit.steps.clear();
            StartUnit(now);
        }
    }
    NoteTerminalLabel(m_unit.terminal, label, bytes, m_bEntering);

    if (bytes.empty())
        return;   // a label clearing after its half second changes no step's value
    for (std::size_t i = m_vecOpen.size(); i-- > 0;) {
        COpenStep& open = m_vecOpen[i];
        if (open.info->label != label)
            continue;
        open.step.strValue = bytes;
        if (open.info->kind == UnitStepKind::Card && !IsCardWaitText(bytes) && !open.bClicking)
            CloseStep(i, m_wall());
        return;
    }
}

void CUnitSession::OnLineFault()
{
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
    if (!m_unit.strError.empty() && m_unit.outcome != UnitOutcome::Aborted)
        m_unit.outcome = UnitOutcome::Error;
    if (m_sink)
        m_sink(m_unit);
    m_unit.strError.clear();
}

void CUnitSession::CloseStep(std::size_t index, long long wallMs)
{
    COpenStep open = std::move(m_vecOpen[index]);
    m_vecOpen.erase(m_vecOpen.begin() + static_cast<std::ptrdiff_t>(index));
    CUnitStep& step = open.step;
    step.nDurationMs = wallMs - step.nStartWallMs;
    step.outcome = JudgeStep(*open.info, step.strValue, std::nullopt, open.bFault);
    if (open.bFault)
        step.strError = m_unit.strError.empty() ? "the line failed" : m_unit.strError;
    else if (step.outcome == UnitOutcome::Error)
        step.strError = IsCardWaitText(step.strValue) ? "test mode ended before the card's verdict"
                                                      : "nothing was sent: not in test mode";
    if (open.info->kind == UnitStepKind::Card && IsCardWaitText(step.strValue))
        step.strValue.clear();
    m_unit.steps.push_back(std::move(step));
    m_vecStepSeq.push_back(open.nSeq);
}
