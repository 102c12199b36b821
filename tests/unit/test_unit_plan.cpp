// A unit judged against its plan: the outcome rule as a table, and the unit session
// as a window beside the test window sees it (plan steps, questions, answers, the
// label and the operator, the record so far). Plain C++: no Qt.
#include "SessionFixture.h"
#include "TestPlan.h"
#include "UnitVerdict.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using O = EUnitOutcome;

// Fills in a name and an outcome and leaves the other fields at their defaults, since the verdict
// table below tells its steps apart by these two alone.
CUnitStep Step(const std::string& name, EUnitOutcome outcome)
{
    CUnitStep step;
    step.strName = name;
    step.outcome = outcome;
    return step;
}

// Takes the step list by value so that a braced list can be passed and then moved into the plan.
// With confirm left true, an output that was sent but not confirmed keeps the unit from passing;
// the rows that pass false show the other rule.
CTestPlan Plan(std::vector<std::string> steps, bool confirm = true)
{
    CTestPlan plan;
    plan.strName = "p";
    plan.steps = std::move(steps);
    plan.bConfirm = confirm;
    return plan;
}

// Keeps the order of PlanStatus and drops everything but the state, so a whole checklist can be
// compared or looped over at once.
std::vector<EPlanStepState> States(const CUnitSession& session)
{
    std::vector<EPlanStepState> states;
    for (const CPlanStepStatus& row : session.PlanStatus())
        states.push_back(row.state);
    return states;
}

// Returns a reference into the vector it was given. Called on a temporary, as in
// Row(f.session.PlanStatus(), "led1").state, the result must be used within the same expression.
// An unknown name throws, which GoogleTest reports as a failure of the test, so a misspelt step
// cannot pass unnoticed.
const CPlanStepStatus& Row(const std::vector<CPlanStepStatus>& rows, const std::string& name)
{
    for (const CPlanStepStatus& row : rows)
        if (row.strName == name)
            return row;
    throw std::runtime_error("no row " + name);
}

// Counts calls and nothing else; a test compares the count before and after an action to learn
// whether the session reported it.
struct CCountingObserver final : CUnitSessionObserver {
    int nCalls = 0;
    void OnSessionChanged() override { ++nCalls; }
};

}  // namespace

