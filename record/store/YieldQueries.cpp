/*
 * Keeps the yield queries as SQL text with one marker line each, and turns a query and a filter
 * into a finished statement and its answer. YieldQueryText swaps the marker for conditions on the
 * row `u`, an alias that every query therefore has to offer, and adds their values to the caller's
 * list. RunYieldQuery prepares that text, binds the list by position and copies the rows out.
 * Positions are all that tie values to question marks, so a query's own parameters must stand in
 * its text before the marker.
 */
#include "YieldQueries.h"

#include <QDate>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

namespace {

// Where a query's text takes the filter's conditions: a line of its own, replaced by
// them (or dropped when there are none). "{where filters}" in a query with no WHERE
// of its own, "{and filters}" after its own conditions.
constexpr char kWhereFilters[] = "{where filters}";
// Both markers must stay arrays: YieldQueryText takes their length from sizeof, which on a pointer
// would give the pointer's size.
constexpr char kAndFilters[] = "{and filters}";

// Only syntax common to SQLite and PostgreSQL: substr, CASE, CAST AS INTEGER,
// integer division, "end" quoted. The yield rules are the manual's.
const std::vector<CYieldQuery> kQueries = {
    {EYieldQuery::FirstPassYield, "first_pass_yield",
     "First-pass yield per day and station: each unit's first attempt only (whole percent, rounded down)",
     R"(SELECT substr(u.start, 1, 10) AS day, u.station, COUNT(*) AS units,
       SUM(CASE WHEN u.outcome = 'PASS' THEN 1 ELSE 0 END) AS passed,
       100 * SUM(CASE WHEN u.outcome = 'PASS' THEN 1 ELSE 0 END) / COUNT(*) AS yield_percent
FROM units u
WHERE u.outcome NOT IN ('INCOMPLETE', 'ABORTED')
  AND NOT EXISTS (SELECT 1 FROM units f
                  WHERE f.unit_key = u.unit_key AND f.outcome NOT IN ('INCOMPLETE', 'ABORTED')
                    AND (f.start_ms < u.start_ms OR (f.start_ms = u.start_ms AND f.id < u.id)))
{and filters}
GROUP BY substr(u.start, 1, 10), u.station
ORDER BY day, u.station)"},
    {EYieldQuery::AttemptsPerHour, "attempts_per_hour", "Attempts per hour and station, INCOMPLETE and ABORTED ones apart",
     R"(SELECT substr(u.start, 1, 13) AS hour, u.station,
       SUM(CASE WHEN u.outcome NOT IN ('INCOMPLETE', 'ABORTED') THEN 1 ELSE 0 END) AS attempts,
       SUM(CASE WHEN u.outcome IN ('INCOMPLETE', 'ABORTED') THEN 1 ELSE 0 END) AS set_apart
FROM units u
{where filters}
GROUP BY substr(u.start, 1, 13), u.station
ORDER BY hour, u.station)"},
    {EYieldQuery::FailingSteps, "failing_steps",
     "The steps that fail most, with the terminal's words (FAIL, ERROR, TIMEOUT; not ABORTED)",
     R"(SELECT s.name AS step, s.error AS words, COUNT(*) AS failures
FROM steps s
JOIN units u ON u.id = s.unit_id
WHERE s.outcome IN ('FAIL', 'ERROR', 'TIMEOUT')
{and filters}
GROUP BY s.name, s.error
ORDER BY failures DESC, step, words
LIMIT 10)"},
    {EYieldQuery::Retests, "retests", "Retests: the units tested more than once, each attempt's outcome in order",
     R"(SELECT CASE WHEN u.serial <> '' THEN u.serial ELSE u.label_serial END AS unit, u.unit_key,
       u.start, u.station, u.outcome
FROM units u
WHERE u.unit_key IN (SELECT r.unit_key FROM units r GROUP BY r.unit_key HAVING COUNT(*) > 1)
{and filters}
ORDER BY u.unit_key, u.start_ms, u.id)"},
    {EYieldQuery::TestTime, "test_time",
     "Test time per plan: attempts by 10 s from start to end (INCOMPLETE and ABORTED ones left out)",
     R"(SELECT t.plan, t.seconds / 10 * 10 AS from_s, COUNT(*) AS attempts
FROM (SELECT u.plan,
             (CAST(substr(u."end", 12, 2) AS INTEGER) - CAST(substr(u.start, 12, 2) AS INTEGER)) * 3600
             + (CAST(substr(u."end", 15, 2) AS INTEGER) - CAST(substr(u.start, 15, 2) AS INTEGER)) * 60
             + CAST(substr(u."end", 18, 2) AS INTEGER) - CAST(substr(u.start, 18, 2) AS INTEGER)
             + CASE WHEN substr(u."end", 1, 10) = substr(u.start, 1, 10) THEN 0 ELSE 86400 END AS seconds
      FROM units u
      WHERE u.outcome NOT IN ('INCOMPLETE', 'ABORTED')
{and filters}) t
GROUP BY t.plan, t.seconds / 10 * 10
ORDER BY t.plan, from_s)"},
    {EYieldQuery::FailedUnits, "failed_units", "The attempts in which a step failed with given words",
     R"(SELECT CASE WHEN u.serial <> '' THEN u.serial ELSE u.label_serial END AS unit, u.unit_key,
       u.start, u.station, u.operator, u.outcome, u.id
FROM units u
WHERE EXISTS (SELECT 1 FROM steps s
              WHERE s.unit_id = u.id AND s.name = ? AND s.error = ? AND s.outcome IN ('FAIL', 'ERROR', 'TIMEOUT'))
{and filters}
ORDER BY u.start_ms, u.id)"},
    {EYieldQuery::Units, "units", "Every attempt, oldest first",
     R"(SELECT u.id, u.start, u."end", u.station, u.operator, u.origin, u.plan, u.serial, u.label_serial,
       u.unit_key, u.revision, u.version, u.sw_version, u.outcome, u.error, u.port, u.device, u.tool_version
FROM units u
{where filters}
ORDER BY u.start_ms, u.id)"},
    {EYieldQuery::Steps, "steps", "Every step of those attempts, in the order they ran",
     R"(SELECT s.unit_id, CASE WHEN u.serial <> '' THEN u.serial ELSE u.label_serial END AS unit, u.start AS unit_start,
       u.station, s.seq, s.name, s.outcome, s.value, s.expected, s.error, s.reply_hex, s.start, s.duration_ms
FROM steps s
JOIN units u ON u.id = s.unit_id
{where filters}
ORDER BY u.start_ms, u.id, s.seq)"},
};

// The filter's conditions on the unit row `u`, their values in order.
QStringList FilterConditions(const CYieldFilter& filter, QVariantList& values)
{
    // From "2024-05-30" to "2024-05-31" at station "B1" gives "u.start >= ?", "u.start < ?" and
    // "u.station = ?", with the values "2024-05-30", "2024-06-01" and "B1".
    QStringList conditions;
    const auto add = [&](const QString& value, const char* condition) {
        // Condition and value are added or skipped together, which keeps the question marks and
        // the values equal in number.
        if (value.isEmpty())
            return;
        conditions << QString::fromLatin1(condition);
        values << value;
    };
    // On the start time itself, which the database knows the spread of (a day's
    // substr is the same test, but one it can only guess at): a start on day D or
    // later is at least "D", one on day D or earlier is before the next day.
    add(filter.strFrom, "u.start >= ?");
    // An empty or unreadable text gives an invalid date. The branch below then compares the text
    // as it stands, and `add` drops it if it is empty.
    const QDate to = QDate::fromString(filter.strTo, Qt::ISODate);
    if (to.isValid())
        add(to.addDays(1).toString(Qt::ISODate), "u.start < ?");
    else
        add(filter.strTo, "substr(u.start, 1, 10) <= ?");
    add(filter.strStation, "u.station = ?");
    add(filter.strOperator, "u.operator = ?");
    add(filter.strPlan, "u.plan = ?");
    return conditions;
}

}  // namespace

