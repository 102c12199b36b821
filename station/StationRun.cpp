#include "StationRun.h"

#include "ClickRoutes.h"
#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "DefaultStationOperator.h"
#include "EntryCode.h"
#include "LineRecord.h"
#include "LogFolder.h"
#include "OwnFile.h"
#include "ProgramName.h"
#include "RecordCatchUp.h"
#include "ReplyRules.h"
#include "Requests.h"
#include "ResultLabels.h"
#include "SlotChild.h"
#include "StationInput.h"
#include "StationOutputs.h"
#include "StationServices.h"
#include "StationSignals.h"
#include "StationUpload.h"
#include "TerminalText.h"
#include "UnitFiles.h"
#include "UnitId.h"
#include "UnitJunit.h"
#include "UnitRecordJson.h"
#include "UnitSession.h"
#include "UnitKeeping.h"
#include "UnitStore.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// While the operator answers, the test window's timers (the receive poll) run this often.
constexpr std::chrono::milliseconds kAnswerSlice(50);

// Notes a line fault on the observed link, for the step running now.
class CFaultSeen final : public LineObserver {
public:
    void OnLineFault() override { m_bSeen = true; }
    // Whether a fault came since the last call.
    bool Take() { return std::exchange(m_bSeen, false); }

private:
    bool m_bSeen = false;
};

// A failed write (a reader that closed the pipe) ends no run.
void Say(std::FILE* to, const std::string& text)
{
    std::fputs(text.c_str(), to);
    std::fflush(to);
}

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Interruption()
{
    return "interrupted (" + StationSignalName(StationSignalNumber()) + ")";
}

// "step<TAB>OUTCOME<TAB>value<TAB>N ms", then, when the step did not pass, why
// (what was expected, what the operator answered, the terminal's own reply): one
// line whose fields never hold a tab, the terminal's bytes as VisibleText shows them
// and the tool's own texts as OneLine does.
std::string StepLine(const CUnitStep& step)
{
    std::string line = step.strName + '\t' + UnitOutcomeName(step.outcome) + '\t' + VisibleText(step.strValue) +
                       '\t' + std::to_string(step.nDurationMs) + " ms";
    // A card reader's verdict is its reply as it came.
    std::string why = OneLine(step.strError);
    const CUnitStepInfo* info = FindUnitStep(step.strName);
    if (step.outcome == EUnitOutcome::Fail && !step.strReply.empty() &&
        (why.empty() || (info && info->kind == EUnitStepKind::Card)))
        why = "reply \"" + VisibleText(step.strReply) + '"';
    if (!why.empty() && step.outcome != EUnitOutcome::Pass && step.outcome != EUnitOutcome::Sent)
        line += '\t' + why;
    return line + '\n';
}

std::string RunLine(EUnitOutcome outcome, long long ms)
{
    return std::string("run\t") + UnitOutcomeName(outcome) + "\t\t" + std::to_string(ms) + " ms\n";
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The operator's prompts on standard error: as sentences, or for a fixture program
// one line "prompt<TAB>step<TAB>kind<TAB>text" each (kind: card, confirm, scan).
class CPrompter {
public:
    explicit CPrompter(bool tsv) : m_bTsv(tsv) {}

    void Card(const CUnitStepInfo& step) const
    {
        if (m_bTsv)
            Tsv(step.name, "card", step.prompt);
        else
            Say(stderr, std::string(step.prompt) + " (" + std::to_string(CDORVA4_TestDlg::CardWaitMs() / 1000) + " s)\n");
    }
    void Confirm(const CUnitStepInfo& step) const
    {
        if (m_bTsv)
            Tsv(step.name, "confirm", step.prompt);
        else
            Say(stderr, std::string(step.name) + ": " + step.prompt + " [y/n]\n");
    }
    void Scan() const
    {
        if (m_bTsv)
            Tsv("label", "scan", "scan the serial label");
        else
            Say(stderr, "scan the serial label\n");
    }

private:
    static void Tsv(const char* step, const char* kind, const char* text)
    {
        Say(stderr, std::string("prompt\t") + step + '\t' + kind + '\t' + text + '\n');
    }
    bool m_bTsv;
};

// The operator's answer to an output step's question: y, n, or none in time (nullopt).
struct CAnswer {
    std::optional<bool> seen;
    std::string strWhy;   // why it is not a yes
};

// Asks until a y or n comes, the time is up, standard input ends or a signal comes.
// The test window's timers (the receive poll) run meanwhile, as they would while a
// person looks at the terminal.
CAnswer AskOperator(const CUnitStepInfo& step, int seconds, const CPrompter& prompter, CStationInput& input,
                    CStationServices& services)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    prompter.Confirm(step);
    for (;;) {
        services.DrainEvents();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::string line;
        switch (input.ReadLine(line, std::clamp(left, std::chrono::milliseconds(0), kAnswerSlice))) {
        case CStationInput::Got::Line:
            line = Lower(Trimmed(line));
            if (line == "y" || line == "yes")
                return {true, {}};
            if (line == "n" || line == "no")
                return {false, "the operator answered no"};
            prompter.Confirm(step);   // neither: ask again, in the time left
            break;
        case CStationInput::Got::Closed: return {std::nullopt, "standard input ended without an answer"};
        case CStationInput::Got::Interrupted: return {std::nullopt, "interrupted"};
        case CStationInput::Got::Timeout:
            if (Clock::now() >= deadline)
                return {std::nullopt, "no answer within " + std::to_string(seconds) + " s"};
            break;
        }
    }
}