// JudgeUnit sees each row on its own. The ranking is shown by rows holding two candidates at once,
// such as a Fail beside an Error, where the higher one must win whatever the order of the steps. A
// missing text is expected only in the rows that end Incomplete.
TEST(UnitVerdict, TheFirstOfAbortedErrorFailTimeoutIncompletePassThatApplies)
{
    // The second argument is the reason the plan could not be loaded. The row that uses this plan
    // expects it back word for word as the missing text, although its one step passed.
    CTestPlan unloaded = UnloadedPlan("eol.json", "plan eol.json: not JSON");
    CTestPlan needsBoth = Plan({"version"});
    needsBoth.bRequireLabel = needsBoth.bRequireOperator = true;
    struct CCase {
        const char* what;
        CTestPlan plan;
        std::vector<CUnitStep> steps;
        CUnitEnd end;
        EUnitOutcome outcome;
        std::string missing;
    };
    // In the end flags the first stands for an interrupted unit and the second for a failed line
    // or entry; the last two together say that a label and an operator were given. Missing texts
    // list the steps not run before those not confirmed, each group in plan order: with buz1,
    // led2, version, led3 planned and buz1 sent, led2 and led3 come first although buz1 heads the
    // plan.
    const CCase cases[] = {
        {"no plan, no steps", Plan({}), {}, {}, O::Pass, ""},
        {"every plan step passed", Plan({"version", "buz1"}), {Step("version", O::Pass), Step("buz1", O::Pass)}, {},
         O::Pass, ""},
        {"an output nobody confirmed, the plan asks", Plan({"version", "buz1"}),
         {Step("version", O::Pass), Step("buz1", O::Sent)}, {}, O::Incomplete, "not confirmed: buz1"},
        {"an output nobody confirmed, the plan does not ask", Plan({"buz1", "loop"}, false),
         {Step("buz1", O::Sent), Step("loop", O::Sent)}, {}, O::Pass, ""},
        {"plan steps not run and not confirmed", Plan({"buz1", "led2", "version", "led3"}),
         {Step("buz1", O::Sent), Step("version", O::Pass)}, {}, O::Incomplete, "not run: led2, led3; not confirmed: buz1"},
        {"a retest counts by its last attempt", Plan({"version"}), {Step("version", O::Fail), Step("version", O::Pass)},
         {}, O::Pass, ""},
        {"...also when the last is worse", Plan({"version"}), {Step("version", O::Pass), Step("version", O::Timeout)},
         {}, O::Timeout, ""},
        {"...and an unconfirmed last attempt is not a pass", Plan({"buz1"}),
         {Step("buz1", O::Fail), Step("buz1", O::Sent)}, {}, O::Incomplete, "not confirmed: buz1"},
        {"a click that sent nothing is no attempt", Plan({"buz1"}, false), {Step("buz1", O::Sent), Step("buz1", O::Skipped)},
         {}, O::Pass, ""},
        {"...nor a run step", Plan({"buz1"}), {Step("buz1", O::Skipped)}, {}, O::Incomplete, "not run: buz1"},
        {"a step outside the plan fails the unit", Plan({"version"}), {Step("version", O::Pass), Step("led1", O::Fail)}, {},
         O::Fail, ""},
        {"...and its time-out beats what is missing", Plan({"version", "ifm"}), {Step("msr", O::Timeout)}, {},
         O::Timeout, ""},
        {"FAIL before TIMEOUT", Plan({}), {Step("ifm", O::Timeout), Step("msr", O::Fail)}, {}, O::Fail, ""},
        {"ERROR before FAIL", Plan({}), {Step("msr", O::Fail), Step("led1", O::Error)}, {}, O::Error, ""},
        {"ABORTED before ERROR", Plan({}), {Step("led1", O::Error), Step("ifm", O::Aborted)}, {}, O::Aborted, ""},
        {"the unit interrupted", Plan({"version"}), {Step("version", O::Pass)}, {true, false, false, false}, O::Aborted, ""},
        {"the line or the entry failed", Plan({"version"}), {}, {false, true, false, false}, O::Error, ""},
        {"a plan that could not be loaded", unloaded, {Step("version", O::Pass)}, {}, O::Incomplete,
         "plan eol.json: not JSON"},
        {"no label and no operator", needsBoth, {Step("version", O::Pass)}, {}, O::Incomplete,
         "no label scanned; no operator named"},
        {"both given", needsBoth, {Step("version", O::Pass)}, {false, false, true, true}, O::Pass, ""},
    };
    // The row's description is attached to both checks, because a failure inside a loop would
    // otherwise not say which row it came from.
    for (const CCase& c : cases) {
        const CPlanVerdict verdict = JudgeUnit(c.plan, c.steps, c.end);
        // Compares names instead of enum values so that a failure prints words. Making one side a
        // std::string ensures that the text is compared, not two addresses, should the names be
        // plain C strings.
        EXPECT_EQ(UnitOutcomeName(verdict.outcome), std::string(UnitOutcomeName(c.outcome))) << c.what;
        EXPECT_EQ(verdict.MissingText(), c.missing) << c.what;
    }
    // Without a plan, the steps' own rule.
    EXPECT_EQ(OverallOutcome({Step("version", O::Fail), Step("version", O::Pass), Step("buz1", O::Sent)}), O::Pass);
    EXPECT_EQ(UnitOutcomeFromName("INCOMPLETE"), O::Incomplete);
}

TEST(TestPlan, BuiltInPlans)
{
    const CTestPlan full = FullTestPlan();
    EXPECT_EQ(full.strName, "full test");
    // This has to stop the test on a mismatch, because front and back on an empty vector are
    // undefined.
    ASSERT_EQ(full.steps.size(), std::size(kUnitSteps));
    EXPECT_EQ(full.steps.front(), "version");
    EXPECT_EQ(full.steps.back(), "loop");
    EXPECT_TRUE(full.bConfirm);
    EXPECT_TRUE(full.strDigest.empty());

    CUnitChecks expect;
    expect.text["version"] = "V1";
    expect.label = "SN1";   // a label is the unit's, never the plan's
    // RunPlan gets the text the user typed, the table entries it stands for, the checks and the
    // confirm flag. The repeated version stays in steps, so the run does it twice, while
    // DistinctSteps keeps the first of each name in order. Text checks are carried over and the
    // label is dropped.
    const CTestPlan run = RunPlan("version,buz1,version", {FindUnitStep("version"), FindUnitStep("buz1"),
                                                           FindUnitStep("version")},
                                  expect, false);
    EXPECT_EQ(run.strName, "run:version,buz1,version");
    EXPECT_EQ(run.steps, (std::vector<std::string>{"version", "buz1", "version"}));
    EXPECT_EQ(run.DistinctSteps(), (std::vector<std::string>{"version", "buz1"}));
    EXPECT_EQ(run.expect.text.at("version"), "V1");
    EXPECT_FALSE(run.expect.label);
    EXPECT_FALSE(run.bConfirm);
}

