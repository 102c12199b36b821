#pragma once

#include "LineObserver.h"
#include "TestPlan.h"
#include "UnitRecord.h"
#include "UnitSteps.h"
#include "UnitVerdict.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Turns test-mode sessions into unit records, from what happens: the entry code
// going out, the test buttons' clicks, the labels' texts, the requests and replies on
// the line, the line's faults and loss, test mode being left. It only watches (as one
// of the observed link's observers, and told of clicks and labels). The
// window and a station run both build their records here; they differ only in who
// clicks (a person, the --run list) and in what a station run adds (its checks, the
// operator's answers, a signal).
//
// A session runs from the entry code on the line to END TEST MODE, the window
// closing or the line being lost. It is one unit until a serial number shows that
// differs from the one read earlier in it: the technician swapped terminals without
// leaving test mode, so the unit so far is finished and a new one starts with the
// step that read the new number. A session in which no step reached the line, and
// that did not end in an error, is not a unit: nothing is handed on for it.
//
// Every unit is judged against the session's plan (TestPlan.h) by the one rule of
// UnitVerdict.h. Times: the wall clock is read once when a session starts; every
// later time of it (steps, the end) is that plus the steady clock's advance, so a
// record's end is never before its start, whatever happens to the wall clock.
//
// Beside the test window (a checklist, a history window), through the part marked
// "Outside the line" below: what the plan's steps have come to, the question for
// an output step waiting for the operator, the answer to it, the unit's label and
// the operator, the verdict so far, and the record so far. None of it reaches the
// line. Observers hear of every change, on the thread of the event that made it (in
// the window: its own thread, possibly inside a step's wait); an observer only
// notes that it must repaint, and never changes the session from inside the call.
class CUnitSessionObserver {
public:
    virtual ~CUnitSessionObserver() = default;
    virtual void OnSessionChanged() = 0;
};

// Where one step of the plan stands in the unit shown (CUnitSession::PlanStatus).
enum class EPlanStepState {
    NotYet,             // no attempt yet (a click that sent nothing is none)
    Running,            // clicked, not ended (a card waiting for its verdict)
    AwaitingOperator,   // an output sent; the operator is being asked (CUnitSession::Question)
    Unconfirmed,        // an output sent; the plan wants a yes that was not given (no longer asked)
    Sent,               // an output sent; the plan asks no confirmation, so it counts as done
    Pass,
    Fail,
    Timeout,
    Error,
    Aborted,
};

struct CPlanStepStatus {
    std::string strName;        // the step's name (UnitSteps.h)
    EPlanStepState state = EPlanStepState::NotYet;
    int nAttempts = 0;          // attempts in this unit (clicks that sent something)
    std::string strValue;       // the last attempt's value (what its label showed)
    std::string strWhy;         // the last attempt's reason for not passing, if any
};

// The question for the output step that ended last, when the plan wants the operator's yes.
struct CConfirmQuestion {
    std::string strStep;        // "buz1"
    std::string strQuestion;    // "did the terminal sound buzzer signal 1?"
};

class CUnitSession : public LineObserver {
public:
    using Clock = std::function<long long()>;   // ms; the wall clock since 1970, or a steady clock
    using Sink = std::function<void(const CUnitRecord&)>;

    // `base`: tool, station and operator of every record (the operator unless one is
    // named, SetOperator). `sink` gets each finished unit. `steady`: a monotonic clock
    // (default: std::chrono::steady_clock).
    CUnitSession(CUnitRecord base, Sink sink, Clock wall, Clock steady = nullptr);

    // The line: the entry code going out, requests, replies, faults and a loss.
    void OnLineChunk(const CLineChunk& chunk) override;
    void OnEntrySent(const CLineEntry& entry) override;
    void OnLineLost(const CLineLoss& loss) override { OnLineLost(loss.strReason); }

    // The plan the units are judged against, from now on (also the unit running);
    // its expectations are what the steps are checked against. Until one is set:
    // a plan of no steps and no confirmations (every unit is judged by its steps).
    void SetPlan(CTestPlan plan);
    const CTestPlan& Plan() const { return m_plan; }

    bool Active() const { return m_bActive; }
    // The unit running as it is being built (steps in the order they ended).
    const CUnitRecord& Current() const { return m_unit; }
    // The step that ended last in the unit running, or nullptr.
    const CUnitStep* LastStep() const { return m_unit.steps.empty() ? nullptr : &m_unit.steps.back(); }

    // ---- Outside the line: for windows beside the test window, and a station run ----
    // The unit's label (a scanned serial number): the serial step checks the
    // terminal's number against it, also a serial step already done. It belongs to
    // one session: set before a session, it is the next session's; it is cleared
    // when the session ends. Empty: none.
    void SetLabel(const std::string& label);
    const std::string& Label() const { return m_strLabel; }
    // Who tests, for the unit running and those to come; empty: the base record's
    // default again (which names nobody for a plan that requires an operator).
    void SetOperator(const std::string& name);
    const std::string& Operator() const;
    bool OperatorNamed() const { return !m_strOperator.empty(); }

