/*
 * Renders one finished unit record as a JUnit XML document held in memory. The steps are first
 * gathered into a list of cases while failures, errors, skips and time are summed, because the
 * opening tags carry those totals and are written before the cases. One extra case is added when
 * the unit failed for a reason that none of its steps shows. Then a single forward pass writes the
 * suite's attributes, its properties and one testcase per entry in the list.
 */
#include "UnitJunit.h"

#include "IsoTime.h"

#include <QXmlStreamWriter>

#include <map>
#include <utility>
#include <vector>

namespace {

// The length is passed explicitly, so the text is not cut at a zero byte.
QString Text(const std::string& bytes)
{
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Three decimals with a dot whatever the locale: 1234 ms gives "1.234" and 50 ms gives "0.050".
QString Seconds(long long ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 3);
}

// This set and the one in IsError share no outcome, so a step adds to failures or to errors but
// not to both.
bool IsFailure(UnitOutcome o) { return o == UnitOutcome::Fail || o == UnitOutcome::Timeout; }
bool IsError(UnitOutcome o) { return o == UnitOutcome::Error || o == UnitOutcome::Aborted; }

// The step's own error text wins over wording built from its outcome. A skipped step without such
// a text falls through to the outcome's name, "SKIPPED".
QString Message(const CUnitStep& step)
{
    if (!step.strError.empty())
        return Text(step.strError);
    switch (step.outcome) {
    case UnitOutcome::Timeout: return QStringLiteral("no reply");
    case UnitOutcome::Fail:
        // Both texts go into one arg call, which replaces the markers in a single pass, so a "%2"
        // inside the expected text stays as it is.
        if (step.expected)
            return QStringLiteral("expected \"%1\", shown \"%2\"").arg(Text(*step.expected), Text(step.strValue));
        return QStringLiteral("shown \"%1\"").arg(Text(step.strValue));
    default: break;
    }
    return QString::fromLatin1(UnitOutcomeName(step.outcome));
}

// Points into the record's own steps, so the list must not outlive the record.
struct CCase {
    QString name;
    const CUnitStep* step;   // nullptr: the unit's own error
};

}  // namespace

QByteArray UnitRecordToJunit(const CUnitRecord& record)
{
    std::vector<CCase> cases;
    std::map<std::string, int> seen;
    bool stepCarriesError = false;
    int failures = 0, errors = 0, skipped = 0;
    long long totalMs = 0;
    for (const CUnitStep& step : record.steps) {
        // The map starts a new name at 0, so the first use gives 1 and keeps the plain name. Three
        // "led1" steps become "led1", "led1 (2)" and "led1 (3)".
        const int n = ++seen[step.strName];
        cases.push_back({n == 1 ? Text(step.strName) : QStringLiteral("%1 (%2)").arg(Text(step.strName)).arg(n), &step});
        failures += IsFailure(step.outcome);
        errors += IsError(step.outcome);
        skipped += step.outcome == UnitOutcome::Skipped;
        stepCarriesError = stepCarriesError || IsError(step.outcome);
        totalMs += step.nDurationMs;
    }
    // Added only if no step is itself ERROR or ABORTED; otherwise the same trouble would be
    // counted twice. This has to happen before the case count is taken below.
    if (!record.strError.empty() && IsError(record.outcome) && !stepCarriesError) {
        cases.push_back({QStringLiteral("unit"), nullptr});
        ++errors;
    }
    const QString suite = Text(record.UnitName());
    const QString tests = QString::number(cases.size());
    // The wall-clock span includes pauses between steps: 1000 to 4500 gives "3.500". If the end is
    // not later than the start, for example after the clock was set back, the sum of the step
    // durations is used.
    const QString time = Seconds(record.nEndWallMs > record.nStartWallMs ? record.nEndWallMs - record.nStartWallMs
                                                                          : totalMs);

    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    // There is just one suite, so the outer element repeats its totals.
    w.writeStartElement(QStringLiteral("testsuites"));
    w.writeAttribute(QStringLiteral("name"), Text(record.strTool));
    w.writeAttribute(QStringLiteral("tests"), tests);
    w.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    w.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    w.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    w.writeAttribute(QStringLiteral("time"), time);

    w.writeStartElement(QStringLiteral("testsuite"));
    w.writeAttribute(QStringLiteral("name"), suite);
    w.writeAttribute(QStringLiteral("tests"), tests);
    w.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    w.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    w.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    w.writeAttribute(QStringLiteral("time"), time);
    w.writeAttribute(QStringLiteral("timestamp"), IsoTimeText(record.nStartWallMs));
    w.writeAttribute(QStringLiteral("hostname"), Text(record.strStation));

    const std::pair<const char*, QString> properties[] = {
        {"tool_version", Text(record.strToolVersion)},
        {"station", Text(record.strStation)},
        {"operator", Text(record.strOperator)},
        {"port", Text(record.strPort)},
        {"device", Text(record.strDevice)},
        {"entry_baud", QString::number(record.nEntryBaud)},
        {"outcome", QString::fromLatin1(UnitOutcomeName(record.outcome))},
        {"version", Text(record.terminal.strVersion)},
        {"serial_number", Text(record.terminal.strSerial)},
        {"revision", Text(record.terminal.strRevision)},
        {"sw_version", Text(record.terminal.strSwVersion)},
        {"banner", Text(record.terminal.strBanner)},
    };
    w.writeStartElement(QStringLiteral("properties"));
    for (const auto& [name, value] : properties) {
        // An empty element needs no closing call; the attributes written next still belong to it.
        w.writeEmptyElement(QStringLiteral("property"));
        w.writeAttribute(QStringLiteral("name"), QLatin1String(name));
        w.writeAttribute(QStringLiteral("value"), value);
    }
    w.writeEndElement();

    // A case that gets no child element counts as passed, which is how PASS and SENT come out.
    for (const CCase& c : cases) {
        w.writeStartElement(QStringLiteral("testcase"));
        w.writeAttribute(QStringLiteral("name"), c.name);
        w.writeAttribute(QStringLiteral("classname"), Text(record.strTool) + u'.' + suite);
        w.writeAttribute(QStringLiteral("time"), Seconds(c.step ? c.step->nDurationMs : 0));
        // Has to be tested first, as the branches after it dereference the step.
        if (!c.step) {
            w.writeStartElement(QStringLiteral("error"));
            w.writeAttribute(QStringLiteral("type"), QString::fromLatin1(UnitOutcomeName(record.outcome)));
            w.writeAttribute(QStringLiteral("message"), Text(record.strError));
            w.writeEndElement();
        } else if (IsFailure(c.step->outcome) || IsError(c.step->outcome)) {
            w.writeStartElement(IsFailure(c.step->outcome) ? QStringLiteral("failure") : QStringLiteral("error"));
            w.writeAttribute(QStringLiteral("type"), QString::fromLatin1(UnitOutcomeName(c.step->outcome)));
            w.writeAttribute(QStringLiteral("message"), Message(*c.step));
            // Text must come after the attributes, since the writer accepts those only directly
            // after the start tag.
            w.writeCharacters(Text(c.step->strValue));
            w.writeEndElement();
        } else if (c.step->outcome == UnitOutcome::Skipped) {
            w.writeEmptyElement(QStringLiteral("skipped"));
            w.writeAttribute(QStringLiteral("message"), Message(*c.step));
        }
        w.writeEndElement();
    }
    w.writeEndElement();   // testsuite
    w.writeEndElement();   // testsuites
    w.writeEndDocument();
    return xml;
}
