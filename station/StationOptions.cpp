/*
 * Turns a parsed command line into CStationOptions, and builds the option list and help text for
 * it. The table kOptions drives both: AddStationOptions registers its rows, and StationOptionsFrom
 * walks them in order, calling each reader with one shared CReading. Order matters, because later
 * readers use what earlier ones stored, such as the steps or the plan. The first reader to return
 * false ends the walk, leaving its message in the shared error text. --slots, --slot and --fixture
 * stand outside the table: the first is read along with the port, the other two after the walk.
 */
#include "StationOptions.h"

#include "BaudRates.h"
#include "DefaultStationOperator.h"
#include "PortChoice.h"
#include "StationRun.h"
#include "StationSignals.h"
#include "TestPlanFile.h"

#include <QCommandLineParser>
#include <QFile>

#include <algorithm>

namespace {

QString StepNames()
{
    return QString::fromLatin1(UnitStepNames());
}

QString Rates()
{
    // Joined from kBaudRates for both the help text and the error message, so neither can differ
    // from what ReadBaud accepts.
    QStringList rates;
    for (const char* rate : kBaudRates)
        rates << QString::fromLatin1(rate);
    return rates.join(QStringLiteral(", "));
}

// What reading the options shares: the parsed command line, the options so far and
// the first error.
struct CReading {
    const QCommandLineParser& parser;
    CStationOptions& o;
    // Must be empty when the walk starts: the readers test it after Single to tell an option given
    // twice from one not given at all.
    QString& error;
    QString strRunGiven;   // --run's list as given, each name trimmed
};

// Exactly one value for an option that may be given once.
std::optional<QString> Single(const QCommandLineParser& parser, const char* name, QString& error)
{
    const QStringList values = parser.values(QLatin1String(name));
    // Not given and given twice both return nullopt; the error text is what sets them apart, so
    // callers check it before they look at the value.
    if (values.size() > 1)
        error = QStringLiteral("--%1 is given more than once.").arg(QLatin1String(name));
    if (values.size() != 1)
        return std::nullopt;
    return values.constFirst();
}

// A value that may be given once and not empty; false with the error.
bool SingleText(CReading& r, const char* name, std::optional<QString>& value)
{
    value = Single(r.parser, name, r.error);
    if (!r.error.isEmpty())
        return false;
    // An option that is absent passes with nullopt, while one given as an empty string is refused,
    // so a caller that gets true has either no value or a non-empty one.
    if (value && value->isEmpty()) {
        r.error = QStringLiteral("--%1 needs a value.").arg(QLatin1String(name));
        return false;
    }
    return true;
}

// --run's steps, or nullopt with `error`; `given` gets the list as given, each name trimmed.
std::optional<std::vector<const CUnitStepInfo*>> RunSteps(const QString& run, QString& given, QString& error)
{
    std::vector<const CUnitStepInfo*> steps;
    QStringList names;
    // split keeps empty parts, so "buz1,,led1" and an empty list both reach the empty-name error
    // below instead of being quietly shortened.
    for (const QString& item : run.split(u',')) {
        const QString name = item.trimmed();
        names << name;
        // "all" is expanded where it stands and may be mixed with names: "all,buz1" gives every
        // step once and then buz1 again. The list as given still says "all".
        if (name == u"all") {
            for (const CUnitStepInfo& step : kUnitSteps)
                steps.push_back(&step);
        } else if (const CUnitStepInfo* step = FindUnitStep(name.toStdString())) {
            steps.push_back(step);
        } else {
            error = name.isEmpty() ? QStringLiteral("--run has an empty step name; steps are: %1.").arg(StepNames())
                                   : QStringLiteral("unknown step '%1'; steps are: all, %2.").arg(name, StepNames());
            return std::nullopt;
        }
    }
    // Set on success alone; " buz1 , led1" comes back as "buz1,led1".
    given = names.join(u',');
    return steps;
}

// Each option's reader takes its value into the options and checks it; false with
// the error. They run in the table's order, so a reader may use what the readers
// above it took (the steps, the plan, whether outputs are confirmed).

bool ReadRun(CReading& r)
{
    if (r.parser.isSet(QStringLiteral("plan")))
        return true;   // the plan has the steps
    const std::optional<QString> run = Single(r.parser, "run", r.error);
    if (!r.error.isEmpty())
        return false;
    // The dereference holds because readers run only when --run or --plan is set: with --plan
    // ruled out above, --run is there, and Single has refused a second one.
    std::optional<std::vector<const CUnitStepInfo*>> steps = RunSteps(*run, r.strRunGiven, r.error);
    if (steps)
        r.o.steps = std::move(*steps);
    return steps.has_value();
}

// --plan's file as the run's plan and steps, naming the file when it cannot be
// loaded; the plan replaces --run, --expect and --confirm.
bool ReadPlan(CReading& r)
{
    const std::optional<QString> file = Single(r.parser, "plan", r.error);
    if (!r.error.isEmpty())
        return false;
    if (!file)
        return true;
    // ReadRun passes over --run when a plan is given, so this is where the two together are
    // caught. The check comes before the file is loaded, so a conflict is reported even if the
    // file is bad.
    for (const char* name : {"run", "expect", "confirm"})
        if (r.parser.isSet(QLatin1String(name))) {
            r.error = QStringLiteral("--plan and --%1 do not go together: the plan has its steps, expectations and "
                                     "confirmations.")
                          .arg(QLatin1String(name));
            return false;
        }
    std::optional<CTestPlan> plan = LoadTestPlan(*file, r.error);
    if (!plan)
        return false;
    r.o.plan = std::move(*plan);
    for (const std::string& name : r.o.plan.steps)
        r.o.steps.push_back(FindUnitStep(name));
    // ReadConfirm leaves at once for a plan, so the flag has to be set here; ReadConfirmTimeout
    // relies on it.
    r.o.bConfirm = r.o.plan.bConfirm;
    return true;
}

// --slots FILE, else DORVA4_SLOTS when no --port is given: every slot's port instead of one.
bool ReadSlots(CReading& r)
{
    const std::optional<QString> given = Single(r.parser, "slots", r.error);
    if (!r.error.isEmpty())
        return false;
    if (given && r.parser.isSet(QStringLiteral("port"))) {
        r.error = QStringLiteral("--slots and --port do not go together: each slot has its port.");
        return false;
    }
    // The environment is asked only when neither --slots nor --port is given. With the variable
    // set and --port COM3 on the command line, the name stays empty and the run uses that one
    // port.
    const QString file = given ? *given
                               : r.parser.isSet(QStringLiteral("port")) ? QString()
                                                                        : qEnvironmentVariable(kSlotsSetting);
    // An empty name is an error when typed as --slots, but an empty or unset variable simply means
    // that there are no slots.
    if (file.isEmpty() && given) {
        r.error = QStringLiteral("--slots needs a file name.");
        return false;
    }
    if (file.isEmpty())
        return true;
    // Asks the parser directly, because the port row comes before the report row and r.o.report is
    // not filled yet.
    if (r.parser.value(QStringLiteral("report")) == u"-") {
        r.error = QStringLiteral("--report - does not go with slots: give a file name, which each slot's record "
                                 "takes with the slot's name added (unit.json: unit-A.json).");
        return false;
    }
    // On failure the tray stays nullopt and LoadSlotsFile has been given the error text to fill;
    // the result then stops the walk.
    r.o.tray = LoadSlotsFile(file, r.error);
    return r.o.tray.has_value();
}

bool ReadPort(CReading& r)
{
    if (!ReadSlots(r))
        return false;
    // With slots the port fields stay empty, since the ports come from the slots file; --port is
    // needed only without them.
    if (r.o.tray)
        return true;
    const std::optional<QString> port = Single(r.parser, "port", r.error);
    if (!r.error.isEmpty())
        return false;
    // A value of nothing but blanks counts as missing. Otherwise the blanks around it are dropped,
    // both for the choice and for the port kept as given.
    if (!port || port->trimmed().isEmpty()) {
        r.error = QStringLiteral("a station run needs --port COMn (or a device path).");
        return false;
    }
    // encodeName gives the 8-bit form the system uses for file names, which a device path needs;
    // the error below turns the text back with decodeName.
    r.o.strPortGiven = QFile::encodeName(port->trimmed()).toStdString();
    const CPortChoice choice = ChoosePort(r.o.strPortGiven, CPortTable::FromEnvironment());
    if (!choice.Ok()) {
        r.error = QStringLiteral("--port ") + QFile::decodeName(QByteArray::fromStdString(choice.strError));
        return false;
    }
    r.o.strPort = choice.strName;
    r.o.strPortRunDevice = choice.strRunDevice;
    return true;
}

bool ReadBaud(CReading& r)
{
    const std::optional<QString> baud = Single(r.parser, "baud", r.error);
    if (!r.error.isEmpty())
        return false;
    // The first entry of kBaudRates is the default, the same one the help text names, so
    // reordering that list changes the default.
    r.o.strBaud = kBaudRates[0];
    if (!baud)
        return true;
    bool known = false;
    // Compares the text and not the number, and nothing is trimmed: a listed rate with a blank in
    // front is refused.
    for (const char* rate : kBaudRates)
        known = known || *baud == QLatin1String(rate);
    if (!known) {
        r.error = QStringLiteral("bad baud rate '%1'; the rates are %2.").arg(*baud, Rates());
        return false;
    }
    r.o.strBaud = baud->toStdString();
    return true;
}

bool ReadReport(CReading& r)
{
    // "-" is let through here as standard output, where ReadJunit refuses it.
    return SingleText(r, "report", r.o.report);
}

bool ReadJunit(CReading& r)
{
    if (!SingleText(r, "junit", r.o.junit))
        return false;
    if (r.o.junit && *r.o.junit == u"-") {
        r.error = QStringLiteral("--junit needs a file name.");
        return false;
    }
    return true;
}

// One --expect WHAT=TEXT; the step that reads it must run.
bool ReadOneExpect(CReading& r, const QString& expect)
{
    // Splits at the first '=', so the text may hold more of them: "version=A=B" expects "A=B" for
    // version. "version=" passes as well and expects an empty text.
    const qsizetype at = expect.indexOf(u'=');
    const std::string what = (at < 0 ? expect : expect.left(at)).toStdString();
    // With no '=' the whole argument is looked up as the name, but it is refused below even if
    // that name exists.
    const CUnitStepInfo* const step = FindUnitExpect(what).step;
    if (at < 0 || !step) {
        r.error = QStringLiteral("--expect needs WHAT=TEXT with WHAT one of %1; got '%2'.")
                      .arg(QString::fromLatin1(UnitExpectNames()), expect);
        return false;
    }
    // Steps are compared by address, so the list must hold the same CUnitStepInfo objects that
    // FindUnitExpect points to. ReadRun has to have filled it by now.
    if (std::find(r.o.steps.begin(), r.o.steps.end(), step) == r.o.steps.end()) {
        r.error = QStringLiteral("--expect %1: the step %2 is not in --run.")
                      .arg(QString::fromStdString(what), QString::fromLatin1(step->name));
        return false;
    }
    // emplace does not overwrite: for a second "version=..." it keeps the first text and returns
    // false, which is reported as a repeat.
    if (!r.o.expected.emplace(what, expect.mid(at + 1).toLocal8Bit().toStdString()).second) {
        r.error = QStringLiteral("--expect %1 is given more than once.").arg(QString::fromStdString(what));
        return false;
    }
    return true;
}

bool ReadExpect(CReading& r)
{
    // Repeats are allowed for this option, so it reads all values and not through Single; the
    // first bad one in command-line order is the one reported.
    for (const QString& expect : r.parser.values(QStringLiteral("expect")))
        if (!ReadOneExpect(r, expect))
            return false;
    return true;
}

// --run's plan "run:STEPS" with --expect's expectations and --confirm.
bool ReadConfirm(CReading& r)
{
    // ReadPlan has already stored the file's plan, which building one here would overwrite.
    if (r.parser.isSet(QStringLiteral("plan")))
        return true;
    r.o.bConfirm = r.parser.isSet(QStringLiteral("confirm"));
    CUnitChecks expect;
    // The map is sorted by name, so expectations are added in that order and not as they were
    // typed.
    for (const auto& [what, text] : r.o.expected)
        expect.Expect(FindUnitExpect(what).check, what, text);
    // Needs the steps, the expectations and the confirm flag to be complete, which is why this row
    // follows --run and --expect in the table. The list as given is passed along with the expanded
    // steps.
    r.o.plan = RunPlan(r.strRunGiven.toStdString(), r.o.steps, expect, r.o.bConfirm);
    return true;
}

bool ReadConfirmTimeout(CReading& r)
{
    const std::optional<QString> timeout = Single(r.parser, "confirm-timeout", r.error);
    if (!r.error.isEmpty())
        return false;
    if (!timeout)
        return true;
    bool ok = false;
    const int seconds = timeout->toInt(&ok);
    // toInt clears ok for text such as "2.5" or "30s", so these get the same message as 0 or 3601.
    if (!ok || seconds < 1 || seconds > 3600) {
        r.error = QStringLiteral("--confirm-timeout needs whole seconds from 1 to 3600; got '%1'.").arg(*timeout);
        return false;
    }
    // By now bConfirm comes from either --confirm or the plan, so a timeout is accepted with a
    // plan that asks for confirmation. The range is checked first, so a bad number is reported
    // before a missing --confirm.
    if (!r.o.bConfirm) {
        r.error = r.parser.isSet(QStringLiteral("plan"))
                      ? QStringLiteral("--confirm-timeout: the plan asks for no confirmation.")
                      : QStringLiteral("--confirm-timeout belongs to --confirm.");
        return false;
    }
    r.o.nConfirmSeconds = seconds;
    return true;
}

bool ReadScan(CReading& r)
{
    // The switch can add a scan to a plan that does not require a label, but leaving it out does
    // not remove one the plan requires.
    r.o.bScan = r.parser.isSet(QStringLiteral("scan")) || r.o.plan.bRequireLabel;
    return true;
}

bool ReadPrompts(CReading& r)
{
    const std::optional<QString> prompts = Single(r.parser, "prompts", r.error);
    if (!r.error.isEmpty())
        return false;
    if (prompts && *prompts != u"tsv") {
        r.error = QStringLiteral("--prompts knows only \"tsv\"; got '%1'.").arg(*prompts);
        return false;
    }
    // Any value other than "tsv" has been refused, so having a value at all is enough.
    r.o.bPromptsTsv = prompts.has_value();
    return true;
}

bool ReadOperator(CReading& r)
{
    std::optional<QString> name;
    if (!SingleText(r, "operator", name))
        return false;
    r.o.strOperator = name ? name->toStdString() : OperatorFromEnvironment();
    // Checked after the fallback, so a name from the environment satisfies the plan just as
    // --operator does. Without that requirement an empty name is let through.
    if (r.o.plan.bRequireOperator && r.o.strOperator.empty()) {
        r.error = QStringLiteral("the plan %1 requires an operator: give --operator NAME or set DORVA4_OPERATOR.")
                      .arg(QString::fromStdString(r.o.plan.strName));
        return false;
    }
    return true;
}

bool ReadStation(CReading& r)
{
    std::optional<QString> name;
    if (!SingleText(r, "station", name))
        return false;
    // The fallback is asked only when --station is absent; an empty --station has already been
    // refused.
    r.o.strStation = name ? name->toStdString() : StationFromEnvironment();
    return true;
}

bool ReadAllowSilentEntry(CReading& r)
{
    r.o.bAllowSilentEntry = r.parser.isSet(QStringLiteral("allow-silent-entry"));
    return true;
}

// Each option once: its name, its value's name in --help (none for a switch), its
// help, and its reader. --run and --plan start a station run; the others belong to one.
struct COptionRow {
    const char* name;
    // nullptr makes the option a switch: AddStationOptions then registers it without a value, and
    // its reader asks isSet.
    const char* value;
    // A function and not a string, so that texts composed from other lists, such as the baud
    // rates, are built when the options are added and not during static initialisation.
    QString (*help)();
    // Returns false only to stop the walk, with r.error saying why.
    bool (*read)(CReading&);
};

// The row order is the reading order, and other rows depend on it: expect needs run's steps,
// confirm needs expect, confirm-timeout needs confirm or plan, and scan and operator need the
// plan. Put a new row below those whose results it reads.
const COptionRow kOptions[] = {
    {"run", "steps", [] { return QStringLiteral("Station run: these steps (comma list, or \"all\"), no window."); },
     ReadRun},
    {"plan", "file",
     [] {
         return QStringLiteral("Station run of a test plan (JSON: its steps, expectations, confirmations and "
                               "requirements) instead of --run, no window.");
     },
     ReadPlan},
    {"port", "port",
     [] {
#ifdef Q_OS_WIN
         return QStringLiteral("Station run: the terminal's port, COMn or \\\\.\\COMn (any case).");
#else
         return QStringLiteral("Station run: the terminal's port, COMn (any case) or a device path "
                               "(/dev/ttyUSB0, /dev/serial/by-id/...).");
#endif
     },
     ReadPort},
    {"baud", "rate",
     [] {
         return QStringLiteral("Station run: the terminal's rate for entering test mode (%1; default %2).")
             .arg(Rates(), QString::fromLatin1(kBaudRates[0]));
     },
     ReadBaud},
    {"report", "file",
     [] { return QStringLiteral("Station run: write the unit record (JSON) there; - for standard output."); },
     ReadReport},
    {"junit", "file", [] { return QStringLiteral("Station run: write the steps as JUnit XML there."); }, ReadJunit},
    {"expect", "what=text",
     [] {
         return QStringLiteral("Station run: what the terminal must answer: version=, swver= (the text shown), "
                               "serial= (the serial number), revision= (the revision); repeatable.");
     },
     ReadExpect},
    {"confirm", nullptr,
     [] {
         return QStringLiteral(
             "Station run: ask the operator after each buzzer, LED and loop step (y/n on standard input).");
     },
     ReadConfirm},
    {"confirm-timeout", "seconds",
     [] { return QStringLiteral("Station run: seconds an answer may take (default 30); then the step is TIMEOUT."); },
     ReadConfirmTimeout},
    {"scan", nullptr,
     [] {
         return QStringLiteral(
             "Station run: read the unit's label (a scanned line) first; serial FAILs on another number.");
     },
     ReadScan},
    {"prompts", "format",
     [] {
         return QStringLiteral(
             "Station run: \"tsv\": every prompt as prompt<TAB>step<TAB>kind<TAB>text on standard error.");
     },
     ReadPrompts},
    {"operator", "name",
     [] { return QStringLiteral("Station run: who tests (default: DORVA4_OPERATOR, else the login name)."); },
     ReadOperator},
    {"station", "name",
     [] { return QStringLiteral("Station run: where (default: DORVA4_STATION, else the host name)."); },
     ReadStation},
    {"allow-silent-entry", nullptr,
     [] { return QStringLiteral("Station run: run the steps even when the terminal does not answer the entry code."); },
     ReadAllowSilentEntry},
};

bool StartsRun(const COptionRow& row)
{
    // Goes by the reader's address, so a row that starts a run is known by what reads it and not
    // by its name.
    return row.read == ReadRun || row.read == ReadPlan;
}

QString ExitStatusHelp()
{
    const QString text = QString::fromStdString(ExitStatusLines(kStationExitStatuses, "    "));
    QStringList codes, names;
    for (const int signal : kStationSignals) {
        // Follows the shell's convention of 128 plus the signal number: SIGINT, which is 2, gives
        // 130. Codes and names are collected in the same order, so the two lists match item by
        // item.
        codes << QString::number(128 + signal);
        names << QString::fromStdString(StationSignalName(signal));
    }
    return text + QStringLiteral("    %1  ended by %2 (END sent, record ABORTED)\n")
                      .arg(codes.join(u'/'), names.join(QStringLiteral(", ")));
}

}  // namespace

