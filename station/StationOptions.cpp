#include "StationOptions.h"

#include "BaudRates.h"
#include "DefaultStationOperator.h"
#include "PortChoice.h"
#include "TestPlanFile.h"

#include <QCommandLineParser>
#include <QFile>

namespace {

const char* const kRunOnly[] = {"port",    "baud",     "report",  "junit",   "expect",
                                "confirm", "confirm-timeout", "scan", "prompts", "operator",
                                "station", "allow-silent-entry"};
// What --expect can compare: a query step's text, or one field of the serial number.
const char* const kExpectable[] = {"version", "swver", "serial", "revision"};

QString StepNames()
{
    QStringList names;
    for (const CUnitStepInfo& step : kUnitSteps)
        names << QString::fromLatin1(step.name);
    return names.join(QStringLiteral(", "));
}

QString Rates()
{
    QStringList rates;
    for (const char* rate : kBaudRates)
        rates << QString::fromLatin1(rate);
    return rates.join(QStringLiteral(", "));
}

// Exactly one value for an option that may be given once.
std::optional<QString> Single(const QCommandLineParser& parser, const char* name, QString& error)
{
    const QStringList values = parser.values(QLatin1String(name));
    if (values.size() > 1)
        error = QStringLiteral("--%1 is given more than once.").arg(QLatin1String(name));
    if (values.size() != 1)
        return std::nullopt;
    return values.constFirst();
}

}  // namespace

void AddStationOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("run"), QStringLiteral("Station run: these steps (comma list, or \"all\"), no window."),
         QStringLiteral("steps")},
        {QStringLiteral("plan"),
         QStringLiteral("Station run of a test plan (JSON: its steps, expectations, confirmations and requirements) "
                        "instead of --run, no window."),
         QStringLiteral("file")},
        {QStringLiteral("port"),
#ifdef Q_OS_WIN
         QStringLiteral("Station run: the terminal's port, COMn or \\\\.\\COMn (any case)."),
#else
         QStringLiteral("Station run: the terminal's port, COMn (any case) or a device path "
                        "(/dev/ttyUSB0, /dev/serial/by-id/...)."),
#endif
         QStringLiteral("port")},
        {QStringLiteral("baud"),
         QStringLiteral("Station run: the terminal's rate for entering test mode (%1; default %2).")
             .arg(Rates(), QString::fromLatin1(kBaudRates[0])),
         QStringLiteral("rate")},
        {QStringLiteral("report"), QStringLiteral("Station run: write the unit record (JSON) there; - for standard output."),
         QStringLiteral("file")},
        {QStringLiteral("junit"), QStringLiteral("Station run: write the steps as JUnit XML there."),
         QStringLiteral("file")},
        {QStringLiteral("expect"),
         QStringLiteral("Station run: what the terminal must answer: version=, swver= (the text shown), serial= "
                        "(the serial number), revision= (the revision); repeatable."),
         QStringLiteral("what=text")},
        {QStringLiteral("confirm"),
         QStringLiteral("Station run: ask the operator after each buzzer, LED and loop step (y/n on standard input).")},
        {QStringLiteral("confirm-timeout"),
         QStringLiteral("Station run: seconds an answer may take (default 30); then the step is TIMEOUT."),
         QStringLiteral("seconds")},
        {QStringLiteral("scan"),
         QStringLiteral("Station run: read the unit's label (a scanned line) first; serial FAILs on another number.")},
        {QStringLiteral("prompts"),
         QStringLiteral("Station run: \"tsv\": every prompt as prompt<TAB>step<TAB>kind<TAB>text on standard error."),
         QStringLiteral("format")},
        {QStringLiteral("operator"),
         QStringLiteral("Station run: who tests (default: DORVA4_OPERATOR, else the login name)."),
         QStringLiteral("name")},
        {QStringLiteral("station"), QStringLiteral("Station run: where (default: DORVA4_STATION, else the host name)."),
         QStringLiteral("name")},
        {QStringLiteral("allow-silent-entry"),
         QStringLiteral("Station run: run the steps even when the terminal does not answer the entry code.")},
    });
}

