/*
 * Turns the arguments into a CCommandLine, in two passes around the creation of QApplication.
 * ReadCommandLine runs first, without an application object: it drops Qt's own options, parses the
 * rest, and lets CommandFrom pick the command or report why the combination is refused.
 * HandleCommandLine parses again once QApplication exists, and prints help or version. Both passes
 * build their parser with SetUpParser and report errors through Fail. PrepareCommandLine has to
 * run before QApplication, because it sets the platform through the environment.
 */
#include "CommandLine.h"

#include "AppVersion.h"
#include "Settings.h"
#include "TerminalText.h"
#include "UploadCommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

// The program's own options besides a station run's and the yield commands': one
// row each, for the parser and its --help line.
struct CAppOption {
    const char* name;
    const char* value;   // nullptr: a switch
    const char* help;
};
// SetUpParser adds one option for each row. A row alone makes the option accepted and listed by
// --help; acting on it takes code in CommandFrom as well.
constexpr CAppOption kAppOptions[] = {
    {"list-ports", nullptr,
     "List the serial ports found, with driver, USB ids, serial number, USB path and /dev/serial links; no window."},
    {"history", "SERIAL",
     "Print the units tested with this serial number, newest first, and the steps of each that did not pass; "
     "no window."},
    {"history-hex", "HEX",
     "The same for the serial number whose bytes these are, in hex (\"53 4E FF 01\" or \"534EFF01\"); no window."},
    {"upload", nullptr, "Send the units still pending on this bench to the site database (DORVA4_DB); no window."},
    {"json", nullptr, "With --list-ports, --history or --summary: print JSON."},
};

QString ExitStatusText(std::span<const CExitStatus> statuses)
{
    return QStringLiteral("  Exit status:\n") + QString::fromStdString(ExitStatusLines(statuses, "    "));
}

QString SettingsText()
{
    // The longest name sets the width of the first column. arg() takes a negative width as
    // left-aligned, so with names of 6 and 10 characters both are padded to 10 and the
    // descriptions line up.
    std::size_t width = 0;
    for (const CSettingInfo& setting : kSettings)
        width = std::max(width, std::strlen(setting.name));
    QString text = QStringLiteral("Settings (environment variables):\n");
    for (const CSettingInfo& setting : kSettings)
        text += QStringLiteral("  %1  %2\n")
                    .arg(QString::fromLatin1(setting.name), -static_cast<int>(width))
                    .arg(QString::fromUtf8(setting.description));
    return text;
}

QString Description()
{
    // The settings and exit statuses are built from their tables, so a row added there shows up in
    // --help by itself. The usage paragraphs are fixed text and need an edit here when a command
    // changes.
    return QStringLiteral("Bench test tool for the DORVA4 card terminal.\n\n") + SettingsText() +
           QStringLiteral("\nSerial ports (no window, no display needed):\n"
                          "  DORVA4_Test --list-ports [--json]\n"
                          "  One line a port: name, device, then key=value for what the system tells (driver,\n"
                          "  vendor_id, product_id, manufacturer, product, serial_number, usb_path) and\n"
                          "  link=PATH for each /dev/serial/by-id or by-path link; --json: one JSON array.\n") +
           QStringLiteral("\nA serial number's history (no window, no display needed):\n"
                          "  DORVA4_Test --history SERIAL [--json]\n"
                          "  DORVA4_Test --history-hex HEX [--json]   (the serial number's bytes: 53 4E 30 31)\n"
                          "  Its units in the bench's unit store (units.sqlite in the log folder), newest first:\n"
                          "  one line a unit (start, station, operator, outcome, window or station), then one\n"
                          "  indented line a step that did not pass (name, outcome, value, why); tab-separated.\n"
                          "  --json: one JSON object. With DORVA4_DB set, the site database is asked first;\n"
                          "  when it cannot be reached, the bench's own units are shown, and standard error\n"
                          "  says so.\n") +
           ExitStatusText(kHistoryExitStatuses) +
           QStringLiteral("\nThe site database (no window, no display needed):\n"
                          "  DORVA4_Test --upload\n"
                          "  Sends the units stored on this bench and not yet in the site database (DORVA4_DB)\n"
                          "  there, and prints how many went and how many are left.\n") +
           ExitStatusText(kUploadExitStatuses) + YieldHelpText() + QStringLiteral("\n") + StationHelpText() +
           QStringLiteral("\nQt's own options (-platform, -style, ...) are accepted too; --help-all lists them.");
}

