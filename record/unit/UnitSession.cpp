/*
 * Builds unit records from click, label, line and signal events and judges them against a plan.
 * OnEntrySent opens a session; a click opens a step in m_vecOpen, replies are credited to the
 * innermost running click, a label's text becomes the step's value, and CloseStep judges the step
 * and moves it to m_unit.steps. FinishUnit puts the steps in click order, judges the unit and
 * hands it to the sink, called from End or when a different serial number shows. While a unit
 * runs, m_unit.steps and m_vecStepSeq are parallel and must grow together. Queries answer from the
 * running unit while m_bActive is set, and from the last finished one afterwards.
 */
#include "UnitSession.h"

#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "ReplyRules.h"
#include "UnitId.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// The steady clock's zero point is arbitrary, so only differences between two of these values mean
// anything.
long long SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

EPlanStepState StateOf(EUnitOutcome outcome)
{
    switch (outcome) {
    case EUnitOutcome::Pass: return EPlanStepState::Pass;
    case EUnitOutcome::Fail: return EPlanStepState::Fail;
    case EUnitOutcome::Timeout: return EPlanStepState::Timeout;
    case EUnitOutcome::Aborted: return EPlanStepState::Aborted;
    case EUnitOutcome::Sent: return EPlanStepState::Sent;
    // A skipped step sent nothing, so for the plan it has not been attempted.
    case EUnitOutcome::Skipped: return EPlanStepState::NotYet;
    // Both leave the switch for the Error state at the end.
    case EUnitOutcome::Error:
    case EUnitOutcome::Incomplete: break;
    }
    return EPlanStepState::Error;
}

// Something was tested, or the unit ended for a reason worth keeping.
bool IsUnit(const CUnitRecord& unit)
{
    return !unit.strError.empty() || std::any_of(unit.steps.begin(), unit.steps.end(), [](const CUnitStep& step) {
               return step.outcome != EUnitOutcome::Skipped;
           });
}

}  // namespace

