#include "StationOptions.h"

#include "BaudRates.h"
#include "PortChoice.h"

#include <QCommandLineParser>
#include <QFile>

namespace {

const char* const kRunOnly[] = {"port",     "baud",    "report", "junit", "expect",
                                 "operator", "station", "allow-silent-entry"};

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
         QStringLiteral("Station run: the reply a version, serial or swver step must show (repeatable)."),
         QStringLiteral("step=text")},
        {QStringLiteral("operator"), QStringLiteral("Station run: who tests (default: the login name)."),
         QStringLiteral("name")},
        {QStringLiteral("station"), QStringLiteral("Station run: where (default: the host name)."),
         QStringLiteral("name")},
        {QStringLiteral("allow-silent-entry"),
         QStringLiteral("Station run: run the steps even when the terminal does not answer the entry code.")},
    });
}

QString StationHelpText()
{
    return QStringLiteral("Station runs (no window, no display needed):\n"
                          "  DORVA4_Test --run STEPS --port COMn|DEVICE [--baud N] [--report FILE|-] [--junit FILE]\n"
                          "              [--expect STEP=TEXT]... [--operator NAME] [--station NAME]\n"
                          "              [--allow-silent-entry]\n"
                          "  Steps, in the window's order (\"all\" runs each once):\n    %1\n"
                          "  Exit status: 0 every step PASS, 1 a FAIL or TIMEOUT, 2 a usage error (nothing sent),\n"
                          "  3 the port could not be opened, the line failed or the terminal did not answer\n"
                          "  the entry code (an echo of it is no answer), 130/143 interrupted.\n")
        .arg(StepNames());
}

bool WantsStationRun(const QCommandLineParser& parser)
{
    return parser.isSet(QStringLiteral("run"));
}

std::optional<CStationOptions> StationOptionsFrom(const QCommandLineParser& parser, QString& error)
{
    if (!WantsStationRun(parser)) {
        for (const char* name : kRunOnly)
            if (parser.isSet(QLatin1String(name))) {
                error = QStringLiteral("--%1 belongs to a station run; add --run STEPS.").arg(QLatin1String(name));
                return std::nullopt;
            }
        return std::nullopt;
    }
    CStationOptions o;
    const std::optional<QString> run = Single(parser, "run", error);
    if (!error.isEmpty())
        return std::nullopt;
    for (const QString& item : run->split(u',')) {
        const QString name = item.trimmed();
        if (name == u"all") {
            for (const CUnitStepInfo& step : kUnitSteps)
                o.steps.push_back(&step);
        } else if (const CUnitStepInfo* step = FindUnitStep(name.toStdString())) {
            o.steps.push_back(step);
        } else {
            error = name.isEmpty() ? QStringLiteral("--run has an empty step name; steps are: %1.").arg(StepNames())
                                   : QStringLiteral("unknown step '%1'; steps are: all, %2.").arg(name, StepNames());
            return std::nullopt;
        }
    }

    const std::optional<QString> port = Single(parser, "port", error);
    if (!error.isEmpty())
        return std::nullopt;
    if (!port || port->trimmed().isEmpty()) {
        error = QStringLiteral("a station run needs --port COMn (or a device path).");
        return std::nullopt;
    }
    o.strPortGiven = QFile::encodeName(port->trimmed()).toStdString();
    const SPortChoice choice = ChoosePort(o.strPortGiven, CPortTable::FromEnvironment());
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
        const QString name = at < 0 ? expect : expect.left(at);
        const CUnitStepInfo* step = FindUnitStep(name.toStdString());
        if (at < 0 || !step) {
            error = QStringLiteral("--expect needs STEP=TEXT with STEP one of version, serial, swver; got '%1'.").arg(expect);
            return std::nullopt;
        }
        if (step->kind != UnitStepKind::Query) {
            error = QStringLiteral("--expect %1: that step shows no reply to compare.").arg(name);
            return std::nullopt;
        }
        bool runs = false;
        for (const CUnitStepInfo* s : o.steps)
            runs = runs || s == step;
        if (!runs) {
            error = QStringLiteral("--expect %1: that step is not in --run.").arg(name);
            return std::nullopt;
        }
        if (!o.expected.emplace(step->name, expect.mid(at + 1).toLocal8Bit().toStdString()).second) {
            error = QStringLiteral("--expect %1 is given more than once.").arg(name);
            return std::nullopt;
        }
    }
    return o;
}