const std::vector<CYieldQuery>& YieldQueries()
{
    // TestTime works on the clock digits in the texts and adds 86400 when the dates differ:
    // 23:59:55 to 00:00:07 the next day is -82800 - 3540 - 48 + 86400 = 12 seconds, and 12 / 10 *
    // 10 puts it in the group from 10 s. FirstPassYield multiplies before it divides, so 2 of 3
    // units give 200 / 3 = 66; of two attempts with the same start_ms, the one with the smaller id
    // counts as first.
    return kQueries;
}

const CYieldQuery& YieldQuery(EYieldQuery id)
{
    // The iterator is used without a check for the end, so each EYieldQuery value must have its
    // entry in kQueries.
    return *std::find_if(kQueries.begin(), kQueries.end(), [id](const CYieldQuery& q) { return q.id == id; });
}

const std::vector<EYieldQuery>& YieldPanels()
{
    // None of these has a parameter of its own, which is why YieldPanelRequests can ask for them
    // with empty arguments. FailedUnits could not join them that way.
    static const std::vector<EYieldQuery> panels = {EYieldQuery::FirstPassYield, EYieldQuery::AttemptsPerHour,
                                                    EYieldQuery::FailingSteps, EYieldQuery::Retests,
                                                    EYieldQuery::TestTime};
    return panels;
}