// Only `steady` has a fallback. `wall` must be callable, since OnEntrySent calls it and an empty
// std::function throws.
CUnitSession::CUnitSession(CUnitRecord base, Sink sink, Clock wall, Clock steady)
    : m_base(std::move(base)),
      m_sink(std::move(sink)),
      m_wall(std::move(wall)),
      m_steady(steady ? std::move(steady) : Clock(SteadyNowMs))
{
    m_plan.bConfirm = false;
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

void CUnitSession::SetPlan(CTestPlan plan)
{
    m_plan = std::move(plan);
    // Copied field by field so that the label in m_checks survives a change of plan. Steps already
    // closed are not judged again; steps closing from now on are.
    m_checks.text = m_plan.expect.text;
    m_checks.serial = m_plan.expect.serial;
    m_checks.revision = m_plan.expect.revision;
    if (m_bActive) {
        m_unit.strPlan = m_plan.strName;
        m_unit.strPlanDigest = m_plan.strDigest;
        m_unit.planSteps = m_plan.steps;
        m_unit.expectedSerial = m_checks.serial;
        m_unit.expectedRevision = m_checks.revision;
    }
    Changed();
}

void CUnitSession::SetLabel(const std::string& label)
{
    m_strLabel = label;
    // An empty label resets the optional, so the serial step is judged without a label and not
    // against an empty one.
    if (label.empty())
        m_checks.label.reset();
    else
        m_checks.label = label;
    if (m_bActive) {
        m_unit.strLabelSerial = label;
        RejudgeSerialSteps();
    }
    Changed();
}

void CUnitSession::SetOperator(const std::string& name)
{
    m_strOperator = name;
    if (m_bActive)
        m_unit.strOperator = Operator();
    Changed();
}

const std::string& CUnitSession::Operator() const
{
    return m_strOperator.empty() ? m_base.strOperator : m_strOperator;
}

void CUnitSession::RejudgeSerialSteps()
{
    const CUnitStepInfo* serial = FindUnitStep("serial");
    for (CUnitStep& step : m_unit.steps) {
        // Only a step that was judged PASS or FAIL can change with the label. A timeout, a fault
        // or an abort says nothing about the number and stays as it is.
        if (step.strName != serial->name || (step.outcome != EUnitOutcome::Pass && step.outcome != EUnitOutcome::Fail))
            continue;
        // The two flags stand for "sent" and "no fault", as CloseStep would pass them for such a
        // step.
        CUnitVerdict verdict = JudgeStep(*serial, {step.strValue, step.strReply, true, false}, m_checks);
        step.outcome = verdict.outcome;
        step.strError = std::move(verdict.strWhy);
    }
}

void CUnitSession::OnEntrySent(const std::string& port, const std::string& device, int baud)
{
    // A new entry while a session runs (e.g. after the line came back) starts afresh.
    End();
    // Starting from a copy of the base drops everything of the previous session's unit, its
    // terminal and steps included.
    m_unit = m_base;
    m_unit.strPort = port;
    m_unit.strDevice = device;
    m_unit.nEntryBaud = baud;
    m_bActive = true;
    m_strInterrupt.clear();
    m_strReply.clear();
    // From here the queries must not show the previous session's unit, even if this session never
    // produces one.
    m_lastUnit.reset();
    // Both clocks are read before StartUnit because Now() is computed from this pair.
    m_nWallAtEntry = m_wall();
    m_nSteadyAtEntry = m_steady();
    StartUnit(Now());
    Changed();
}

long long CUnitSession::Now() const
{
    // With the wall clock at 1000 and the steady clock at 500 on entry, a steady reading of 750
    // gives 1250. A steady reading below the entry's counts as no advance, so the result never
    // falls below the start.
    return m_nWallAtEntry + std::max(0LL, m_steady() - m_nSteadyAtEntry);
}

CUnitSession::COpenStep* CUnitSession::Clicking()
{
    // Searched from the newest, since a nested click is pushed after its outer one. Cards that
    // only wait for their verdict have bClicking false and are passed over. The pointer is good
    // only until m_vecOpen next grows or shrinks.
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
    // Handled before the m_bActive test: entering test mode is noted whether or not a session is
    // running, and NoteTerminalLabel is given the flag.
    if (button == ctl::SetTestMode) {
        m_bEntering = true;
        return;
    }
    if (!m_bActive)
        return;
    const CUnitStepInfo* info = UnitStepOfButton(button);
    if (!info)
        return;
    // The values follow COpenStep's field order: the click is running, with no fault and nothing
    // sent yet. m_nClicks is not reset between sessions, as only the order of the numbers matters.
    COpenStep open{info, {}, true, false, false, m_nClicks++, {}};
    open.step.strName = info->name;
    open.step.nStartWallMs = Now();
    if (const auto it = m_checks.text.find(info->name); it != m_checks.text.end())
        open.step.expected = it->second;
    m_vecOpen.push_back(std::move(open));
    Changed();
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
        // Cleared before the card test: a card left open is then closed by OnLabelShown, which
        // requires that its click has returned.
        open.bClicking = false;
        // A card step goes on until its verdict shows; one whose request never went
        // out (its wait text never showed) has nothing to wait for.
        if (open.info->kind != EUnitStepKind::Card || !CDORVA4_TestDlg::IsWaitText(open.step.strValue))
            CloseStep(i, Now());
        // CloseStep may have erased the entry that `open` refers to, so the search must stop here.
        return;
    }
}