// The window's full test, step by step, as a checklist beside it reads and answers it.
TEST(UnitSessionPlan, TheChecklistSeesEachPlanStepAndAnswersTheOperatorsQuestions)
{
    CSessionFixture f;
    // The plan is set before any unit exists, and it still applies to the session that Enter
    // starts afterwards.
    f.session.SetPlan(FullTestPlan());
    EXPECT_FALSE(f.session.HasUnit());
    EXPECT_EQ(f.session.Verdict().outcome, O::Incomplete) << "no unit is no pass";
    f.Enter();
    // The size is asserted first because the loop below would pass without checking anything if
    // the status were empty.
    ASSERT_EQ(f.session.PlanStatus().size(), std::size(kUnitSteps));
    for (const EPlanStepState state : States(f.session))
        EXPECT_EQ(state, EPlanStepState::NotYet);

    f.Query(ctl::Version, ctl::VersionText, "DORVA4 V1.02");
    f.Click(ctl::Buz1);
    // Asserted, since the next lines dereference the question. Clicking an output opens it, and
    // the step's row waits for the operator until Confirm closes it.
    ASSERT_TRUE(f.session.Question());
    EXPECT_EQ(f.session.Question()->strStep, "buz1");
    EXPECT_EQ(f.session.Question()->strQuestion, "did the terminal sound buzzer signal 1?");
    EXPECT_EQ(Row(f.session.PlanStatus(), "buz1").state, EPlanStepState::AwaitingOperator);
    // Confirm returns whether there was a question to answer. The second call below finds none and
    // returns false, so a double click on the answer cannot reach another step.
    EXPECT_TRUE(f.session.Confirm(true));
    EXPECT_FALSE(f.session.Question());
    EXPECT_FALSE(f.session.Confirm(true)) << "nothing is asked";

    // A question not answered before the next click is no longer asked.
    f.Click(ctl::Buz2);
    f.Click(ctl::Led1);
    EXPECT_EQ(f.session.Question()->strStep, "led1");
    // Answers led1, whose click replaced the open question for buz2. That is why buz2 shows as
    // Unconfirmed in the rows below while led1 shows as Fail.
    EXPECT_TRUE(f.session.Confirm(false));
    f.Query(ctl::SwVer, ctl::SwVersionText, "");   // no reply: a query asks nothing
    EXPECT_FALSE(f.session.Question());
    // Starts the card wait without a verdict, so ifm stays Running until the GOOD further down
    // arrives.
    f.CardClick(ctl::Ifm, ctl::IcResultText, kWaitIcCard);

    // One snapshot is taken here and read for all the rows, so the states belong to the same
    // moment: passed, failed, timed out, unconfirmed, running and not yet begun.
    std::vector<CPlanStepStatus> rows = f.session.PlanStatus();
    EXPECT_EQ(Row(rows, "version").state, EPlanStepState::Pass);
    EXPECT_EQ(Row(rows, "version").strValue, "DORVA4 V1.02");
    EXPECT_EQ(Row(rows, "buz1").state, EPlanStepState::Pass);
    EXPECT_EQ(Row(rows, "buz2").state, EPlanStepState::Unconfirmed);
    EXPECT_EQ(Row(rows, "led1").state, EPlanStepState::Fail);
    EXPECT_EQ(Row(rows, "led1").strWhy, "the operator answered no");
    EXPECT_EQ(Row(rows, "swver").state, EPlanStepState::Timeout);
    EXPECT_EQ(Row(rows, "ifm").state, EPlanStepState::Running);
    EXPECT_EQ(Row(rows, "msr").state, EPlanStepState::NotYet);

    // Led1 again, confirmed this time: its last attempt counts, the first stays.
    f.Click(ctl::Led1);
    f.session.Confirm(true);
    EXPECT_EQ(Row(f.session.PlanStatus(), "led1").nAttempts, 2);
    EXPECT_EQ(Row(f.session.PlanStatus(), "led1").state, EPlanStepState::Pass);
    // Time moves on before the card's verdict, so ifm finishes after the second led1 although it
    // was clicked first.
    f.now += 1000;
    f.Verdict(ctl::IcResultText, "GOOD", "GOOD");

    // The record so far: steps as clicked (the card before the later led1), the verdict so far.
    const CUnitRecord soFar = f.session.Record();
    // Both led1 attempts are listed, the failed one and the passed one. The verdict counts the
    // last, but the record drops neither.
    EXPECT_EQ(StepNames(soFar),
              (std::vector<std::string>{"version=PASS:DORVA4 V1.02", "buz1=PASS:", "buz2=SENT:", "led1=FAIL:",
                                        "swver=TIMEOUT:", "ifm=PASS:GOOD", "led1=PASS:"}));
    // The failed led1 no longer counts after its retest, so the time-out of swver is the worst
    // result left. It also outranks the steps still missing, which alone would give Incomplete.
    EXPECT_EQ(soFar.outcome, O::Timeout);
    // A unit still in progress has no end of its own, so a record taken now ends at the present
    // time. Asking for it writes nothing, as the empty list below shows.
    EXPECT_EQ(soFar.nEndWallMs, f.now);
    EXPECT_EQ(soFar.strPlan, "full test");
    EXPECT_TRUE(f.written.empty());

    f.Query(ctl::SwVer, ctl::SwVersionText, "SW 2.15");   // a retest of the query passes
    EXPECT_EQ(f.session.Verdict().outcome, O::Incomplete);
    // Thirteen steps are named nowhere as passed or failed unless they ran: swver has left the
    // list after its retest, and buz2 is listed apart because it was sent but never answered.
    EXPECT_EQ(f.session.Verdict().MissingText(),
              "not run: serial, buz3, buz4, led2, led3, led4, ledalloff, ledallon, msr, loop; not confirmed: buz2");

    f.Click(ctl::EndTestMode);
    // Leaving test mode writes exactly one record. The size is asserted because its first element
    // is used below.
    ASSERT_EQ(f.written.size(), 1u);
    const CUnitRecord& r = f.written[0];
    EXPECT_EQ(r.outcome, O::Incomplete);
    EXPECT_EQ(r.strError, f.session.Verdict().MissingText()) << "what is missing stays readable after the end";
    EXPECT_EQ(r.strPlan, "full test");
    EXPECT_EQ(r.planSteps, FullTestPlan().steps);
    // The finished unit stays readable through HasUnit, Record, Verdict and PlanStatus until the
    // next Enter, so a window can go on showing the result. Only the question is gone.
    EXPECT_TRUE(f.session.HasUnit());
    EXPECT_EQ(f.session.Record().strId, r.strId);
    EXPECT_FALSE(f.session.Question());
    EXPECT_EQ(Row(f.session.PlanStatus(), "ifm").state, EPlanStepState::Pass);

    // The next session starts from nothing.
    f.Enter();
    EXPECT_EQ(Row(f.session.PlanStatus(), "version").state, EPlanStepState::NotYet);
}