CUnitRecord BaseRecord(const CStationOptions& options, const char* toolVersion)
{
    CUnitRecord base;
    base.strToolVersion = toolVersion;
    base.strOrigin = CUnitStore::kStation;
    base.strStation = options.strStation.empty() ? DefaultStation() : options.strStation;
    base.strOperator = DefaultOperator();
    base.strPortGiven = options.strPortGiven;
    base.strSlot = options.strSlot;
    base.strFixture = options.strFixture;
    return base;
}

// One station run, from the link stack to the files: the same link stack and unit
// session as the window (the line record watches, the session builds the record;
// neither changes a byte or a wait), and the window's handlers on window-less
// services. The members live in the order the run needs them.
class CStationRun {
public:
    CStationRun(const CStationOptions& options, SerialLink& native, const char* toolVersion,
                const std::optional<std::filesystem::path>& folder, const std::string& entryCode, std::FILE* lines);

    // The label scanned before anything is sent; an exit status when there is none.
    std::optional<int> ScanLabel();
    // SET TEST MODE, then the window's reopen at 115200 (a timer), as the user waits for it.
    void EnterTestMode();
    // Each step's button in turn, until the line fails, a signal comes or the unit ends.
    void RunSteps();
    // END TEST MODE, whatever happened, then the window's close of the port (a timer).
    void LeaveTestMode();
    // The run's record: its unit, or what stopped it before there was one.
    CUnitRecord Record() const;
    int ExitStatus(const CUnitRecord& record) const;
    // The step line of the run, the files and the store; the status, 4 when a file
    // that decides a pass is not written.
    int Write(const CUnitRecord& record, int status, const CStationOutputs& outputs);
    // A slot's run: no terminal answered and no label was scanned, so there is no unit.
    bool SlotEmpty();
    // A slot's run: the same serial number in another slot fails the unit.
    void CheckIdentity();
    // The site database, when one is set, gets the units now or later: never a verdict.
    void Upload();

private:
    static void Tell(const std::string& text) { Say(stderr, ProgramMessage(text)); }
    void Click(int id);
    // One step; false when the run cannot go on (its step stayed open: a second
    // signal closed the dialog inside its wait).
    bool RunStep(const CUnitStepInfo& info);
    // Runs the timers until a card's verdict replaces the waiting text; whether there
    // was one to wait for (a click outside test mode shows none).
    bool AwaitCardVerdict(const CUnitStepInfo& info);
    // The step of this click has ended: one more in the unit, or the first of a new
    // one (another serial number showed: a swapped terminal); nullptr when not.
    const CUnitStep* EndedStep(std::size_t before, const std::string& unitBefore);

    const CStationOptions& m_options;
    SerialLink& m_native;
    std::FILE* const m_lines;
    CLineRecord m_line;
    CObservedLink& m_link;
    CLineRecorder& m_recorder;
    std::optional<CUnitFiles> m_files;
    std::optional<CUnitStore> m_store;
    CUnitRecord m_base;
    std::vector<CUnitRecord> m_units;
    CUnitSession m_session;
    CFaultSeen m_faults;
    std::string m_strScannedLabel;
    std::string m_strMessage;   // the last message box's text
    CStationServices m_services;
    CDORVA4_TestDlg m_dlg;
    const CPrompter m_prompter;
    CStationInput m_input;
    std::optional<CSlotChild> m_slot;   // a slot's run (see SlotChild.h)
    Clock::time_point m_runStart;
    long long m_nStartWallMs = 0;
    bool m_bLineFailed = false;
    std::string m_strRunError;
};