void CUnitSession::OnLabelShown(int label, const std::string& bytes)
{
    if (!m_bActive)
        return;
    // Only the label's new text comes from the reply just received (clearing it does not).
    const std::string reply = Reply();
    // An empty label or an empty reply cannot show a terminal swap, so neither can split the unit.
    if (label == ctl::SerialText && !bytes.empty() && !reply.empty()) {
        std::string serial, revision;
        SerialFields(reply, serial, revision);
        // Both numbers must be known. With "A1" on record, a reply giving "A2" splits the unit,
        // while a first number or a repeated "A1" does not.
        if (!m_unit.terminal.strSerial.empty() && !serial.empty() && serial != m_unit.terminal.strSerial) {
            // Another terminal: the unit so far ends here; the steps still open (the
            // one that read this number among them) belong to the new one.
            const long long now = Now();
            // Finished before the terminal is cleared, because the old unit's record still needs
            // the old terminal's fields. FinishUnit also empties m_vecStepSeq, so clearing the
            // steps below keeps the two in line.
            FinishUnit(now);
            m_unit.terminal = {};
            m_unit.steps.clear();
            StartUnit(now);
        }
    }
    // Comes after the split, so that the new number is noted in the new unit and not in the
    // finished one.
    NoteTerminalLabel(m_unit.terminal, label, bytes, reply, m_bEntering);

    if (bytes.empty())
        return;   // a label clearing after its half second changes no step's value
    // Only the newest open step with this label takes the text; an older one waiting on the same
    // label keeps its value.
    for (std::size_t i = m_vecOpen.size(); i-- > 0;) {
        COpenStep& open = m_vecOpen[i];
        if (open.info->label != label)
            continue;
        open.step.strValue = bytes;
        // While the wait text shows there is no answer yet, so no reply is stored with it.
        open.step.strReply = CDORVA4_TestDlg::IsWaitText(bytes) ? std::string() : reply;
        // A verdict that shows while the click's handler is still running is only stored here;
        // OnClickFinished then closes the step.
        if (open.info->kind == EUnitStepKind::Card && !CDORVA4_TestDlg::IsWaitText(bytes) && !open.bClicking)
            CloseStep(i, Now());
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
    // The reason must be in place before End(), since CloseStep copies it into each faulted step.
    m_unit.strError = reason;
    OnLineFault();
    End();
}

void CUnitSession::OnEntryFailed(const std::string& reason)
{
    if (!m_bActive)
        return;
    m_unit.strError = reason;
    // Makes FinishUnit add the entry step if the unit has no other.
    m_bEntryFailed = true;
    OnLineFault();
    End();
}

void CUnitSession::OnConfirmed(std::optional<bool> seen, const std::string& why)
{
    if (m_unit.steps.empty() || m_unit.steps.back().outcome != EUnitOutcome::Sent)
        return;   // only an output that went out and is not judged otherwise
    CUnitStep& step = m_unit.steps.back();
    // No answer gives TIMEOUT, true gives PASS and false gives FAIL. Only a PASS drops `why`.
    step.outcome = !seen ? EUnitOutcome::Timeout : *seen ? EUnitOutcome::Pass : EUnitOutcome::Fail;
    step.strError = seen && *seen ? std::string() : why;
    Changed();
}

bool CUnitSession::Confirm(bool seen)
{
    // Stricter than OnConfirmed alone: the session must be active and the plan must want a
    // confirmation for this step.
    if (!Question())
        return false;
    OnConfirmed(seen, seen ? std::string() : "the operator answered no");
    return true;
}

std::optional<CConfirmQuestion> CUnitSession::Question() const
{
    if (!m_bActive || m_unit.steps.empty() || m_unit.steps.back().outcome != EUnitOutcome::Sent)
        return std::nullopt;
    const CUnitStepInfo* info = FindUnitStep(m_unit.steps.back().strName);
    // A step with no prompt text has nothing to ask, so it yields no question even if the plan
    // wants a confirmation.
    if (!info || !m_plan.NeedsConfirmation(*info) || !info->prompt)
        return std::nullopt;
    return CConfirmQuestion{info->name, info->prompt};
}

void CUnitSession::OnInterrupted(const std::string& reason)
{
    // The first reason is kept; later ones do not replace it. The session is not ended here.
    if (m_strInterrupt.empty())
        m_strInterrupt = reason;
}

void CUnitSession::End()
{
    if (!m_bActive)
        return;
    const long long now = Now();
    // Each CloseStep removes one entry, so this ends with m_vecOpen empty. It must run before
    // FinishUnit, or the open steps would be missing from the record. All of them end at the same
    // `now`.
    while (!m_vecOpen.empty())
        CloseStep(m_vecOpen.size() - 1, now);
    FinishUnit(now);
    // Cleared before Changed(), so observers asking now are shown the finished unit.
    m_bActive = false;
    m_bEntryFailed = false;
    // The label was the unit in hand's: the next session's unit needs its own.
    m_strLabel.clear();
    m_checks.label.reset();
    Changed();
}

// Sets what differs from unit to unit. Port, device and baud are left alone, so they carry over
// when terminals are swapped within a session.
void CUnitSession::StartUnit(long long wallMs)
{
    m_unit.strId = NewUnitId();
    m_unit.nStartWallMs = wallMs;
    m_unit.nEndWallMs = wallMs;
    m_unit.strOperator = Operator();
    m_unit.strLabelSerial = m_strLabel;
    m_unit.strPlan = m_plan.strName;
    m_unit.strPlanDigest = m_plan.strDigest;
    m_unit.planSteps = m_plan.steps;
    m_unit.expectedSerial = m_checks.serial;
    m_unit.expectedRevision = m_checks.revision;
}

std::vector<CUnitStep> CUnitSession::StepsAsClicked() const
{
    // A card step closes after later clicks; the record lists steps as clicked.
    std::vector<std::size_t> order(m_unit.steps.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // A card clicked first (0) and a version step clicked second (1) may close the other way
    // round: the steps are then version, card with numbers 1, 0, and sorting puts the card first.
    // Each step needs its number in m_vecStepSeq, so this is for a running unit only.
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return m_vecStepSeq[a] < m_vecStepSeq[b]; });
    std::vector<CUnitStep> steps;
    for (const std::size_t i : order)
        steps.push_back(m_unit.steps[i]);
    return steps;
}

