/*
 * Runs the three yield commands: a summary on standard output, a CSV export and an HTML report.
 * WantsYieldCommand tells whether one was asked for, YieldCommandFrom checks the command line and
 * turns it into a CYieldCommand, and RunYieldCommand reads the figures once and passes the report
 * to the writer for that command. Figures and files go through Write, while remarks and errors go
 * through Say to standard error, so piped output holds nothing but the figures.
 */
#include "YieldCommand.h"

#include "LineRow.h"
#include "LogFolder.h"
#include "OwnFileTarget.h"
#include "PathText.h"
#include "ProgramName.h"
#include "RecordCatchUp.h"
#include "TerminalText.h"
#include "UnitStore.h"
#include "YieldRead.h"
#include "YieldReport.h"

#include <QCommandLineParser>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>

namespace {

// YieldCommandFrom indexes this array with the value of EYieldCommand, so the order here must stay
// that of the enumeration.
constexpr const char* kCommands[] = {"summary", "export", "report-html"};
// What goes with them; anything else on the command line does not.
constexpr const char* kFilterOptions[] = {"from", "to", "station", "operator", "plan-name"};
constexpr const char* kSummaryOptions[] = {"json", "csv"};
// Excel opens a CSV as UTF-8 only with it, as the daily CSV has it.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Messages can carry file names and database errors, which OneLine keeps to a single line.
void Say(const std::string& text)
{
    std::fputs(ProgramMessage(OneLine(text)).c_str(), stderr);
}

// Tells whether an option may stand beside the command. "steps" is known with Export but not with
// Summary, so --summary --steps ends in an error instead of being silently ignored. The command
// names are known here in any combination, because YieldCommandFrom counts them itself.
bool Known(const QString& name, EYieldCommand command)
{
    const auto in = [&name](const auto& names) {
        for (const char* known : names)
            if (name == QLatin1String(known))
                return true;
        return false;
    };
    return in(kCommands) || in(kFilterOptions) || (command == EYieldCommand::Summary && in(kSummaryOptions)) ||
           (command == EYieldCommand::Export && name == QLatin1String("steps"));
}

std::string CsvLine(const QVariantList& row)
{
    std::string line;
    for (const QVariant& value : row)
        line += (line.empty() ? "" : ",") + CsvField(value.toString().toStdString());
    return line + "\r\n";
}

// The header comes from the columns and not from the rows, so a table without rows still gives its
// header line.
std::string CsvTable(const CYieldTable& table)
{
    QVariantList header;
    for (const QString& column : table.columns)
        header << column;
    std::string text = CsvLine(header);
    for (const QVariantList& row : table.rows)
        text += CsvLine(row);
    return text;
}

QString Where(const CYieldReport& report)
{
    QString text = QString::fromStdString(report.strSource);
    if (!report.strNote.empty())
        text += QStringLiteral(" (") + QString::fromStdString(report.strNote) + u')';
    return text;
}

QString Waiting(const CYieldReport& report)
{
    // A negative count means the number is not known; the empty text tells callers to leave the
    // remark out. Zero is known and is reported.
    if (report.nWaiting < 0)
        return {};
    return report.bFromSite ? QStringLiteral("%1 unit(s) of this bench still waiting for the site, not counted here")
                                  .arg(report.nWaiting)
                            : QStringLiteral("%1 unit(s) of this bench not on the site yet").arg(report.nWaiting);
}

std::string SummaryText(const CYieldCommand& command, const CYieldReport& report)
{
    // One arg call with three strings fills the places in a single pass, so a "%1" inside a source
    // name or note is not taken for a place of its own.
    QString text = QStringLiteral("From %1 to %2, %3\n").arg(command.filter.strFrom, command.filter.strTo, Where(report));
    if (!Waiting(report).isEmpty())
        text += Waiting(report) + u'\n';
    for (const auto& [id, table] : report.tables) {
        text += u'\n' + QString::fromUtf8(YieldQuery(id).title) + u'\n' + table.columns.join(u'\t') + u'\n';
        for (const QVariantList& row : table.rows) {
            QStringList values;
            // Cleaned value by value, before the join: a tab or line break inside a value would
            // otherwise pass for a new column or row.
            for (const QVariant& value : row)
                values << QString::fromStdString(OneLine(value.toString().toStdString()));
            text += values.join(u'\t') + u'\n';
        }
        if (table.rows.empty())
            text += QStringLiteral("(none)\n");
    }
    return text.toStdString();
}

// Builds one object with the filters and, under the key of each query, an array of row objects
// named by column. Inserting a key twice replaces the first value, so a query's key must differ
// from "source", "from", "to", "waiting", "note" and the filter names. An unknown number of
// waiting units goes out as the negative number it is.
QByteArray SummaryJson(const CYieldCommand& command, const CYieldReport& report)
{
    const CYieldFilter& f = command.filter;
    QJsonObject o{{QStringLiteral("source"), report.bFromSite ? QStringLiteral("site") : QStringLiteral("local")},
                  {QStringLiteral("from"), f.strFrom},
                  {QStringLiteral("to"), f.strTo},
                  {QStringLiteral("waiting"), report.nWaiting}};
    if (!report.strNote.empty())
        o.insert(QStringLiteral("note"), QString::fromStdString(report.strNote));
    // Only filters that were given get a key, so an absent "station" means all stations.
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, QString>>{
             {"station", f.strStation}, {"operator", f.strOperator}, {"plan", f.strPlan}})
        if (!value.isEmpty())
            o.insert(QLatin1String(name), value);
    for (const auto& [id, table] : report.tables) {
        QJsonArray rows;
        for (const QVariantList& row : table.rows) {
            QJsonObject item;
            // Cells are matched to columns by position, so a row needs at least as many values as
            // the table has columns.
            for (qsizetype i = 0; i < table.columns.size(); ++i)
                item.insert(table.columns[i], QJsonValue::fromVariant(row[i]));
            rows.append(item);
        }
        o.insert(QLatin1String(YieldQuery(id).key), rows);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Each figure as a block: its name alone on a line, its header and rows, a blank line.
std::string SummaryCsv(const CYieldReport& report)
{
    std::string text;
    for (const auto& [id, table] : report.tables)
        text += std::string(YieldQuery(id).key) + "\r\n" + CsvTable(table) + "\r\n";
    return text;
}

// `-`: standard output; else the file, written whole. A file of the tool's own in
// the log folder is never one.
bool Write(const QString& file, const std::string& bytes, bool byteOrderMark)
{
    if (file == u"-") {
        // The byte order mark is left out here even when asked for, since it is meant for a file
        // that Excel opens.
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout);
    }
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failure on the way
    // leaves an existing file as it was.
    QSaveFile out(file);
    const std::string all = (byteOrderMark ? std::string(kByteOrderMark) : std::string()) + bytes;
    if (!out.open(QIODevice::WriteOnly) || out.write(all.data(), qint64(all.size())) != qint64(all.size()) ||
        !out.commit()) {
        Say("cannot write " + file.toStdString() + ": " + out.errorString().toStdString());
        return false;
    }
    return true;
}

// Export asks for exactly one table, which WriteOutput then takes as the first; the summary and
// the HTML report share the same set of requests.
std::vector<CYieldRequest> Requests(const CYieldCommand& command)
{
    if (command.command == EYieldCommand::Export)
        return {{command.bSteps ? EYieldQuery::Steps : EYieldQuery::Units, {}}};
    return YieldPanelRequests();
}

}  // namespace