void SetUpParser(QCommandLineParser& parser)
{
    // Both passes must know the same options; one added for a single pass would be accepted by it
    // and refused as unknown by the other.
    parser.setApplicationDescription(Description());
    parser.addHelpOption();
    parser.addVersionOption();
    for (const CAppOption& row : kAppOptions)
        parser.addOption(row.value ? QCommandLineOption(QLatin1String(row.name), QString::fromUtf8(row.help),
                                                        QLatin1String(row.value))
                                   : QCommandLineOption(QLatin1String(row.name), QString::fromUtf8(row.help)));
    AddStationOptions(parser);
    AddYieldOptions(parser);
}

// Qt's own options, which QApplication takes before the program reads its command
// line (QGuiApplication, QApplication and the X11 platform; "-x" and "--x" alike).
constexpr std::string_view kQtValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowtitle", "qwindowicon",
    "geometry", "title", "icon", "display", "name", "style", "stylesheet", "session", "qmljsdebugger"};
constexpr std::string_view kQtFlagOptions[] = {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync"};

// 0: not one of Qt's; 1: Qt's, alone; 2: Qt's, with its value in the next argument.
int QtOptionLength(std::string_view arg)
{
    // A lone "-" is too short to name an option and stays with the program's arguments.
    if (arg.size() < 2 || arg[0] != '-')
        return 0;
    arg.remove_prefix(arg.substr(0, 2) == "--" ? 2 : 1);
    // Without '=' the position is npos and substr() takes the whole argument as the name.
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    // A flag counts as Qt's just in its bare form: "-reverse" gives 1, while "-reverse=1" falls
    // through to 0 and reaches the program's own parser.
    for (std::string_view option : kQtFlagOptions)
        if (name == option && equals == std::string_view::npos)
            return 1;
    // "-platform minimal" gives 2, as the value is the next argument; "-platform=minimal" gives 1,
    // as it carries its value.
    for (std::string_view option : kQtValueOptions)
        if (name == option)
            return equals == std::string_view::npos ? 2 : 1;
    return 0;
}

int Fail(const QString& name, const QString& error)
{
    // The two-argument arg() fills both places in one pass, so a "%1" typed by the user and quoted
    // in `error` is printed as it is and not replaced by the name.
    std::fputs(qPrintable(QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(name, error)), stderr);
    return kExitBadCommandLine;
}

// The serial number's bytes: --history-hex's, else --history's as given. On Linux
// the argument's own bytes, whatever they are; on Windows the text in UTF-8.
// nullopt for hex that is not.
std::optional<std::string> HistorySerial(const QCommandLineParser& parser, [[maybe_unused]] int argc,
                                         [[maybe_unused]] const char* const* argv)
{
    if (parser.isSet(QStringLiteral("history-hex"))) {
        // simplified() trims the ends and turns runs of white space into single spaces, so tabs or
        // double spaces between the bytes do no harm.
        QString hex = parser.value(QStringLiteral("history-hex")).simplified().toUpper();
        // Digits written without spaces are cut into pairs: "534eff01" has become "534EFF01" and
        // leaves as "53 4E FF 01". An odd count leaves a single digit at the end, "534" giving "53
        // 4", and BytesFromHex decides about that.
        if (!hex.contains(u' ')) {
            QString spaced;
            for (qsizetype i = 0; i < hex.size(); i += 2)
                spaced += (i ? QStringLiteral(" ") : QString()) + hex.mid(i, 2);
            hex = spaced;
        }
        return BytesFromHex(hex.toStdString());
    }
#ifndef _WIN32
    // The parser holds the value as a QString, and bytes that are not valid text would not survive
    // that conversion. So argv is searched again for the option and its bytes are copied
    // unchanged; the first match is taken.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        for (const std::string_view option : {"--history", "-history"}) {
            if (arg == option && i + 1 < argc)
                return std::string(argv[i + 1]);
            // The character after the name must be '=', which keeps "--history-hex=53" from
            // passing for --history. "--history=SN1" gives "SN1", and "--history=" gives an empty
            // string, which HistoryFrom refuses.
            if (arg.size() > option.size() && arg.substr(0, option.size() + 1) == std::string(option) + '=')
                return std::string(arg.substr(option.size() + 1));
        }
    }