CUnitEnd CUnitSession::EndFacts() const
{
    // These are, in order: interrupted, ended with an error, label present, operator named.
    // Verdict() passes the same four by position.
    return {!m_strInterrupt.empty(), !m_unit.strError.empty(), !m_unit.strLabelSerial.empty(), OperatorNamed()};
}

void CUnitSession::FinishUnit(long long wallMs)
{
    m_unit.steps = StepsAsClicked();
    m_vecStepSeq.clear();
    m_unit.nEndWallMs = wallMs;
    if (m_bEntryFailed && m_unit.steps.empty())
        AddEntryFailure(m_unit, m_unit.strError);
    // Decided before strError is filled in below. Otherwise the text about missing steps could
    // turn a session with only skipped steps into a unit.
    const bool isUnit = IsUnit(m_unit);
    m_lastVerdict = JudgeUnit(m_plan, m_unit.steps, EndFacts());
    m_unit.outcome = m_lastVerdict.outcome;
    // An interruption outranks the other reasons. The missing text replaces strError only when the
    // unit is judged INCOMPLETE.
    if (!m_strInterrupt.empty())
        m_unit.strError = m_strInterrupt;
    else if (m_unit.outcome == EUnitOutcome::Incomplete)
        m_unit.strError = m_lastVerdict.MissingText();
    if (isUnit) {
        m_lastUnit = m_unit;
        if (m_sink)
            m_sink(m_unit);
    }
    // After a terminal swap the same m_unit goes on, and a leftover text would count as an error
    // of the next unit in IsUnit and EndFacts.
    m_unit.strError.clear();
}

std::vector<CPlanStepStatus> CUnitSession::PlanStatus() const
{
    const std::vector<CUnitStep> steps = m_bActive ? StepsAsClicked() : m_lastUnit ? m_lastUnit->steps
                                                                                   : std::vector<CUnitStep>();
    const std::optional<CConfirmQuestion> question = Question();
    std::vector<CPlanStepStatus> rows;
    for (const std::string& name : m_plan.DistinctSteps()) {
        CPlanStepStatus row;
        row.strName = name;
        // Skipped steps are not counted: two clicks of which one sent nothing make one attempt.
        row.nAttempts = static_cast<int>(std::count_if(steps.begin(), steps.end(), [&name](const CUnitStep& step) {
            return step.strName == name && step.outcome != EUnitOutcome::Skipped;
        }));
        if (const CUnitStep* last = LastAttempt(steps, name)) {
            row.state = StateOf(last->outcome);
            row.strValue = last->strValue;
            row.strWhy = last->strError;
            const CUnitStepInfo* info = FindUnitStep(name);
            // A sent output is awaiting the operator only while Question() is about this very
            // step. Once another step has ended after it, or the session is over, it shows as
            // unconfirmed.
            if (row.state == EPlanStepState::Sent && info && m_plan.NeedsConfirmation(*info))
                row.state = question && question->strStep == name ? EPlanStepState::AwaitingOperator
                                                                   : EPlanStepState::Unconfirmed;
        }
        // Comes last so that an attempt now open overrides the state of an earlier one; the value
        // and reason shown are still the earlier attempt's.
        if (m_bActive && std::any_of(m_vecOpen.begin(), m_vecOpen.end(),
                                     [&name](const COpenStep& open) { return open.step.strName == name; }))
            row.state = EPlanStepState::Running;
        rows.push_back(std::move(row));
    }
    return rows;
}