// An entry with a third field takes a value, the others are plain switches. YieldCommandFrom also
// reads "station", "operator" and "json", which are not added here, so the parser must define them
// as well.
void AddYieldOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("summary"), QStringLiteral("Print the yield figures (see --from ...); no window.")},
        {QStringLiteral("export"), QStringLiteral("Write the units (or with --steps their steps) as CSV; - for "
                                                  "standard output; no window."),
         QStringLiteral("FILE")},
        {QStringLiteral("report-html"), QStringLiteral("Write the yield figures and charts as one HTML file; no window."),
         QStringLiteral("FILE")},
        {QStringLiteral("from"), QStringLiteral("With --summary, --export, --report-html: the first day (YYYY-MM-DD, "
                                                "default today)."),
         QStringLiteral("DATE")},
        {QStringLiteral("to"), QStringLiteral("The last day, inclusive (default today)."), QStringLiteral("DATE")},
        {QStringLiteral("plan-name"), QStringLiteral("Only units judged by this plan."), QStringLiteral("NAME")},
        {QStringLiteral("csv"), QStringLiteral("With --summary: print CSV.")},
        {QStringLiteral("steps"), QStringLiteral("With --export: the steps, one row each.")},
    });
}

// The exit statuses are formatted from kYieldExitStatuses, so that part of the help follows the
// table; the rest is written by hand and has to follow AddYieldOptions.
QString YieldHelpText()
{
    return QStringLiteral(
        "\nYield figures (no window, no display needed):\n"
        "  DORVA4_Test --summary [--from DATE] [--to DATE] [--station S] [--operator O] [--plan-name NAME]\n"
        "              [--json|--csv]\n"
        "  DORVA4_Test --export FILE|- [the same filters] [--steps]\n"
        "  DORVA4_Test --report-html FILE [the same filters]\n"
        "  First-pass yield per day and station, attempts per hour, the failing steps, retests and\n"
        "  test time per plan, by the yield rules; the units (or steps) as CSV; or both as one\n"
        "  HTML page. Dates are the bench's local days, YYYY-MM-DD, --to inclusive, both today by\n"
        "  default. From the site database when DORVA4_DB is set, else the bench's store;\n"
        "  standard error says which, and how many of this bench's units wait for the site.\n"
        "  Exit status:\n") + QString::fromStdString(ExitStatusLines(kYieldExitStatuses, "    "));
}