#endif
    return parser.value(QStringLiteral("history")).toStdString();
}

// The arguments as text. On Windows `argv` has them in the ANSI code page, where a
// Korean folder is "???": the system's own UTF-16 command line is taken instead
// when it is the one `argv` came from (a test's own argv is taken as it is).
QStringList ArgumentTexts(int argc, const char* const* argv)
{
    QStringList texts;
    for (int i = 0; i < argc; ++i)
        texts << QString::fromLocal8Bit(argv[i]);
#ifdef _WIN32
    int count = 0;
    // The array comes back as one block that a single LocalFree releases, so its strings are
    // copied into `system` first. If the call fails, the texts already made from argv are
    // returned.
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return texts;
    QStringList system;
    for (int i = 0; i < count; ++i)
        system << QString::fromWCharArray(wide[i]);
    ::LocalFree(wide);
    bool same = count == argc;
    for (int i = 1; same && i < argc; ++i)   // argv[0] may be written another way
        same = system[i].toLocal8Bit() == QByteArray(argv[i]);
    if (same)
        return system;
#endif
    return texts;
}

CCommandLine Ends(int exitCode)
{
    // Nothing but the exit status is set, so the caller finds no command next to it.
    CCommandLine line;
    line.exitCode = exitCode;
    return line;
}

// The arguments as text, without Qt's own options and their values.
QStringList WithoutQtOptions(int argc, const char* const* argv, const QString& name)
{
    const QStringList texts = ArgumentTexts(argc, argv);
    // parse() takes the first entry as the program's name and skips it, so there must be one even
    // when argc is 0.
    QStringList arguments{argc > 0 ? texts[0] : name};
    for (int i = 1; i < argc; ++i) {
        // Both lists ArgumentTexts can return have argc entries in argv's order, so the index that
        // tests argv[i] also picks the matching text. For "-style fusion --upload", the first
        // argument gives 2, "fusion" is stepped over, and --upload is kept.
        const int qt = QtOptionLength(argv[i]);
        if (qt == 0)
            arguments << texts[i];
        i += qt == 2 ? 1 : 0;
    }
    return arguments;
}

// --history or --history-hex; nullopt with `error` for a bad one.
std::optional<CCommandLine::CHistory> HistoryFrom(const QCommandLineParser& parser, int argc, const char* const* argv,
                                                  bool json, QString& error)
{
    if (parser.isSet(QStringLiteral("history")) && parser.isSet(QStringLiteral("history-hex"))) {
        error = QStringLiteral("--history and --history-hex do not go together; give one.");
        return std::nullopt;
    }
    // No value means the hex could not be read; an empty one means no serial number was given. The
    // two get different messages.
    const std::optional<std::string> serial = HistorySerial(parser, argc, argv);
    if (!serial)
        error = QStringLiteral("--history-hex needs the bytes in hex, two digits each (\"53 4E 30 31\" or \"534E3031\").");
    else if (serial->empty())
        error = QStringLiteral("--history needs a serial number.");
    // Relies on `error` being empty on entry, which CommandFrom sees to; an older message left in
    // it would make a good serial number fail.
    if (!error.isEmpty())
        return std::nullopt;
    return CCommandLine::CHistory{*serial, json ? EHistoryFormat::Json : EHistoryFormat::Text};
}

// --slots outside a station run: with --list-ports, the slots' devices; else a usage error.
std::optional<CSlotsFile> SlotsListFrom(const QCommandLineParser& parser, bool listPorts, bool json, QString& error)
{
    if (!listPorts)
        error = QStringLiteral("--slots belongs to a station run (--run or --plan) or to --list-ports.");
    else if (json)
        error = QStringLiteral("--list-ports --slots prints text only; leave out --json.");
    else
        return LoadSlotsFile(parser.value(QStringLiteral("slots")), error);
    return std::nullopt;
}