void AddStationOptions(QCommandLineParser& parser)
{
    for (const COptionRow& row : kOptions)
        parser.addOption(row.value ? QCommandLineOption(QLatin1String(row.name), row.help(), QLatin1String(row.value))
                                   : QCommandLineOption(QLatin1String(row.name), row.help()));
    // Not a row of the table, because rows other than --run and --plan are refused without a
    // station run, while --slots also goes with --list-ports. ReadSlots reads it on behalf of the
    // port row.
    parser.addOption({QStringLiteral("slots"),
                      QStringLiteral("Station run of every filled slot of this file at once (JSON; default: %1), each "
                                     "slot's lines and prompts beginning with its name; with --list-ports: the "
                                     "device each slot is bound to now.")
                          .arg(QLatin1String(kSlotsSetting)),
                      QStringLiteral("file")});
    // A slot's own run, as the run of every slot starts it: not for people.
    for (const char* name : {"slot", "fixture"}) {
        QCommandLineOption option(QLatin1String(name), QString(), QStringLiteral("text"));
        // Hidden from --help but still parsed, so the run of every slot can pass both to the runs
        // it starts.
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

QString StationHelpText()
{
    // The usage lines are written by hand: a new table row appears in the option list by itself,
    // but has to be added here too. The step names replace the one %1, and the exit statuses are
    // appended after that, so a percent sign in them is not taken for a placeholder.
    return QStringLiteral("Station runs (no window, no display needed):\n"
                          "  DORVA4_Test --run STEPS --port COMn|DEVICE [--baud N] [--report FILE|-] [--junit FILE]\n"
                          "              [--expect WHAT=TEXT]... [--confirm [--confirm-timeout S]] [--scan]\n"
                          "              [--prompts tsv] [--operator NAME] [--station NAME] [--allow-silent-entry]\n"
                          "  DORVA4_Test --plan FILE --port COMn|DEVICE [the same, but --expect and --confirm]\n"
                          "  Steps, in the window's order (\"all\" runs each once):\n    %1\n"
                          "  A test plan (--plan; DORVA4_PLAN for the window) is a JSON file:\n"
                          "    {\"name\": \"end of line\", \"steps\": [\"version\", \"serial\", \"buz1\", \"loop\"],\n"
                          "     \"expect\": {\"version\": \"DORVA4 V1.02\"}, \"confirm\": true,\n"
                          "     \"require\": [\"label\", \"operator\"]}\n"
                          "  A unit is PASS only when every step of its plan is PASS; a plan step not run or not\n"
                          "  confirmed makes it INCOMPLETE. --run STEPS is the plan \"run:STEPS\", whose buzzer, LED\n"
                          "  and loop steps are SENT (done, not checked) unless --confirm asks the operator.\n"
                          "  A confirmed run, prompts on standard error, answers on standard input:\n"
                          "    $ DORVA4_Test --run buz1,led1 --port COM1 --confirm\n"
                          "    buz1: did the terminal sound buzzer signal 1? [y/n]\n"
                          "    y\n"
                          "    buz1\tPASS\t\t0 ms\n"
                          "    led1: did LED 1 light? [y/n]\n"
                          "  y is PASS, n is FAIL, no answer in time TIMEOUT.\n"
                          "  Several terminals at once (slots bound to ports by a JSON file; DORVA4_SLOTS names it\n"
                          "  when neither --slots nor --port is given):\n"
                          "    DORVA4_Test --slots FILE --run STEPS|--plan FILE [the same, but --port]\n"
                          "    {\"station\": \"line-3\", \"slots\": [{\"name\": \"A\", \"port\": \"usb:1-1.2:1.0\"},\n"
                          "                                {\"name\": \"B\", \"port\": \"COM5\"}]}\n"
                          "  Each filled slot runs as a station run of its own; every line begins with the slot's\n"
                          "  name and a tab; answer as SLOT<TAB>y, stop a slot with SLOT<TAB>stop. Questions take\n"
                          "  turns, one slot at a time. --report and --junit files get the slot's name added\n"
                          "  (unit.json: unit-A.json). Exit status: the worst slot's; 3 when no slot is filled.\n"
                          "  --list-ports --slots FILE shows the device each slot is bound to now.\n"
                          "  Exit status:\n")
               .arg(StepNames()) +
           ExitStatusHelp();
}

bool WantsStationRun(const QCommandLineParser& parser)
{
    // ReadRun counts on this test: its readers' walk starts only when one of the two is set.
    return parser.isSet(QStringLiteral("run")) || parser.isSet(QStringLiteral("plan"));
}

std::optional<CStationOptions> StationOptionsFrom(const QCommandLineParser& parser, QString& error)
{
    const bool run = WantsStationRun(parser);
    CStationOptions o;
    // Holds references to o and error, so what the readers store lands directly in the options
    // returned below.
    CReading reading{parser, o, error, {}};
    for (const COptionRow& row : kOptions) {
        // Without --run or --plan no reader is called; the walk just looks for options that make
        // no sense alone. "--baud" by itself ends here with an error.
        if (!run && !StartsRun(row) && parser.isSet(QLatin1String(row.name))) {
            error = QStringLiteral("--%1 belongs to a station run; add --run STEPS or --plan FILE.")
                        .arg(QLatin1String(row.name));
            return std::nullopt;
        }
        if (run && !row.read(reading))
            return std::nullopt;
    }
    const bool slot = parser.isSet(QStringLiteral("slot"));
    // The two internal options must come as a pair: --slot without --fixture makes the comparison
    // differ and is refused. A slot's own run may not have a tray either, or it would start a run
    // of every slot again. With no station run and neither option given, the result is nullopt and
    // the error is left untouched, so callers can tell that from a usage error.
    if (!run || slot != parser.isSet(QStringLiteral("fixture")) || (slot && o.tray)) {
        if (slot || parser.isSet(QStringLiteral("fixture")))
            error = QStringLiteral("--slot and --fixture are given by the run of every slot to each slot's run.");
        return std::nullopt;
    }
    // An option that was not given yields an empty string, so an ordinary run ends up with both
    // the slot and the fixture empty.
    o.strSlot = parser.value(QStringLiteral("slot")).toStdString();
    o.strFixture = QFile::encodeName(parser.value(QStringLiteral("fixture"))).toStdString();
    return o;
}