    // The unit shown: the one running, else the last one that finished (until the
    // next session starts). False: none yet.
    bool HasUnit() const { return m_bActive || m_lastUnit.has_value(); }
    // Each distinct step of the plan, in the plan's order, as the unit shown has it.
    std::vector<CPlanStepStatus> PlanStatus() const;
    // The question for the output step that ended last in the unit running, when the
    // plan wants the operator's yes for it and it has none yet.
    std::optional<CConfirmQuestion> Question() const;
    // The operator's answer to Question() (a window's Yes or No): the step becomes
    // PASS or FAIL ("the operator answered no"). False when nothing is asked.
    bool Confirm(bool seen);
    // The verdict of the unit shown: so far for the one running, final for a finished
    // one (INCOMPLETE says what is missing); with no unit yet, what a unit would lack
    // before its first step.
    CPlanVerdict Verdict() const;
    // The record of the unit shown: for the one running, as it would be written if it
    // ended now (steps in click order, the verdict so far, open steps left out).
    CUnitRecord Record() const;

    void AddObserver(CUnitSessionObserver& observer);
    void RemoveObserver(CUnitSessionObserver& observer);

    // The entry code went out on `port` at `baud` (device: what the port maps to).
    void OnEntrySent(const std::string& port, const std::string& device, int baud);
    // A request went out; bytes came in (after the request they answer).
    void OnRequestSent();
    void OnReplyReceived(const std::string& bytes);
    // A routed click begins / its handler returned (clicks may nest).
    void OnClickStarted(int button);
    void OnClickFinished(int button);
    // A label now shows `bytes`.
    void OnLabelShown(int label, const std::string& bytes);
    // The link reported a fault (a send not written, a receive failed).
    void OnLineFault() override;
    // The line was lost: the session ends with ERROR and the reason.
    void OnLineLost(const std::string& reason);
    // Entering test mode failed (no answer to the entry code): the session ends with
    // ERROR, and the unit's first step is `entry` (ERROR) with the reason.
    void OnEntryFailed(const std::string& reason);
    // The operator's answer on the output or loop step that ended last (a station
    // run's standard input): seen PASS, not seen FAIL, none (nullopt) TIMEOUT with `why`.
    void OnConfirmed(std::optional<bool> seen, const std::string& why);
    // A signal cut the session: steps ending from now on, and the unit, are ABORTED.
    void OnInterrupted(const std::string& reason);
    // END TEST MODE's handler returned, or the window closed.
    void End();

private:
    struct COpenStep {
        const CUnitStepInfo* info;
        CUnitStep step;
        bool bClicking;   // its click's handler has not returned yet
        bool bFault;
        bool bSent;       // a request went out during its click
        long long nSeq;   // click order
        std::string strReply;   // received during its click since its last request
    };

    // The step whose click is running now (the innermost one), or nullptr.
    COpenStep* Clicking();
    // The bytes received since the last request, in the running click or outside any.
    const std::string& Reply();
    void StartUnit(long long wallMs);
    void FinishUnit(long long wallMs);
    void CloseStep(std::size_t index, long long wallMs);
    // The session's wall-clock time now: its start plus the steady clock's advance.
    long long Now() const;
    // The unit running's steps in click order.
    std::vector<CUnitStep> StepsAsClicked() const;
    CUnitEnd EndFacts() const;
    // Judges the serial steps done again (the label changed).
    void RejudgeSerialSteps();
    void Changed();

    CUnitRecord m_base;
    Sink m_sink;
    Clock m_wall;
    Clock m_steady;
    long long m_nWallAtEntry = 0;
    long long m_nSteadyAtEntry = 0;
    CTestPlan m_plan;
    CUnitChecks m_checks;
    std::string m_strLabel;
    std::string m_strOperator;   // named; empty: the base record's
    std::optional<CUnitRecord> m_lastUnit;
    CPlanVerdict m_lastVerdict;
    std::vector<CUnitSessionObserver*> m_vecObservers;
    bool m_bActive = false;
    bool m_bEntering = false;   // inside SET TEST MODE's click: the banner is shown
    bool m_bEntryFailed = false;   // the session ended while entering test mode
    std::string m_strInterrupt;   // why the session was cut, once it was
    std::string m_strReply;       // the bytes received since the last request, outside a click (a card's verdict)
    CUnitRecord m_unit;
    std::vector<COpenStep> m_vecOpen;   // in click order
    std::vector<long long> m_vecStepSeq;   // each closed step's click order
    long long m_nClicks = 0;
};