CStationRun::CStationRun(const CStationOptions& options, SerialLink& native, const char* toolVersion,
                         const std::optional<std::filesystem::path>& folder, const std::string& entryCode,
                         std::FILE* lines)
    : m_options(options),
      m_native(native),
      m_lines(lines),
      m_line(native, folder, [this](const std::string& text) { Tell(text); }),
      m_link(m_line.Link()),
      m_recorder(m_line.Recorder()),
      m_base(BaseRecord(options, toolVersion)),
      m_session(m_base, [this](const CUnitRecord& unit) { m_units.push_back(unit); }, WallNowMs),
      m_services(
          options.strPort, options.strBaud,
          [this](int id, const std::string& bytes) {
              RecordResult(m_recorder, id, bytes);
              m_session.OnLabelShown(id, bytes);
          },
          [this](const std::string& text, DialogServices::Icon) {
              m_strMessage = text;
              Tell(text);
          }),
      m_dlg(m_link, m_services, entryCode),
      m_prompter(options.bPromptsTsv)
{
    if (folder) {
        m_files.emplace(*folder);
        m_store.emplace(*folder);
        // A signal ends a wait for the store's lock; the units the store lacks from
        // earlier runs (killed, a full disk, a locked store) are taken in first.
        m_store->SetStop([] { return StationSignalCount() > 0; });
        CatchUpRecords(*m_store, *folder, kCatchUpDays);
    }
    if (!options.strOperator.empty())
        m_session.SetOperator(options.strOperator);
    m_link.AddObserver(m_session);
    m_link.AddObserver(m_faults);
    m_services.OnInterrupt([this] { m_session.OnInterrupted(Interruption()); });
    m_services.Attach(m_dlg);
    if (!options.strSlot.empty())
        m_slot.emplace(m_input);
}

void CStationRun::Click(int id)
{
    m_session.OnClickStarted(id);
    if (const ClickHandler handler = ClickRoute(id))
        (m_dlg.*handler)();
    m_session.OnClickFinished(id);
}

std::optional<int> CStationRun::ScanLabel()
{
    if (m_options.bScan) {
        if (m_slot && !m_slot->AwaitTurn("label", [] {}))
            return StationSignalExitCode();
        // Nothing starts before the scanner's line is complete.
        std::string label;
        while (label.empty()) {
            m_prompter.Scan();
            const CStationInput::Got got = m_input.ReadLine(label, std::nullopt);
            if (got == CStationInput::Got::Interrupted)
                return StationSignalExitCode();   // nothing was sent
            if (got == CStationInput::Got::Closed) {
                Tell("no label was scanned: standard input ended.");
                return kStationUsage;
            }
            label = Trimmed(label);
        }
        m_session.SetLabel(label);
        m_strScannedLabel = label;
        if (m_slot)
            m_slot->EndTurn();
    }
    m_session.SetPlan(m_options.plan);
    // A signal while the log folder's lock was waited for: nothing was sent yet.
    if (StationSignalCount() > 0)
        return StationSignalExitCode();
    return std::nullopt;
}

void CStationRun::EnterTestMode()
{
    m_runStart = Clock::now();
    m_nStartWallMs = WallNowMs();
    Click(ctl::SetTestMode);
    m_services.RunUntil([&] { return m_dlg.InTestMode() || !m_strMessage.empty(); });
    m_bLineFailed = !m_dlg.InTestMode();
    if (m_bLineFailed) {
        m_strRunError = m_strMessage.empty() ? "test mode was not entered" : m_strMessage;
        m_session.OnEntryFailed(m_strRunError);
    } else if (m_session.Current().terminal.strBanner.empty() && !m_options.bAllowSilentEntry) {
        // A dead line or a loopback plug would pass every step that only sends: no
        // answer to the entry code (an echo is none) ends the run, unless this
        // terminal is known to stay silent.
        m_strRunError = "the terminal did not answer the entry code";
        m_bLineFailed = true;
        Tell(m_strRunError + ".");
        m_session.OnEntryFailed(m_strRunError);
    }
}

void CStationRun::RunSteps()
{
    for (const CUnitStepInfo* info : m_options.steps) {
        if (m_bLineFailed || StationSignalCount() > 0 || m_services.Closed() || !m_session.Active())
            break;
        if (!RunStep(*info))
            break;
    }
}

