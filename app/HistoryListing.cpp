/*
 * Prints the test history of one serial number as tab-separated text or as JSON. PrintUnitHistory
 * lets the local store catch up, reads the history, and hands it to HistoryText or HistoryJson,
 * which build the whole output in memory. The listing goes to standard output, and notes and
 * errors go to standard error, so a script can read the listing undisturbed.
 */
#include "HistoryListing.h"

#include "LogFolder.h"
#include "ProgramName.h"
#include "RecordCatchUp.h"
#include "TerminalText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

QString Text(const std::string& utf8)
{
    // The size is passed along, so a zero byte inside the text does not cut it short.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Fields on one line; empty ones at the end left out.
std::string Line(std::initializer_list<std::string> fields)
{
    std::string line;
    // `used` is the length up to the last field with content. The fields "a", "", "b", "" build
    // "a", two tabs, "b" and a tab, and the cut at 4 drops just the last tab. The empty field in
    // the middle keeps its tab, so later fields stay in their columns.
    std::size_t used = 0;
    std::size_t count = 0;
    for (const std::string& field : fields) {
        ++count;
        line += (count > 1 ? "\t" : "") + OneLine(field);
        if (!field.empty())
            used = line.size();
    }
    line.resize(used);
    return line + '\n';
}

}  // namespace

std::string HistoryText(const CUnitHistory& history)
{
    std::string text;
    for (const CHistoryUnit& unit : history.vecUnits) {
        text += Line({unit.strStart, unit.strStation, unit.strOperator, unit.strOutcome, unit.strOrigin,
                      unit.bPending ? "not on the site yet" : ""});
        for (const CHistoryStep& step : unit.vecNotPassed)
            text += '\t' + Line({step.strName, step.strOutcome, step.strValue, step.strError});
    }
    return text;
}

QByteArray HistoryJson(const std::string& serial, const CUnitHistory& history)
{
    QJsonArray units;
    for (const CHistoryUnit& unit : history.vecUnits) {
        QJsonArray steps;
        for (const CHistoryStep& step : unit.vecNotPassed)
            steps.append(QJsonObject{{QStringLiteral("name"), Text(step.strName)},
                                     {QStringLiteral("outcome"), Text(step.strOutcome)},
                                     {QStringLiteral("value"), Text(step.strValue)},
                                     {QStringLiteral("error"), Text(step.strError)}});
        QJsonObject item{{QStringLiteral("id"), Text(unit.strId)},
                                 {QStringLiteral("start"), Text(unit.strStart)},
                                 {QStringLiteral("start_ms"), static_cast<qint64>(unit.nStartWallMs)},
                                 {QStringLiteral("station"), Text(unit.strStation)},
                                 {QStringLiteral("operator"), Text(unit.strOperator)},
                                 {QStringLiteral("origin"), Text(unit.strOrigin)},
                                 {QStringLiteral("outcome"), Text(unit.strOutcome)},
                                 {QStringLiteral("serial"), Text(unit.strSerial)},
                                 {QStringLiteral("revision"), Text(unit.strRevision)},
                                 {QStringLiteral("not_passed"), steps}};
        // The key is left out for other units, so a reader has to take a missing "pending" as
        // false.
        if (unit.bPending)
            item.insert(QStringLiteral("pending"), true);   // this bench's, not on the site yet
        units.append(item);
    }
    // The serial number may hold bytes that are not text, so it is given twice: in TerminalText's
    // form for people and as hex for the bytes themselves.
    QJsonObject o{{QStringLiteral("serial"), Text(TerminalText(serial))},
                  {QStringLiteral("serial_hex"), Text(HexBytes(serial))},
                  {QStringLiteral("source"), history.bFromSite ? QStringLiteral("site") : QStringLiteral("local")},
                  {QStringLiteral("units"), units}};
    if (!history.strNote.empty())
        o.insert(QStringLiteral("note"), Text(history.strNote));
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

int PrintUnitHistory(const std::string& serial, EHistoryFormat format)
{
    // The units the store lacks although their records are there go in first.
    if (const std::optional<std::filesystem::path> folder = LogFolderFromEnvironment()) {
        // The store lives in this block alone and is closed before ReadUnitHistory runs. Without a
        // log folder the step is skipped.
        CUnitStore store(*folder);
        CatchUpRecords(store, *folder, kCatchUpDays);
    }
    const CUnitHistory history = ReadUnitHistory(serial);
    if (!history.strError.empty()) {
        std::fputs(ProgramMessage("no history: " + OneLine(history.strError)).c_str(), stderr);
        return kHistoryNotRead;
    }
    // Said for both formats, although the JSON carries the note as well.
    if (!history.strNote.empty())
        std::fputs(ProgramMessage(OneLine(history.strNote)).c_str(), stderr);
    if (format == EHistoryFormat::Json) {
        const QByteArray json = HistoryJson(serial, history);
        std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), stdout);
    } else {
        const std::string text = HistoryText(history);
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Finding no unit still counts as success. The JSON shows it by an empty "units" array, so
        // the message belongs to the text format.
        if (history.vecUnits.empty())
            std::fputs(
                ProgramMessage("no unit with serial number " + OneLine(TerminalText(serial)) + " was stored.").c_str(),
                stderr);
    }
    // Output may still sit in the buffer, so a full disk or a closed pipe can first show at the
    // flush; ferror() also catches a write that failed earlier. Either one turns the status into
    // kHistoryNotRead.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kHistoryPrinted : kHistoryNotRead;
}
