#include "StationRun.h"

#include "ClickRoutes.h"
#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "DefaultStationOperator.h"
#include "EntryCode.h"
#include "LineRecord.h"
#include "LogFolder.h"
#include "OwnFile.h"
#include "PortTable.h"
#include "RecordCatchUp.h"
#include "ReplyRules.h"
#include "Requests.h"
#include "ResultLabels.h"
#include "StationInput.h"
#include "StationOutputs.h"
#include "StationServices.h"
#include "StationSignals.h"
#include "StationUpload.h"
#include "UnitFiles.h"
#include "UnitId.h"
#include "UnitJunit.h"
#include "UnitRecordJson.h"
#include "UnitSession.h"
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

constexpr const char* kProgram = "DORVA4_Test";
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
// (what was expected, what the operator answered, the terminal's own reply): the
// texts as printable ASCII, so a step is always one line and its fields never hold a tab.
std::string StepLine(const CUnitStep& step)
{
    std::string line = step.strName + '\t' + UnitOutcomeName(step.outcome) + '\t' + PrintableText(step.strValue) +
                       '\t' + std::to_string(step.nDurationMs) + " ms";
    // A card reader's verdict is its reply as it came.
    std::string why = step.strError;
    const CUnitStepInfo* info = FindUnitStep(step.strName);
    if (step.outcome == EUnitOutcome::Fail && !step.strReply.empty() &&
        (why.empty() || (info && info->kind == EUnitStepKind::Card)))
        why = "reply \"" + step.strReply + '"';
    if (!why.empty() && step.outcome != EUnitOutcome::Pass && step.outcome != EUnitOutcome::Sent)
        line += '\t' + PrintableText(why);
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

}  // namespace