// To be asked before YieldCommandFrom, which falls back to Summary when none of the commands is
// set.
bool WantsYieldCommand(const QCommandLineParser& parser)
{
    for (const char* name : kCommands)
        if (parser.isSet(QLatin1String(name)))
            return true;
    return false;
}

// Each check runs only while `error` is empty, so the user gets the first problem found and later
// ones do not overwrite it. The text is not cleared on entry: the caller must pass an empty
// string, or the result is nullopt whatever the command line says.
std::optional<CYieldCommand> YieldCommandFrom(const QCommandLineParser& parser, QString& error)
{
    CYieldCommand c;
    int given = 0;
    for (const char* name : kCommands)
        given += parser.isSet(QLatin1String(name)) ? 1 : 0;
    // With several commands given one is still picked, so that `name` is valid below; the count
    // then turns the call into an error.
    c.command = parser.isSet(QStringLiteral("export"))        ? EYieldCommand::Export
                : parser.isSet(QStringLiteral("report-html")) ? EYieldCommand::ReportHtml
                                                              : EYieldCommand::Summary;
    const QString name = QString::fromLatin1(kCommands[int(c.command)]);
    if (given > 1)
        error = QStringLiteral("--summary, --export and --report-html do not go together; give one.");
    for (const QString& option : parser.optionNames())
        if (error.isEmpty() && !Known(option, c.command))
            error = QStringLiteral("--%1 does not go with --%2.").arg(option, name);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // Each end defaults to today on its own. --from alone therefore runs up to today, while --to
    // with yesterday alone leaves the start at today and is refused below as a range that runs
    // backwards.
    c.filter = {parser.isSet(QStringLiteral("from")) ? parser.value(QStringLiteral("from")) : today,
                parser.isSet(QStringLiteral("to")) ? parser.value(QStringLiteral("to")) : today,
                parser.value(QStringLiteral("station")), parser.value(QStringLiteral("operator")),
                parser.value(QStringLiteral("plan-name"))};
    for (const QString& date : {c.filter.strFrom, c.filter.strTo})
        if (error.isEmpty() && !IsYieldDate(date))
            error = QStringLiteral("bad date '%1': give YYYY-MM-DD, a day of this bench's calendar.").arg(date);
    // Comparing as text gives calendar order because both dates have passed IsYieldDate by now and
    // YYYY-MM-DD puts the year first, at a fixed width.
    if (error.isEmpty() && c.filter.strFrom > c.filter.strTo)
        error = QStringLiteral("--from %1 is after --to %2.").arg(c.filter.strFrom, c.filter.strTo);
    if (error.isEmpty() && parser.isSet(QStringLiteral("json")) && parser.isSet(QStringLiteral("csv")))
        error = QStringLiteral("--json and --csv do not go together; give one.");
    c.format = parser.isSet(QStringLiteral("json"))  ? EYieldFormat::Json
               : parser.isSet(QStringLiteral("csv")) ? EYieldFormat::Csv
                                                     : EYieldFormat::Text;
    // The option's name is also the command's, so its value is the file; --summary is a switch
    // without one.
    c.strFile = c.command == EYieldCommand::Summary ? QString() : parser.value(name);
    if (error.isEmpty() && c.command != EYieldCommand::Summary && c.strFile.isEmpty())
        error = QStringLiteral("--%1 needs a file name (or - for standard output).").arg(name);
    c.bSteps = parser.isSet(QStringLiteral("steps"));
    if (!error.isEmpty())
        return std::nullopt;
    return c;
}