bool CStationRun::AwaitCardVerdict(const CUnitStepInfo& info)
{
    // The wait is a timer's handler: run timers until the verdict replaces the waiting text.
    const std::string waiting = m_services.Label(info.label);
    if (!CDORVA4_TestDlg::IsWaitText(waiting))
        return false;
    m_services.RunUntil([&] { return m_services.Label(info.label) != waiting; });
    return true;
}

const CUnitStep* CStationRun::EndedStep(std::size_t before, const std::string& unitBefore)
{
    const bool ended = m_session.Current().strId == unitBefore ? m_session.Current().steps.size() > before
                                                               : !m_session.Current().steps.empty();
    return ended ? m_session.LastStep() : nullptr;
}

bool CStationRun::RunStep(const CUnitStepInfo& info)
{
    const bool card = info.kind == EUnitStepKind::Card;
    // One slot at a time asks the operator, from before its terminal beeps.
    const bool asks = card || (m_options.bConfirm && info.kind != EUnitStepKind::Query);
    if (m_slot && asks && !m_slot->AwaitTurn(info.name, [this] { m_services.DrainEvents(); }))
        return true;   // a signal: no new step
    if (card)
        m_prompter.Card(info);
    m_faults.Take();
    const std::size_t before = m_session.Current().steps.size();
    const std::string unitBefore = m_session.Current().strId;
    Click(info.button);
    const bool cardWaited = card && AwaitCardVerdict(info);
    const CUnitStep* step = EndedStep(before, unitBefore);
    if (!step)
        return false;
    if (m_session.Question()) {
        const CAnswer answer = AskOperator(info, m_options.nConfirmSeconds, m_prompter, m_input, m_services);
        if (StationSignalCount() == 0)
            m_session.OnConfirmed(answer.seen, answer.strWhy);
        step = m_session.LastStep();
    }
    if (m_faults.Take() && step->outcome == EUnitOutcome::Error) {
        m_bLineFailed = true;
        m_strRunError = "the line to " + m_options.strPort + " failed";
        Tell(m_strRunError + " during the step " + step->strName + ".");
    }
    Say(m_lines, StepLine(*step));
    if (m_slot && info.kind == EUnitStepKind::Query && info.label == ctl::SerialText)
        m_slot->TellSerial(m_session.Current().terminal.strSerial);
    if (card && step->outcome == EUnitOutcome::Aborted) {
        Click(ctl::WaitCancel);   // tell the reader to stop waiting for a card
    } else if (cardWaited) {
        // As the user sees the verdict go: the label clears and the poll resumes.
        m_services.RunUntil([&] { return m_dlg.Polling() || StationSignalCount() > 0; });
    }
    if (m_slot)
        m_slot->EndTurn();
    return true;
}

void CStationRun::LeaveTestMode()
{
    if (StationSignalCount() > 0)
        m_session.OnInterrupted(Interruption());
    if (m_dlg.InTestMode() && !m_services.Closed()) {
        Click(ctl::EndTestMode);
        m_services.RunUntil([&] { return !m_dlg.InTestMode(); });
    }
    m_session.End();   // closed by a second signal, or never in test mode
}

CUnitRecord CStationRun::Record() const
{
    if (!m_units.empty())
        return m_units.back();
    CUnitRecord record = m_base;
    record.strId = NewUnitId();
    record.strPort = m_options.strPort;
    record.strDevice = m_native.PortDevice(m_options.strPort);
    record.nEntryBaud = std::stoi(m_options.strBaud);
    record.nStartWallMs = m_nStartWallMs;
    record.nEndWallMs = m_nStartWallMs + MsSince(m_runStart);   // never before its start
    record.strOperator = m_session.Operator();
    record.strLabelSerial = m_strScannedLabel;
    record.strPlan = m_session.Plan().strName;
    record.strPlanDigest = m_session.Plan().strDigest;
    record.planSteps = m_session.Plan().steps;
    record.expectedSerial = m_options.plan.expect.serial;
    record.expectedRevision = m_options.plan.expect.revision;
    const bool interrupted = StationSignalCount() > 0;
    record.strError = interrupted ? Interruption() : m_strRunError.empty() ? "nothing was tested" : m_strRunError;
    record.outcome = interrupted ? EUnitOutcome::Aborted : EUnitOutcome::Error;
    if (record.outcome == EUnitOutcome::Error)
        AddEntryFailure(record, record.strError);
    return record;
}