CPlanVerdict CUnitSession::Verdict() const
{
    if (m_bActive)
        return JudgeUnit(m_plan, StepsAsClicked(), EndFacts());
    if (m_lastUnit)
        return m_lastVerdict;
    // No unit yet: what the next one would lack before its first step.
    return JudgeUnit(m_plan, {}, {false, false, !m_strLabel.empty(), OperatorNamed()});
}

CUnitRecord CUnitSession::Record() const
{
    if (!m_bActive)
        return m_lastUnit.value_or(CUnitRecord{});
    // Works on a copy, so asking for the record does not alter the unit being built.
    CUnitRecord record = m_unit;
    record.steps = StepsAsClicked();
    record.nEndWallMs = Now();
    const CPlanVerdict verdict = JudgeUnit(m_plan, record.steps, EndFacts());
    record.outcome = verdict.outcome;
    // The interruption comes first, then an error already noted, then what the plan still lacks.
    if (!m_strInterrupt.empty())
        record.strError = m_strInterrupt;
    else if (record.strError.empty())
        record.strError = verdict.MissingText();
    return record;
}

void CUnitSession::AddObserver(CUnitSessionObserver& observer)
{
    // Only the address is kept, so an observer must stay alive until it is removed.
    m_vecObservers.push_back(&observer);
}

void CUnitSession::RemoveObserver(CUnitSessionObserver& observer)
{
    m_vecObservers.erase(std::remove(m_vecObservers.begin(), m_vecObservers.end(), &observer), m_vecObservers.end());
}

void CUnitSession::Changed()
{
    // A copy: an observer may remove itself.
    const std::vector<CUnitSessionObserver*> observers = m_vecObservers;
    for (CUnitSessionObserver* observer : observers)
        observer->OnSessionChanged();
}

void CUnitSession::CloseStep(std::size_t index, long long wallMs)
{
    // Moved out first, because the erase would destroy the entry. References into m_vecOpen held
    // by the caller are no longer good after this.
    COpenStep open = std::move(m_vecOpen[index]);
    m_vecOpen.erase(m_vecOpen.begin() + static_cast<std::ptrdiff_t>(index));
    CUnitStep& step = open.step;
    step.nDurationMs = wallMs - step.nStartWallMs;
    // Judged while a card's wait text is still in the value; that text is cleared only further
    // down.
    CUnitVerdict verdict = JudgeStep(*open.info, {step.strValue, step.strReply, open.bSent, open.bFault}, m_checks);
    if (open.bFault && !m_unit.strError.empty())
        verdict.strWhy = m_unit.strError;
    // A faulted step keeps its own verdict even in an interrupted session; the others become
    // ABORTED whatever they showed.
    if (!m_strInterrupt.empty() && !open.bFault) {
        verdict = {EUnitOutcome::Aborted, m_strInterrupt};
    }
    step.outcome = verdict.outcome;
    step.strError = std::move(verdict.strWhy);
    // The wait text is no result, so a card that never got its verdict is recorded with an empty
    // value.
    if (open.info->kind == EUnitStepKind::Card && CDORVA4_TestDlg::IsWaitText(step.strValue))
        step.strValue.clear();
    m_unit.steps.push_back(std::move(step));
    // Pushed together with the step above, before observers are told: they may call StepsAsClicked
    // through the queries, which needs both lists at the same length.
    m_vecStepSeq.push_back(open.nSeq);
    Changed();
}