TEST(UnitSessionPlan, EveryStepOfAPlanPassedAndConfirmedIsAPass)
{
    CSessionFixture f;
    CTestPlan plan = Plan({"version", "serial", "buz1", "loop"});
    // The expected serial number comes from the plan here, not from a scanned label. It is checked
    // against the reply SN0001 and is then copied into the written record.
    plan.expect.serial = "SN0001";
    f.session.SetPlan(plan);
    f.Enter();
    f.Query(ctl::Version, ctl::VersionText, "V1");
    f.Query(ctl::SerialNumber, ctl::SerialText, "SN0001 / REV-A", kSn0001);
    f.Click(ctl::Buz1);
    f.session.Confirm(true);
    f.Click(ctl::LoopTest, 5500);
    EXPECT_EQ(f.session.Question()->strStep, "loop");
    // While the question for loop is open the step counts as not confirmed, so ending the session
    // at this point would leave the unit Incomplete.
    EXPECT_EQ(f.session.Verdict().MissingText(), "not confirmed: loop");
    f.session.Confirm(true);
    f.Click(ctl::EndTestMode);
    ASSERT_EQ(f.written.size(), 1u);
    EXPECT_EQ(f.written[0].outcome, O::Pass);
    EXPECT_EQ(f.written[0].strError, "");
    EXPECT_EQ(f.written[0].expectedSerial, std::optional<std::string>("SN0001"));
}