// Which of the program's commands the parsed line asks for; `error` for a usage error.
CCommandLine CommandFrom(const QCommandLineParser& parser, int argc, const char* const* argv, QString& error)
{
    CCommandLine line;
    if (WantsYieldCommand(parser)) {   // its own options, --station and --operator as filters
        line.yield = YieldCommandFrom(parser, error);
        // Leaving here also keeps the checks below away from the yield commands; the --json check
        // would otherwise refuse "--summary --json".
        return line;
    }
    line.station = StationOptionsFrom(parser, error);
    // A station error ends the choice at once, so that no later check replaces its message with a
    // less fitting one.
    if (!error.isEmpty())
        return line;
    const bool listPorts = parser.isSet(QStringLiteral("list-ports"));
    const bool history = parser.isSet(QStringLiteral("history")) || parser.isSet(QStringLiteral("history-hex"));
    const bool json = parser.isSet(QStringLiteral("json"));
    line.bUpload = parser.isSet(QStringLiteral("upload"));
    // The flags are added up as 0 or 1: "--list-ports --upload" makes 2 and is refused, while a
    // sum of 0 is allowed and leads to the window. The --json check comes first, so "--upload
    // --json" is told about --json.
    if (json && !listPorts && !history)
        error = QStringLiteral("--json belongs to --list-ports or --history.");
    else if (int(listPorts) + int(history) + int(line.bUpload) + int(line.station.has_value()) > 1)
        error = QStringLiteral("--list-ports, --history, --upload and a station run (--run or --plan) do not go "
                               "together; give one.");
    else if (listPorts)
        line.listPorts = json ? EPortListFormat::Json : EPortListFormat::Text;
    else if (history)
        line.history = HistoryFrom(parser, argc, argv, json, error);
    // Skipped after an earlier error, to keep the first message, and for a station run. With
    // neither a station run nor --list-ports, SlotsListFrom answers with a usage error.
    if (error.isEmpty() && parser.isSet(QStringLiteral("slots")) && !line.station)
        line.slotsList = SlotsListFrom(parser, listPorts, json, error);
    return line;
}

}  // namespace

CCommandLine ReadCommandLine(int argc, const char* const* argv)
{
    // The name used in error messages, without folder and last suffix: "bin/DORVA4_Test.exe" gives
    // "DORVA4_Test".
    const QString name = argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName()
                                  : QStringLiteral("DORVA4_Test");
    QCommandLineParser parser;
    SetUpParser(parser);
    // parse() just returns false for a bad line, where process() would print and end the program
    // itself, and it works without an application object.
    if (!parser.parse(WithoutQtOptions(argc, argv, name)))
        return Ends(Fail(name, parser.errorText()));
    if (!parser.positionalArguments().isEmpty())
        return Ends(Fail(name, QStringLiteral("unexpected argument '%1'; the program takes none.")
                                   .arg(parser.positionalArguments().constFirst())));
    // An empty result sends the caller on towards the window, where HandleCommandLine does the
    // printing. The test comes before CommandFrom, so "--help --json" shows the help and not a
    // usage error.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
        parser.isSet(QStringLiteral("version")))
        return {};
    QString error;
    CCommandLine line = CommandFrom(parser, argc, argv, error);
    // On an error the line may be partly filled in; it is dropped for one that holds the exit
    // status alone.
    return error.isEmpty() ? line : Ends(Fail(name, error));
}

void PrepareCommandLine([[maybe_unused]] int argc, [[maybe_unused]] const char* const* argv)
{
#ifndef Q_OS_WIN
    static constexpr const char* kTextOnly[] = {"-h", "--help", "--help-all", "-v", "--version"};
    for (int i = 1; i < argc; ++i)
        for (const char* option : kTextOnly)
            if (std::strcmp(argv[i], option) == 0) {
                qputenv("QT_QPA_PLATFORM", "minimal");   // a -platform option still wins
                return;
            }
#endif
}

std::optional<int> HandleCommandLine(const QStringList& arguments)
{
    // The parser prints the application's version for --version, so it has to be set before
    // process() runs.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(AppVersion()));
    QCommandLineParser parser;
    SetUpParser(parser);
    QString error;
    // Errors are looked for with parse() first, because process() would end the program with its
    // own status instead of kExitBadCommandLine.
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("unexpected argument '%1'; the program takes none.")
                    .arg(parser.positionalArguments().constFirst());
    if (!error.isEmpty())
        return Fail(QCoreApplication::applicationName(), error);
    // --help, --help-all and --version print and end the process here (on Windows
    // in a message box, as a windowed program has no console).
    parser.process(arguments);
    return std::nullopt;
}