int RunStation(const CStationOptions& options, SerialLink& native, const char* toolVersion)
{
    const std::string prefix = std::string(kProgram) + ": ";
    const CEntryCodeSetting entry = EntryCodeFromEnvironment();
    if (!entry.error.empty()) {
        Say(stderr, prefix + entry.error + "\n");   // names the setting, never its value
        return kStationUsage;
    }
    // The log folder's own files are never an output's target.
    const std::optional<std::filesystem::path> folder = LogFolderFromEnvironment();
    CStationOutputs outputs;
    if (std::string error; !outputs.Prepare(options.report, options.junit, folder, error)) {
        Say(stderr, prefix + error + "\n");
        return kStationUsage;
    }
    // Standard output carries either the step lines or the record, never both mixed.
    std::FILE* const lines = options.report && *options.report == u"-" ? stderr : stdout;
    InstallStationSignals();
    // A lock on the log folder's files that another program holds waits no longer
    // than a signal.
    COwnFile::SetStopWaiting([] { return StationSignalCount() > 0; });

    // The same link stack and unit session as the window: the line record watches,
    // the session builds the record; neither changes a byte or a wait.
    CLineRecord line(native, folder, [&prefix](const std::string& text) { Say(stderr, prefix + text + "\n"); });
    CObservedLink& link = line.Link();
    CLineRecorder& recorder = line.Recorder();
    std::optional<CUnitFiles> files;
    std::optional<CUnitStore> store;
    if (folder) {
        files.emplace(*folder);
        store.emplace(*folder);
        // A signal ends a wait for the store's lock; the units the store lacks from
        // earlier runs (killed, a full disk, a locked store) are taken in first.
        store->SetStop([] { return StationSignalCount() > 0; });
        CatchUpRecords(*store, *folder, kCatchUpDays);
    }

    // A device path outside the port table is this run's own entry, before anything
    // asks the table what the port is.
    if (!options.strPortRunDevice.empty())
        CPortTable::SetRunEntry(CRunEntry{*CPortTable::PortNumber(options.strPort), options.strPortRunDevice});
    CUnitRecord base;
    base.strToolVersion = toolVersion;
    base.strOrigin = CUnitStore::kStation;
    base.strStation = options.strStation.empty() ? DefaultStation() : options.strStation;
    base.strOperator = DefaultOperator();
    base.strPortGiven = options.strPortGiven;
    std::vector<CUnitRecord> units;
    CUnitSession session(base, [&units](const CUnitRecord& unit) { units.push_back(unit); }, WallNowMs);
    if (!options.strOperator.empty())
        session.SetOperator(options.strOperator);
    link.AddObserver(session);
    CFaultSeen faults;
    link.AddObserver(faults);

    std::string scannedLabel;

    std::string message;   // the last message box's text
    CStationServices services(
        options.strPort, options.strBaud,
        [&](int id, const std::string& bytes) {
            if (const char* name = ResultName(id, bytes))
                recorder.OnResult(name, bytes);
            session.OnLabelShown(id, bytes);
        },
        [&](const std::string& text, DialogServices::Icon) {
            message = text;
            Say(stderr, prefix + text + "\n");
        });
    services.OnInterrupt([&session] { session.OnInterrupted(Interruption()); });
    CDORVA4_TestDlg dlg(link, services, entry.code);
    services.Attach(dlg);
    const auto click = [&](int id) {
        session.OnClickStarted(id);
        if (const ClickHandler handler = ClickRoute(id))
            (dlg.*handler)();
        session.OnClickFinished(id);
    };

    const CPrompter prompter(options.bPromptsTsv);
    CStationInput input;
    if (options.bScan) {
        // Nothing starts before the scanner's line is complete.
        std::string label;
        while (label.empty()) {
            prompter.Scan();
            const CStationInput::Got got = input.ReadLine(label, std::nullopt);
            if (got == CStationInput::Got::Interrupted)
                return StationSignalExitCode();   // nothing was sent
            if (got == CStationInput::Got::Closed) {
                Say(stderr, prefix + "no label was scanned: standard input ended.\n");
                return kStationUsage;
            }
            label = Trimmed(label);
        }
        session.SetLabel(label);
        scannedLabel = label;
    }
    session.SetPlan(options.plan);

    // A signal while the log folder's lock was waited for: nothing was sent yet.
    if (StationSignalCount() > 0)
        return StationSignalExitCode();
    const Clock::time_point runStart = Clock::now();
    const long long startWallMs = WallNowMs();

    // SET TEST MODE, then the window's reopen at 115200 (a timer), as the user waits for it.
    click(ctl::SetTestMode);
    services.RunUntil([&] { return dlg.InTestMode() || !message.empty(); });
    bool lineFailed = !dlg.InTestMode();
    std::string runError;
    if (lineFailed) {
        runError = message.empty() ? "test mode was not entered" : message;
        session.OnEntryFailed(runError);
    } else if (session.Current().terminal.strBanner.empty() && !options.bAllowSilentEntry) {
        // A dead line or a loopback plug would pass every step that only sends: no
        // answer to the entry code (an echo is none) ends the run, unless this
        // terminal is known to stay silent.
        runError = "the terminal did not answer the entry code";
        lineFailed = true;
        Say(stderr, prefix + runError + ".\n");
        session.OnEntryFailed(runError);
    }

    for (const CUnitStepInfo* info : options.steps) {
        if (lineFailed || StationSignalCount() > 0 || services.Closed() || !session.Active())
            break;
        if (info->kind == EUnitStepKind::Card)
            prompter.Card(*info);
        faults.Take();
        const std::size_t before = session.Current().steps.size();
        const std::string unitBefore = session.Current().strId;

        click(info->button);
        bool cardWaited = false;
        if (info->kind == EUnitStepKind::Card) {
            // The wait is a timer's handler: run timers until the verdict replaces the waiting text.
            // (A click outside test mode shows no waiting text and has nothing to wait for.)
            const std::string waiting = services.Label(info->label);
            cardWaited = CDORVA4_TestDlg::IsWaitText(waiting);
            if (cardWaited)
                services.RunUntil([&] { return services.Label(info->label) != waiting; });
        }
        // Its step has ended: one more in the unit, or the first of a new one (another
        // serial number showed: a swapped terminal).
        const bool ended = session.Current().strId == unitBefore ? session.Current().steps.size() > before
                                                                   : !session.Current().steps.empty();
        const CUnitStep* step = ended ? session.LastStep() : nullptr;
        if (!step)
            break;   // still open: a second signal closed the dialog inside its wait
        if (session.Question()) {
            const CAnswer answer = AskOperator(*info, options.nConfirmSeconds, prompter, input, services);
            if (StationSignalCount() == 0)
                session.OnConfirmed(answer.seen, answer.strWhy);
            step = session.LastStep();
        }
        if (faults.Take() && step->outcome == EUnitOutcome::Error) {
            lineFailed = true;
            runError = "the line to " + options.strPort + " failed";
            Say(stderr, prefix + runError + " during the step " + step->strName + ".\n");
        }
        Say(lines, StepLine(*step));

        if (info->kind == EUnitStepKind::Card) {
            if (step->outcome == EUnitOutcome::Aborted) {
                click(ctl::WaitCancel);   // tell the reader to stop waiting for a card
            } else if (cardWaited) {
                // As the user sees the verdict go: the label clears and the poll resumes.
                services.RunUntil([&] { return dlg.Polling() || StationSignalCount() > 0; });
            }
        }
    }

    // END TEST MODE, whatever happened, then the window's close of the port (a timer).
    if (StationSignalCount() > 0)
        session.OnInterrupted(Interruption());
    if (dlg.InTestMode() && !services.Closed()) {
        click(ctl::EndTestMode);
        services.RunUntil([&] { return !dlg.InTestMode(); });
    }
    session.End();   // closed by a second signal, or never in test mode

    // The run's record: its unit, or what stopped it before there was one.
    CUnitRecord record;
    if (!units.empty()) {
        record = units.back();
    } else {
        record = base;
        record.strId = NewUnitId();
        record.strPort = options.strPort;
        record.strDevice = native.PortDevice(options.strPort);
        record.nEntryBaud = std::stoi(options.strBaud);
        record.nStartWallMs = startWallMs;
        record.nEndWallMs = startWallMs + MsSince(runStart);   // never before its start
        record.strOperator = session.Operator();
        record.strLabelSerial = scannedLabel;
        record.strPlan = session.Plan().strName;
        record.strPlanDigest = session.Plan().strDigest;
        record.planSteps = session.Plan().steps;
        record.expectedSerial = options.plan.expect.serial;
        record.expectedRevision = options.plan.expect.revision;
        record.strError = StationSignalCount() > 0 ? Interruption() : runError.empty() ? "nothing was tested" : runError;
        record.outcome = StationSignalCount() > 0 ? EUnitOutcome::Aborted : EUnitOutcome::Error;
        if (record.outcome == EUnitOutcome::Error)
            AddEntryFailure(record, record.strError);
    }

    // The record says whether a signal cut the unit short: one that came only while
    // END TEST MODE went out found every step judged, and the unit stands.
    int status = kStationPass;
    if (record.outcome == EUnitOutcome::Aborted)
        status = StationSignalExitCode();
    else if (lineFailed)
        status = kStationLineError;
    else if (record.outcome != EUnitOutcome::Pass)
        status = kStationFail;
    Say(lines, RunLine(record.outcome, MsSince(runStart)));

    // Every file whole or not at all; one that is not written is no pass.
    std::vector<std::string> errors;
    bool written = outputs.Write(UnitRecordToJson(record), UnitRecordToJunit(record), errors);
    for (const std::string& error : errors)
        Say(stderr, prefix + error + "\n");
    std::string error;
    if (files)
        for (const CUnitRecord& unit : units) {
            if (!files->Write(unit, error)) {
                written = false;
                Say(stderr, prefix + "unit record not written: " + error + "\n");
            }
            if (!store->Store(unit, CUnitStore::kStation, error)) {
                written = false;
                Say(stderr, prefix + "unit not stored: " + error + "\n");
            }
        }
    if (!written && (status == kStationPass || status == kStationFail))
        status = kStationNotWritten;
    // The site database, when one is set, gets them now or later: never a verdict.
    UploadAtRunEnd(store ? std::optional(store->File()) : std::nullopt,
                   [&prefix](const std::string& text) { Say(stderr, prefix + text + "\n"); },
                   [] { return StationSignalCount() > 0; });
    return status;
}