TEST(UnitSessionPlan, TheLabelBelongsToOneSessionAndIsCheckedAgainstTheSerialNumber)
{
    CSessionFixture f;
    f.session.SetPlan(Plan({"serial"}));
    f.session.SetLabel("SN0002");   // scanned before SET TEST MODE: this session's
    f.Enter();
    f.Query(ctl::SerialNumber, ctl::SerialText, "SN0001 / REV-A", kSn0001);
    EXPECT_EQ(Row(f.session.PlanStatus(), "serial").state, EPlanStepState::Fail);
    EXPECT_EQ(Row(f.session.PlanStatus(), "serial").strWhy, "serial number \"SN0001\" is not the label's \"SN0002\"");
    // A wrong scan put right after the serial step judges that step again.
    f.session.SetLabel("SN0001");
    // The step turns from Fail to Pass without another query: the session judges the reply it
    // already has against the new label.
    EXPECT_EQ(Row(f.session.PlanStatus(), "serial").state, EPlanStepState::Pass);
    EXPECT_EQ(f.session.Label(), "SN0001");
    f.Click(ctl::EndTestMode);
    ASSERT_EQ(f.written.size(), 1u);
    EXPECT_EQ(f.written[0].strLabelSerial, "SN0001");
    EXPECT_EQ(f.written[0].outcome, O::Pass);
    EXPECT_EQ(f.session.Label(), "") << "cleared when the session ends";

    // The next unit has no label.
    f.Enter();
    f.Query(ctl::SerialNumber, ctl::SerialText, "SN0001 / REV-A", kSn0001);
    f.Click(ctl::EndTestMode);
    // The label was cleared with the first session, and this plan does not require one, so the
    // second unit is recorded with an empty label.
    EXPECT_EQ(f.written.back().strLabelSerial, "");
}

TEST(UnitSessionPlan, APlansRequirementsAreTheLabelAndANamedOperator)
{
    CSessionFixture f;
    CTestPlan plan = Plan({"version"});
    // Neither requirement is a step. Both are added to what is missing even though the plan's
    // single step has passed.
    plan.bRequireLabel = plan.bRequireOperator = true;
    f.session.SetPlan(plan);
    f.Enter();
    f.Query(ctl::Version, ctl::VersionText, "V1");
    EXPECT_EQ(f.session.Verdict().MissingText(), "no label scanned; no operator named");
    EXPECT_EQ(f.session.Operator(), "kim") << "the default, which names nobody";
    f.session.SetOperator("lee");
    f.session.SetLabel("TB0006");
    // Supplying both turns the verdict to Pass at once, with no step run again. The plan has no
    // serial step, so the label TB0006 is not compared with anything.
    EXPECT_EQ(f.session.Verdict().outcome, O::Pass);
    f.Click(ctl::EndTestMode);
    EXPECT_EQ(f.written.back().strOperator, "lee");
    EXPECT_EQ(f.written.back().outcome, O::Pass);

    // The operator stays for the sessions to come; emptied, the default is back.
    f.Enter();
    EXPECT_EQ(f.session.Record().strOperator, "lee");
    f.session.SetOperator("");
    f.session.SetLabel("TB0007");
    f.Query(ctl::Version, ctl::VersionText, "V1");
    f.Click(ctl::EndTestMode);
    EXPECT_EQ(f.written.back().strOperator, "kim");
    EXPECT_EQ(f.written.back().outcome, O::Incomplete);
    // Falling back to the default fills in the operator field with kim but does not satisfy the
    // requirement. With a label set and version passed, the operator is the one thing missing.
    EXPECT_EQ(f.written.back().strError, "no operator named");
}