QString StationHelpText()
{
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
                          "  Exit status:\n"
                          "    0  the unit is PASS\n"
                          "    1  the unit is FAIL, TIMEOUT or INCOMPLETE\n"
                          "    2  a usage error, a plan file that cannot be used among them (nothing sent)\n"
                          "    3  the port or the terminal could not be reached (no answer to the entry code;\n"
                          "       an echo of it is none), or the line failed\n"
                          "    4  the record (--report, --junit, the unit record) could not be written completely\n"
                          "       (instead of 0 or 1; an earlier file at that path is kept)\n"
                          "    129/130/143  ended by SIGHUP, SIGINT, SIGTERM (END sent, record ABORTED)\n")
        .arg(StepNames());
}

bool WantsStationRun(const QCommandLineParser& parser)
{
    return parser.isSet(QStringLiteral("run")) || parser.isSet(QStringLiteral("plan"));
}

namespace {

// --run's steps, or nullopt with `error`; `given` gets the list as given, each name trimmed.
std::optional<std::vector<const CUnitStepInfo*>> RunSteps(const QString& run, QString& given, QString& error)
{
    std::vector<const CUnitStepInfo*> steps;
    QStringList names;
    for (const QString& item : run.split(u',')) {
        const QString name = item.trimmed();
        names << name;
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
    given = names.join(u',');
    return steps;
}

// --plan's file as the run's plan and steps; false with `error` (naming the file)
// when it cannot be loaded or goes with an option it replaces.
bool TakePlan(const QCommandLineParser& parser, const QString& file, CStationOptions& o, QString& error)
{
    for (const char* name : {"run", "expect", "confirm"})
        if (parser.isSet(QLatin1String(name))) {
            error = QStringLiteral("--plan and --%1 do not go together: the plan has its steps, expectations and "
                                   "confirmations.")
                        .arg(QLatin1String(name));
            return false;
        }
    std::optional<CTestPlan> plan = LoadTestPlan(file, error);
    if (!plan)
        return false;
    o.plan = std::move(*plan);
    for (const std::string& name : o.plan.steps)
        o.steps.push_back(FindUnitStep(name));
    o.bConfirm = o.plan.bConfirm;
    return true;
}

}  // namespace

std::optional<CStationOptions> StationOptionsFrom(const QCommandLineParser& parser, QString& error)
{
    if (!WantsStationRun(parser)) {
        for (const char* name : kRunOnly)
            if (parser.isSet(QLatin1String(name))) {
                error = QStringLiteral("--%1 belongs to a station run; add --run STEPS or --plan FILE.")
                            .arg(QLatin1String(name));
                return std::nullopt;
            }
        return std::nullopt;
    }
    CStationOptions o;
    const std::optional<QString> planFile = Single(parser, "plan", error);
    if (!error.isEmpty())
        return std::nullopt;
    const std::optional<QString> run = planFile ? std::nullopt : Single(parser, "run", error);
    if (!error.isEmpty())
        return std::nullopt;
    QString runGiven;
    if (planFile) {
        if (!TakePlan(parser, *planFile, o, error))
            return std::nullopt;
    } else if (std::optional<std::vector<const CUnitStepInfo*>> steps = RunSteps(*run, runGiven, error)) {
        o.steps = std::move(*steps);
    } else {
        return std::nullopt;
    }

    const std::optional<QString> port = Single(parser, "port", error);
    if (!error.isEmpty())
        return std::nullopt;
    if (!port || port->trimmed().isEmpty()) {
        error = QStringLiteral("a station run needs --port COMn (or a device path).");
        return std::nullopt;
    }
    o.strPortGiven = QFile::encodeName(port->trimmed()).toStdString();
    const CPortChoice choice = ChoosePort(o.strPortGiven, CPortTable::FromEnvironment());
    if (!choice.Ok()) {
        error = QStringLiteral("--port ") + QFile::decodeName(QByteArray::fromStdString(choice.strError));
        return std::nullopt;
    }
    o.strPort = choice.strName;
    o.strPortRunDevice = choice.strRunDevice;

    const std::optional<QString> baud = Single(parser, "baud", error);
    if (!error.isEmpty())
        return std::nullopt;
    o.strBaud = kBaudRates[0];
    if (baud) {
        bool known = false;
        for (const char* rate : kBaudRates)
            known = known || *baud == QLatin1String(rate);
        if (!known) {
            error = QStringLiteral("bad baud rate '%1'; the rates are %2.").arg(*baud, Rates());
            return std::nullopt;
        }
        o.strBaud = baud->toStdString();
    }

    for (const char* name : {"report", "junit", "operator", "station"}) {
        const std::optional<QString> value = Single(parser, name, error);
        if (!error.isEmpty())
            return std::nullopt;
        if (value && value->isEmpty()) {
            error = QStringLiteral("--%1 needs a value.").arg(QLatin1String(name));
            return std::nullopt;
        }
        if (!value)
            continue;
        if (name == std::string_view("report"))
            o.report = *value;
        else if (name == std::string_view("junit"))
            o.junit = *value;
        else if (name == std::string_view("operator"))
            o.strOperator = value->toStdString();
        else
            o.strStation = value->toStdString();
    }
    o.bAllowSilentEntry = parser.isSet(QStringLiteral("allow-silent-entry"));
    if (o.junit && *o.junit == u"-") {
        error = QStringLiteral("--junit needs a file name.");
        return std::nullopt;
    }

    for (const QString& expect : parser.values(QStringLiteral("expect"))) {
        const qsizetype at = expect.indexOf(u'=');
        const std::string what = (at < 0 ? expect : expect.left(at)).toStdString();
        bool known = false;
        for (const char* name : kExpectable)
            known = known || what == name;
        if (at < 0 || !known) {
            error = QStringLiteral("--expect needs WHAT=TEXT with WHAT one of version, swver, serial, revision; got '%1'.")
                        .arg(expect);
            return std::nullopt;
        }
        // The revision is read by the serial step.
        const CUnitStepInfo* step = FindUnitStep(what == "revision" ? "serial" : what);
        bool runs = false;
        for (const CUnitStepInfo* s : o.steps)
            runs = runs || s == step;
        if (!runs) {
            error = QStringLiteral("--expect %1: the step %2 is not in --run.")
                        .arg(QString::fromStdString(what), QString::fromLatin1(step->name));
            return std::nullopt;
        }
        if (!o.expected.emplace(what, expect.mid(at + 1).toLocal8Bit().toStdString()).second) {
            error = QStringLiteral("--expect %1 is given more than once.").arg(QString::fromStdString(what));
            return std::nullopt;
        }
    }

    if (!planFile) {
        o.bConfirm = parser.isSet(QStringLiteral("confirm"));
        CUnitChecks expect;
        for (const auto& [what, text] : o.expected) {
            if (what == "serial")
                expect.serial = text;
            else if (what == "revision")
                expect.revision = text;
            else
                expect.text[what] = text;
        }
        o.plan = RunPlan(runGiven.toStdString(), o.steps, expect, o.bConfirm);
    }
    o.bScan = parser.isSet(QStringLiteral("scan")) || o.plan.bRequireLabel;
    if (o.strOperator.empty())
        o.strOperator = OperatorFromEnvironment();
    if (o.strStation.empty())
        o.strStation = StationFromEnvironment();
    if (o.plan.bRequireOperator && o.strOperator.empty()) {
        error = QStringLiteral("the plan %1 requires an operator: give --operator NAME or set DORVA4_OPERATOR.")
                    .arg(QString::fromStdString(o.plan.strName));
        return std::nullopt;
    }
    const std::optional<QString> timeout = Single(parser, "confirm-timeout", error);
    if (!error.isEmpty())
        return std::nullopt;
    if (timeout) {
        bool ok = false;
        const int seconds = timeout->toInt(&ok);
        if (!ok || seconds < 1 || seconds > 3600) {
            error = QStringLiteral("--confirm-timeout needs whole seconds from 1 to 3600; got '%1'.").arg(*timeout);
            return std::nullopt;
        }
        if (!o.bConfirm) {
            error = planFile ? QStringLiteral("--confirm-timeout: the plan asks for no confirmation.")
                             : QStringLiteral("--confirm-timeout belongs to --confirm.");
            return std::nullopt;
        }
        o.nConfirmSeconds = seconds;
    }
    const std::optional<QString> prompts = Single(parser, "prompts", error);
    if (!error.isEmpty())
        return std::nullopt;
    if (prompts && *prompts != u"tsv") {
        error = QStringLiteral("--prompts knows only \"tsv\"; got '%1'.").arg(*prompts);
        return std::nullopt;
    }
    o.bPromptsTsv = prompts.has_value();
    return o;
}
