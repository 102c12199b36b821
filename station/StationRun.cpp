#include "StationRun.h"

#include "ClickRoutes.h"
#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "EntryCode.h"
#include "LineLog.h"
#include "LineRecorder.h"
#include "LinkFaultWatch.h"
#include "NativeSerialLink.h"
#include "ObservedLink.h"
#include "PortTable.h"
#include "ReplyRules.h"
#include "Requests.h"
#include "ResultLabels.h"
#include "StationServices.h"
#include "StationSignals.h"
#include "TimerIds.h"
#include "UnitJunit.h"
#include "UnitOrigin.h"
#include "UnitRecordJson.h"

#include <QFile>
#include <QStandardPaths>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "DORVA4_Test";
// A card wait: kCardReadTries reads of the link's default first-byte wait.
constexpr int kCardWaitSeconds = kCardReadTries * CNativeSerialLink::kReceiveFirstMs / 1000;

void Say(std::FILE* to, const std::string& text)
{
    std::fputs(text.c_str(), to);
    std::fflush(to);
}

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string SignalName(int signal)
{
    return signal == 15 ? "SIGTERM" : "SIGINT";
}

void Click(CDORVA4_TestDlg& dlg, int id)
{
    if (const ClickHandler handler = ClickRoute(id))
        (dlg.*handler)();
}

// "step<TAB>OUTCOME<TAB>value<TAB>N ms": the value as printable ASCII, so a step
// is always one line and its fields never hold a tab.
std::string StepLine(const std::string& name, UnitOutcome outcome, const std::string& value, long long ms)
{
    return name + '\t' + UnitOutcomeName(outcome) + '\t' + PrintableText(value) + '\t' + std::to_string(ms) + " ms\n";
}

// An output file opened before anything is sent, so that one that cannot be
// written is a usage error rather than a lost record.
std::unique_ptr<QFile> OpenOutput(const QString& name, std::string& error)
{
    auto file = std::make_unique<QFile>(name);
    const bool ok = name == u"-" ? file->open(stdout, QIODevice::WriteOnly)
                                 : file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!ok) {
        error = "cannot write " + name.toStdString() + ": " + file->errorString().toStdString();
        return nullptr;
    }
    return file;
}