namespace {

// The command's output, to its file or standard output; false when it could not be written.
bool WriteOutput(const CYieldCommand& command, const CYieldReport& report)
{
    // The two file commands return from the switch; the summary leaves it and picks its format
    // below, with "-" as its file.
    switch (command.command) {
    case EYieldCommand::Export:
        // Asks for the byte order mark, which Write puts only into a file and not on standard
        // output.
        return Write(command.strFile, CsvTable(report.tables.front().second), true);
    case EYieldCommand::ReportHtml:
        return Write(command.strFile, YieldReportHtml(command.filter, report).toStdString(), false);
    case EYieldCommand::Summary:
        break;
    }
    if (command.format == EYieldFormat::Json)
        return Write(QStringLiteral("-"), SummaryJson(command, report).toStdString(), false);
    return Write(QStringLiteral("-"), command.format == EYieldFormat::Csv ? SummaryCsv(report) : SummaryText(command, report),
                 false);
}

}  // namespace

int RunYieldCommand(const CYieldCommand& command)
{
    const std::optional<std::filesystem::path> folder = LogFolderFromEnvironment();
    // Checked before anything is read or written, so a refused name costs no work. Standard output
    // and the summary's empty file name have nothing to check, and without a log folder there are
    // no files of the tool to protect.
    if (folder && command.strFile != u"-" && !command.strFile.isEmpty()) {
        if (const std::optional<std::string> own = OwnFileTarget(PathFromText(command.strFile.toStdString()), *folder)) {
            Say(command.strFile.toStdString() + " is " + *own + ", never an output");
            return kYieldNotDone;
        }
    }
    if (folder) {   // units whose records the store lacks go in first, as for --history
        CUnitStore store(*folder);
        // The result is not looked at: a failed catch-up does not stop the command, and the
        // figures are then read from what the store holds. The scope closes the store before
        // ReadYield runs.
        CatchUpRecords(store, *folder, kCatchUpDays);
    }
    const CYieldReport report = ReadYield(command.filter, Requests(command));
    if (!report.strError.empty()) {
        Say("no figures: " + report.strError);
        return kYieldNotDone;
    }
    // Printed before the output is written, so the source of the figures is named even when the
    // writing then fails.
    Say("figures from " + Where(report).toStdString() +
        (Waiting(report).isEmpty() ? std::string() : "; " + Waiting(report).toStdString()));
    return WriteOutput(command, report) ? kYieldDone : kYieldNotDone;
}