TEST(UnitSessionPlan, AnEntryFailureIsAnEntryStepAndTheLabelNamesTheUnit)
{
    CSessionFixture f;
    f.session.SetPlan(FullTestPlan());
    f.session.SetLabel("TB0006");
    // The session's callbacks are called one by one here, because the fixture's Enter stands for
    // an entry that succeeds. The failure is reported after the click has finished.
    f.session.OnClickStarted(ctl::SetTestMode);
    f.session.OnEntrySent("COM1", "/dev/ttyUSB0", 38400);
    f.now += 2000;
    f.session.OnClickFinished(ctl::SetTestMode);
    f.session.OnEntryFailed("the terminal did not answer the entry code");
    // OnEntryFailed writes the record by itself; no click on EndTestMode is needed.
    ASSERT_EQ(f.written.size(), 1u);
    const CUnitRecord& r = f.written[0];
    EXPECT_EQ(r.outcome, O::Error);
    EXPECT_EQ(r.strError, "the terminal did not answer the entry code");
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(StepNames(r), (std::vector<std::string>{"entry=ERROR:"}));
    EXPECT_EQ(r.steps[0].strError, "the terminal did not answer the entry code");
    // The entry step lasts from the click to its end, the 2000 ms by which the clock was moved
    // between the two.
    EXPECT_EQ(r.steps[0].nDurationMs, 2000);
    // No serial number was read from the terminal, so the unit takes its name from the scanned
    // label.
    EXPECT_EQ(r.UnitName(), "TB0006");
}

TEST(UnitSessionPlan, ARecordNeverEndsBeforeItStartsWhenTheWallClockIsSetBack)
{
    CSessionFixture f;
    f.Enter();
    f.wallOffset = -3'600'000;   // the system clock goes back an hour mid-session
    f.Query(ctl::Version, ctl::VersionText, "V1");
    f.now += 1000;
    f.Click(ctl::EndTestMode);
    ASSERT_EQ(f.written.size(), 1u);
    const CUnitRecord& r = f.written[0];
    EXPECT_EQ(r.nStartWallMs, kStart);
    // The end is the wall time of the start plus the steady time elapsed since. Reading the wall
    // clock again would give an end almost an hour before the start. The step's start below is
    // held to the same rule.
    EXPECT_EQ(r.nEndWallMs - r.nStartWallMs, f.now - kStart) << "the steady clock's time";
    EXPECT_GE(r.steps[0].nStartWallMs, r.nStartWallMs);
    EXPECT_EQ(r.steps[0].nDurationMs, 50);
}

TEST(UnitSessionPlan, ObserversHearOfEveryChangeUntilRemoved)
{
    CSessionFixture f;
    CCountingObserver seen;
    f.session.AddObserver(seen);
    int before = seen.nCalls;
    // True if at least one call arrived since the last check. The exchange returns the old count
    // and stores the present one: with before at 3 and nCalls at 5 it compares 3 < 5 and leaves
    // before at 5, so asking again without a change gives 5 < 5, false.
    const auto changed = [&] { return std::exchange(before, seen.nCalls) < seen.nCalls; };
    f.session.SetPlan(FullTestPlan());
    EXPECT_TRUE(changed()) << "plan";
    f.session.SetLabel("SN0001");
    EXPECT_TRUE(changed()) << "label";
    f.session.SetOperator("lee");
    EXPECT_TRUE(changed()) << "operator";
    f.Enter();
    EXPECT_TRUE(changed()) << "entry";
    // The click is split into its callbacks so that the beginning and the end of a step are
    // checked apart. OnRequestSent has no check of its own; a call it causes would count towards
    // the step's end.
    f.session.OnClickStarted(ctl::Buz1);
    EXPECT_TRUE(changed()) << "a step begins";
    f.session.OnRequestSent();
    f.session.OnClickFinished(ctl::Buz1);
    EXPECT_TRUE(changed()) << "a step ends";
    f.session.Confirm(true);
    EXPECT_TRUE(changed()) << "an answer";
    f.Click(ctl::EndTestMode);
    EXPECT_TRUE(changed()) << "the end";
    // After removal the session must not call the observer any more. The Enter below does change
    // the session, yet the count stays where it was.
    f.session.RemoveObserver(seen);
    f.Enter();
    EXPECT_FALSE(changed());
}