std::vector<std::string> PlannedSteps(const CStationOptions& options)
{
    std::vector<std::string> names;
    for (const CUnitStepInfo* info : options.steps)
        names.emplace_back(info->name);
    return names;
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
    std::unique_ptr<QFile> report, junit;
    std::string fileError;
    if (options.report)
        report = OpenOutput(*options.report, fileError);
    if (fileError.empty() && options.junit)
        junit = OpenOutput(*options.junit, fileError);
    if (!fileError.empty()) {
        Say(stderr, prefix + fileError + "\n");
        return kStationUsage;
    }
    // Standard output carries either the step lines or the record, never both mixed.
    std::FILE* const lines = options.report && *options.report == u"-" ? stderr : stdout;

    // The same link stack as the window: the line record watches, the fault count
    // judges steps; neither changes a byte or a wait.
    CLinkFaultWatch watch(native);
    CLineRecorder recorder;
    CObservedLink link(watch, recorder);
    std::unique_ptr<CLineLog> log;
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (const auto folder = LineLogFolder(std::getenv(kLogDirSetting), std::filesystem::path(fallback.toStdWString()))) {
        log = std::make_unique<CLineLog>(*folder, [&prefix](const std::string& text) { Say(stderr, prefix + text + "\n"); });
        CLineLog* const to = log.get();
        recorder.AddSink([to](const CLineRow& row) { to->Write(row); });
    }

    CUnitRecord record;
    record.strToolVersion = toolVersion;
    record.strStation = options.strStation.empty() ? DefaultStation() : options.strStation;
    record.strOperator = options.strOperator.empty() ? DefaultOperator() : options.strOperator;
    if (!options.strPortRunDevice.empty())
        CPortTable::SetRunEntry(SRunEntry{*CPortTable::PortNumber(options.strPort), options.strPortRunDevice});
    record.strPort = options.strPort;
    record.strPortGiven = options.strPortGiven;
    record.strDevice = native.PortDevice(options.strPort);
    record.nEntryBaud = std::stoi(options.strBaud);

    bool entering = false;
    std::string message;   // the last message box's text
    CStationServices services(
        options.strPort, options.strBaud,
        [&](int id, const std::string& bytes) {
            if (const char* name = ResultName(id, bytes))
                recorder.OnResult(name, bytes);
            NoteTerminalLabel(record.terminal, id, bytes, entering);
        },
        [&](const std::string& text, DialogServices::Icon) {
            message = text;
            Say(stderr, prefix + text + "\n");
        });
    CDORVA4_TestDlg dlg(link, services, entry.code);
    services.Attach(dlg);

    InstallStationSignals();
    const Clock::time_point runStart = Clock::now();
    record.nStartWallMs = WallNowMs();

    // SET TEST MODE, then the window's reopen at 115200 (a timer), as the user waits for it.
    entering = true;
    Click(dlg, ctl::SetTestMode);
    services.RunUntil([&] { return dlg.m_nTestMode == 1 || !message.empty(); });
    entering = false;
    bool lineFailed = dlg.m_nTestMode != 1;
    if (lineFailed)
        record.strError = message.empty() ? "test mode was not entered" : message;
    // A dead line or a loopback plug would pass every step that only sends: no
    // answer to the entry code (an echo is none) ends the run, unless this
    // terminal is known to stay silent.
    if (!lineFailed && record.terminal.strBanner.empty() && !options.bAllowSilentEntry) {
        record.strError = "the terminal did not answer the entry code";
        lineFailed = true;
        Say(stderr, prefix + record.strError + ".\n");
    }

    for (const CUnitStepInfo* info : options.steps) {
        if (lineFailed || StationSignalCount() > 0 || services.Closed())
            break;
        CUnitStep step;
        step.strName = info->name;
        if (const auto it = options.expected.find(info->name); it != options.expected.end())
            step.expected = it->second;
        if (info->prompt)
            Say(stderr, std::string(info->prompt) + " (" + std::to_string(kCardWaitSeconds) + " s)\n");
        const long long faults = watch.Faults();
        step.nStartWallMs = WallNowMs();
        const Clock::time_point start = Clock::now();

        Click(dlg, info->button);
        if (info->kind == UnitStepKind::Card) {
            // The wait is a timer's handler: run timers until the verdict replaces the waiting text.
            // (A click outside test mode shows no waiting text and has nothing to wait for.)
            const std::string waiting = services.Label(info->label);
            if (waiting == kWaitIcCard || waiting == kWaitMsCard)
                services.RunUntil([&] { return services.Label(info->label) != waiting; });
        }
        step.nDurationMs = MsSince(start);
        if (info->label)
            step.strValue = services.Label(info->label);
        const bool failed = watch.Faults() != faults;
        step.outcome = JudgeStep(*info, step.strValue, step.expected, failed);
        const bool cut = StationSignalCount() > 0 && (info->kind == UnitStepKind::Card || services.Closed());
        if (cut) {
            step.outcome = UnitOutcome::Aborted;
            step.strError = "interrupted (" + SignalName(StationSignalNumber()) + ")";
        } else if (failed) {
            step.strError = "the line to " + options.strPort + " failed";
            record.strError = step.strError;
            lineFailed = true;
            Say(stderr, prefix + step.strError + " during the step " + step.strName + ".\n");
        }
        record.steps.push_back(step);
        Say(lines, StepLine(step.strName, step.outcome, step.strValue, step.nDurationMs));

        if (info->kind == UnitStepKind::Card) {
            if (cut) {
                Click(dlg, ctl::WaitCancel);   // tell the reader to stop waiting for a card
            } else {
                // As the user sees the verdict go: the label clears and the poll resumes.
                const int clear = info->button == ctl::Ifm ? TIMER_IC_CLEAR : TIMER_MS_CLEAR;
                services.RunUntil([&] { return !services.IsPending(clear) || StationSignalCount() > 0; });
            }
        }
    }

    // END TEST MODE, whatever happened, then the window's close of the port (a timer).
    if (dlg.m_nTestMode == 1 && !services.Closed()) {
        Click(dlg, ctl::EndTestMode);
        services.RunUntil([&] { return dlg.m_nTestMode == 0; });
    }
    record.nEndWallMs = WallNowMs();

    int status = kStationPass;
    if (StationSignalCount() > 0) {
        record.outcome = UnitOutcome::Aborted;
        record.strError = "interrupted (" + SignalName(StationSignalNumber()) + ")";
        status = StationSignalExitCode();
    } else if (lineFailed) {
        record.outcome = UnitOutcome::Error;
        status = kStationLineError;
    } else {
        record.outcome = OverallOutcome(record.steps);
        status = record.outcome == UnitOutcome::Pass ? kStationPass : kStationFail;
    }
    Say(lines, StepLine("run", record.outcome, "", MsSince(runStart)));

    bool written = true;
    if (report)
        written = report->write(UnitRecordToJson(record)) >= 0 && report->flush() && written;
    if (junit)
        written = junit->write(UnitRecordToJunit(record, PlannedSteps(options))) >= 0 && junit->flush() && written;
    if (!written)
        Say(stderr, prefix + "the record could not be written completely.\n");
    return status;
}