int CStationRun::ExitStatus(const CUnitRecord& record) const
{
    // The record says whether a signal cut the unit short: one that came only while
    // END TEST MODE went out found every step judged, and the unit stands.
    if (record.outcome == EUnitOutcome::Aborted)
        return StationSignalExitCode();
    if (m_bLineFailed)
        return kStationLineError;
    return record.outcome == EUnitOutcome::Pass ? kStationPass : kStationFail;
}

int CStationRun::Write(const CUnitRecord& record, int status, const CStationOutputs& outputs)
{
    Say(m_lines, RunLine(record.outcome, MsSince(m_runStart)));
    // Every file whole or not at all; one that is not written is no pass.
    std::vector<std::string> errors;
    bool written = outputs.Write(UnitRecordToJson(record), UnitRecordToJunit(record), errors);
    for (const std::string& error : errors)
        Tell(error);
    if (m_files)
        for (const CUnitRecord& unit : m_units) {
            const CUnitKept kept = KeepUnit(*m_files, *m_store, unit, CUnitStore::kStation);
            if (!kept.bWritten)
                Tell(std::string(kUnitRecordNotWritten) + ": " + kept.strNotWritten);
            if (!kept.bStored)
                Tell(std::string(kUnitNotStored) + ": " + kept.strNotStored);
            written = written && kept.bWritten && kept.bStored;
        }
    if (!written && (status == kStationPass || status == kStationFail))
        return kStationNotWritten;
    return status;
}

bool CStationRun::SlotEmpty()
{
    if (!m_slot || !m_bLineFailed || StationSignalCount() > 0 || !m_strScannedLabel.empty() ||
        !m_session.Current().terminal.strBanner.empty() || !m_dlg.InTestMode())
        return false;
    m_slot->TellEmpty();
    return true;
}

void CStationRun::CheckIdentity()
{
    if (!m_slot || m_units.empty())
        return;
    CUnitRecord& unit = m_units.back();
    const std::string& serial = unit.terminal.strSerial;
    const std::string others = m_slot->SameSerial(serial, [this] { m_services.DrainEvents(); });
    if (others.empty() || serial.empty())
        return;
    CUnitStep step;
    step.strName = "identity";
    step.outcome = EUnitOutcome::Fail;
    step.nStartWallMs = WallNowMs();
    step.strValue = serial;
    step.strError = "the same serial number is in slots " + m_options.strSlot + ", " + others + " at once";
    unit.steps.push_back(step);
    if (unit.outcome == EUnitOutcome::Pass || unit.outcome == EUnitOutcome::Timeout ||
        unit.outcome == EUnitOutcome::Incomplete)
        unit.outcome = EUnitOutcome::Fail;
    Say(m_lines, StepLine(step));
}

void CStationRun::Upload()
{
    UploadAtRunEnd(m_store ? std::optional(m_store->File()) : std::nullopt,
                   [this](const std::string& text) { Tell(text); }, [] { return StationSignalCount() > 0; });
}

}  // namespace

int RunStation(const CStationOptions& options, SerialLink& native, const char* toolVersion)
{
    const CEntryCodeSetting entry = EntryCodeFromEnvironment();
    if (!entry.error.empty()) {
        Say(stderr, ProgramMessage(entry.error));   // names the setting, never its value
        return kStationUsage;
    }
    // The log folder's own files are never an output's target.
    const std::optional<std::filesystem::path> folder = LogFolderFromEnvironment();
    CStationOutputs outputs;
    if (std::string error; !outputs.Prepare(options.report, options.junit, folder, error)) {
        Say(stderr, ProgramMessage(error));
        return kStationUsage;
    }
    // Standard output carries either the step lines or the record, never both mixed.
    std::FILE* const lines = options.report && *options.report == u"-" ? stderr : stdout;
    InstallStationSignals();
    // A lock on the log folder's files that another program holds waits no longer
    // than a signal.
    COwnFile::SetStopWaiting([] { return StationSignalCount() > 0; });

    CStationRun run(options, native, toolVersion, folder, entry.code, lines);
    if (const std::optional<int> status = run.ScanLabel())
        return *status;
    run.EnterTestMode();
    if (run.SlotEmpty()) {
        run.LeaveTestMode();
        return kStationPass;   // no unit: nothing is recorded
    }
    run.RunSteps();
    run.LeaveTestMode();
    run.CheckIdentity();
    const CUnitRecord record = run.Record();
    const int status = run.Write(record, run.ExitStatus(record), outputs);
    run.Upload();
    return status;
}