QString YieldQueryText(EYieldQuery id, const CYieldFilter& filter, QVariantList& values)
{
    // Appends to `values` and never clears it: a caller puts the query's own arguments in first,
    // and must start with a fresh list for each call.
    const QStringList conditions = FilterConditions(filter, values);
    QStringList lines = QString::fromUtf8(YieldQuery(id).sql).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const bool where = line.startsWith(QLatin1String(kWhereFilters));
        if (!where && !line.startsWith(QLatin1String(kAndFilters)))
            continue;
        // What follows the marker (a subquery's end) stays.
        const QString rest = line.mid(qsizetype(where ? sizeof kWhereFilters : sizeof kAndFilters) - 1);
        // With two conditions, the {where filters} line becomes "WHERE a AND b" and the {and
        // filters} line "  AND a AND b". In TestTime the rest is ") t", which closes the subquery
        // after the last condition.
        if (!conditions.isEmpty())
            lines[i] = (where ? QStringLiteral("WHERE ") : QStringLiteral("  AND ")) +
                       conditions.join(QStringLiteral(" AND ")) + rest;
        else {
            // Without conditions the marker's line goes, but its rest must survive: TestTime's ")
            // t" moves to the end of the line before, or the subquery would stay open.
            if (i > 0)
                lines[i - 1] += rest;
            lines.removeAt(i--);
        }
    }
    return lines.join(u'\n');
}

QString YieldManualText(EYieldQuery id)
{
    // An empty filter yields no conditions and so no values. FailedUnits keeps its two question
    // marks in this text.
    QVariantList none;
    return QStringLiteral("-- ") + QString::fromUtf8(YieldQuery(id).title) + u'\n' +
           YieldQueryText(id, CYieldFilter(), none) + QStringLiteral(";\n");
}

CYieldTable RunYieldQuery(const QSqlDatabase& db, EYieldQuery id, const CYieldFilter& filter, const QVariantList& args)
{
    CYieldTable table;
    // Starts with the query's own arguments; YieldQueryText, called inside prepare() below, adds
    // the filter's. Binding has to wait until that call has filled the list.
    QVariantList values = args;
    QSqlQuery query(db);
    // Rows are read once, from first to last, so the driver need not keep those already passed.
    // This has to be set before the query is executed.
    query.setForwardOnly(true);
    if (!query.prepare(YieldQueryText(id, filter, values))) {
        table.strError = query.lastError().text().toStdString();
        return table;
    }
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        table.strError = query.lastError().text().toStdString();
        return table;
    }
    // Taken before the first row is read, so an answer without rows still has its column names.
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i)
        table.columns << record.fieldName(i);
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < record.count(); ++i) {
            // A database null becomes an empty text, so a reader of the rows meets no null value.
            const QVariant value = query.value(i);
            // Counts come as 32- or 64-bit integers depending on the driver: one type.
            const bool whole = value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong;
            row << (value.isNull() ? QVariant(QString()) : whole ? QVariant(value.toLongLong()) : value);
        }
        table.rows.push_back(std::move(row));
    }
    // next() returns false at the end of the rows and on a failure alike; only lastError() tells
    // them apart. Rows read before a failure are dropped, so that a partial answer does not pass
    // for a whole one.
    if (query.lastError().isValid()) {
        table.rows.clear();
        table.strError = query.lastError().text().toStdString();
    }
    return table;
}

bool IsYieldDate(const QString& text)
{
    // Both tests are needed: the pattern insists on the full ten characters, and QDate turns down
    // a day such as "2024-02-30", which fits the pattern.
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return shape.match(text).hasMatch() && QDate::fromString(text, Qt::ISODate).isValid();
}
