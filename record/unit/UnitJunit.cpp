#include "UnitJunit.h"

#include "IsoTime.h"
#include "TerminalText.h"

#include <QDateTime>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <map>
#include <optional>
#include <utility>

namespace {

QString Text(const std::string& bytes)
{
    // As the records keep the terminal's text (its hex beside it where the text cannot
    // give the bytes back), with what XML cannot hold written visibly ("\x01")
    // rather than dropped.
    return QString::fromStdString(XmlSafe(TextWithHex(bytes)));
}

QString Seconds(long long ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 3);
}

bool IsFailure(EUnitOutcome o) { return o == EUnitOutcome::Fail || o == EUnitOutcome::Timeout; }
bool IsError(EUnitOutcome o) { return o == EUnitOutcome::Error || o == EUnitOutcome::Aborted; }

// Report tools show a message on one line: the first, marked when more follows
// (the whole text is the element's).
QString OneLine(const QString& text)
{
    qsizetype end = 0;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
        ++end;
    if (end == text.size())
        return text;
    return text.left(end).trimmed() + QStringLiteral(" …");
}

struct CCase {
    QString name;
    // A failure or an error: its element, type, one-line message and details.
    QString child, type, message, details;
    QString skipped;                   // non-empty: the step did not run, and why
    QString out;                       // system-out
    long long ms = 0;
};

CCase StepCase(const CUnitStep& step, const CUnitRecord& record, QString name)
{
    CCase c;
    c.name = std::move(name);
    c.ms = step.nDurationMs;
    const QString value = Text(step.strValue);
    if (!step.strValue.empty())
        c.out = QStringLiteral("value: ") + value + u'\n';
    if (!step.strReply.empty())
        c.out += QStringLiteral("reply: ") + Text(step.strReply) + u'\n';
    if (step.outcome == EUnitOutcome::Skipped) {
        // It sent nothing (clicked while not in test mode).
        c.skipped = OneLine(step.strError.empty() ? QStringLiteral("not sent") : Text(step.strError));
        return c;
    }
    if (!IsFailure(step.outcome) && !IsError(step.outcome))
        return c;
    c.child = IsFailure(step.outcome) ? QStringLiteral("failure") : QStringLiteral("error");
    c.type = QString::fromLatin1(UnitOutcomeName(step.outcome));
    switch (step.outcome) {
    case EUnitOutcome::Timeout:
        c.message = QStringLiteral("no reply");
        c.details = value;
        break;
    case EUnitOutcome::Fail:
        c.message = step.expected
                        ? QStringLiteral("expected \"%1\", shown \"%2\"").arg(Text(*step.expected), value)
                        : QStringLiteral("shown \"%1\"").arg(value);
        c.details = value;
        break;
    case EUnitOutcome::Aborted:
        // What stopped it (the signal), not what the label happened to show then.
        c.message = Text(!step.strError.empty() ? step.strError
                         : !record.strError.empty() ? record.strError
                                                    : std::string("interrupted"));
        c.details = c.message;
        break;
    default:
        c.message = step.strError.empty() ? c.type : Text(step.strError);
        c.details = c.message;
        break;
    }
    c.message = OneLine(c.message);
    return c;
}

// The `entry` step of a unit that ended while entering test mode, or nullptr.
const CUnitStep* EntryStep(const CUnitRecord& record)
{
    return !record.steps.empty() && record.steps.front().strName == kEntryStepName ? &record.steps.front() : nullptr;
}

CCase EntryCase(const CUnitRecord& record, bool endedThere)
{
    CCase c;
    c.name = QStringLiteral("entry");
    if (!record.terminal.strBanner.empty())
        c.out = QStringLiteral("reply: ") + Text(record.terminal.strBanner) + u'\n';
    const CUnitStep* entry = EntryStep(record);
    const long long end = record.steps.empty() || entry ? record.nEndWallMs : record.steps.front().nStartWallMs;
    c.ms = end > record.nStartWallMs ? end - record.nStartWallMs : 0;
    if (endedThere) {
        c.child = QStringLiteral("error");
        c.type = QString::fromLatin1(UnitOutcomeName(record.outcome));
        c.details = Text(entry && !entry->strError.empty() ? entry->strError : record.strError);
        c.message = OneLine(c.details);
    }
    return c;
}

// The unit's cases: entry, each step that ran, then the planned steps that did not run.
std::vector<CCase> Cases(const CUnitRecord& record, const std::vector<std::string>& plannedSteps)
{
    // An entry failure is the entry case's error: its `entry` step (or, in an older
    // record, the unit's error with no step carrying one) is not a case of its own.
    bool stepCarriesError = false;
    for (const CUnitStep& step : record.steps)
        stepCarriesError = stepCarriesError || IsError(step.outcome);
    const bool endedAtEntry =
        EntryStep(record) || (!record.strError.empty() && IsError(record.outcome) && !stepCarriesError);

    std::vector<CCase> cases{EntryCase(record, endedAtEntry)};
    std::map<std::string, int> seen;
    const auto caseName = [&seen](const std::string& step) {
        const int n = ++seen[step];
        return n == 1 ? Text(step) : QStringLiteral("%1 (%2)").arg(Text(step)).arg(n);
    };
    std::map<std::string, int> ran;
    for (const CUnitStep& step : record.steps) {
        if (&step == EntryStep(record))
            continue;
        cases.push_back(StepCase(step, record, caseName(step.strName)));
        ++ran[step.strName];
    }
    // The planned steps that did not run (each planned time beyond those that ran), so
    // that every unit of one plan lists the same cases.
    const QString why = QStringLiteral("not run: the unit ended %1")
                            .arg(QString::fromLatin1(UnitOutcomeName(record.outcome)));
    for (const std::string& step : plannedSteps.empty() ? record.planSteps : plannedSteps) {
        if (ran[step] > 0) {
            --ran[step];
            continue;
        }
        CCase c;
        c.name = caseName(step);
        c.skipped = why;
        cases.push_back(std::move(c));
    }
    return cases;
}

// The counts both suite elements carry, and the run's time.
void WriteCounts(QXmlStreamWriter& w, const std::vector<CCase>& cases, const QString& time)
{
    int failures = 0, errors = 0, skipped = 0;
    for (const CCase& c : cases) {
        failures += c.child == u"failure";
        errors += c.child == u"error";
        skipped += !c.skipped.isEmpty();
    }
    w.writeAttribute(QStringLiteral("tests"), QString::number(cases.size()));
    w.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    w.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    w.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    w.writeAttribute(QStringLiteral("time"), time);
}

void WriteProperties(QXmlStreamWriter& w, const CUnitRecord& record)
{
    const std::pair<const char*, QString> properties[] = {
        {"tool_version", Text(record.strToolVersion)},
        {"station", Text(record.strStation)},
        {"operator", Text(record.strOperator)},
        {"port", Text(record.strPort)},
        {"device", Text(record.strDevice)},
        {"entry_baud", QString::number(record.nEntryBaud)},
        {"outcome", QString::fromLatin1(UnitOutcomeName(record.outcome))},
        {"plan", Text(record.strPlan)},
        {"plan_digest", Text(record.strPlanDigest)},
        {"version", Text(record.terminal.strVersion)},
        {"serial_number", Text(record.terminal.strSerial)},
        {"revision", Text(record.terminal.strRevision)},
        {"sw_version", Text(record.terminal.strSwVersion)},
        {"banner", Text(record.terminal.strBanner)},
        {"slot", Text(record.strSlot)},
        {"fixture", Text(record.strFixture)},
    };
    w.writeStartElement(QStringLiteral("properties"));
    for (const auto& [name, value] : properties) {
        w.writeEmptyElement(QStringLiteral("property"));
        w.writeAttribute(QStringLiteral("name"), QLatin1String(name));
        w.writeAttribute(QStringLiteral("value"), value);
    }
    w.writeEndElement();
}

void WriteCase(QXmlStreamWriter& w, const CCase& c, const QString& classname)
{
    w.writeStartElement(QStringLiteral("testcase"));
    w.writeAttribute(QStringLiteral("name"), c.name);
    w.writeAttribute(QStringLiteral("classname"), classname);
    w.writeAttribute(QStringLiteral("time"), Seconds(c.ms));
    if (!c.skipped.isEmpty()) {
        w.writeEmptyElement(QStringLiteral("skipped"));
        w.writeAttribute(QStringLiteral("message"), c.skipped);
    }
    if (!c.child.isEmpty()) {
        w.writeStartElement(c.child);
        w.writeAttribute(QStringLiteral("type"), c.type);
        w.writeAttribute(QStringLiteral("message"), c.message);
        if (!c.details.isEmpty())
            w.writeCharacters(c.details);
        w.writeEndElement();
    }
    if (!c.out.isEmpty())
        w.writeTextElement(QStringLiteral("system-out"), c.out);
    w.writeEndElement();
}

}  // namespace

QByteArray UnitRecordToJunit(const CUnitRecord& record, const std::vector<std::string>& plannedSteps)
{
    const std::vector<CCase> cases = Cases(record, plannedSteps);
    long long totalMs = 0;
    for (const CUnitStep& step : record.steps)
        totalMs += step.nDurationMs;
    const QString unit = Text(record.UnitName());
    // The start to the second: no dots, which report tools read as package names.
    const QString suite =
        unit + u' ' + QDateTime::fromMSecsSinceEpoch(record.nStartWallMs).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const QString time = Seconds(record.nEndWallMs > record.nStartWallMs ? record.nEndWallMs - record.nStartWallMs
                                                                          : totalMs);
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("testsuites"));
    w.writeAttribute(QStringLiteral("name"), Text(record.strTool));
    WriteCounts(w, cases, time);

    w.writeStartElement(QStringLiteral("testsuite"));
    w.writeAttribute(QStringLiteral("name"), suite);
    WriteCounts(w, cases, time);
    w.writeAttribute(QStringLiteral("timestamp"), IsoTimeText(record.nStartWallMs));
    w.writeAttribute(QStringLiteral("hostname"), QSysInfo::machineHostName());
    WriteProperties(w, record);
    for (const CCase& c : cases)
        WriteCase(w, c, Text(record.strTool) + u'.' + suite);
    w.writeEndElement();   // testsuite
    w.writeEndElement();   // testsuites
    w.writeEndDocument();
    return xml;
}
