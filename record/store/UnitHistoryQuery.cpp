/*
 * Turns the flat rows of a units-to-steps join into nested units in one forward pass, relying on
 * the row order the query asks for. Unit columns are read once per unit, step columns on each row
 * that has them.
 */
#include "UnitHistoryQuery.h"

#include "TerminalText.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

CUnitHistory QueryUnitHistory(const QSqlDatabase& db, const std::string& serial, bool pendingOnly)
{
    CUnitHistory history;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // One row per unit without such steps, else one per such step.
    query.prepare(QStringLiteral(
                      "SELECT u.id, u.start, u.start_ms, u.station, u.operator, u.origin, u.outcome, u.serial, u.revision, "
                      "s.name, s.outcome, s.value, s.error "
                      "FROM units u LEFT JOIN steps s ON s.unit_id = u.id AND s.outcome NOT IN ('PASS', 'SENT', 'SKIPPED') "
                      "WHERE u.unit_key = ? %1"
                      "ORDER BY u.start_ms DESC, u.id, s.seq")
                      .arg(pendingOnly ? QStringLiteral("AND u.id IN (SELECT unit_id FROM outbox) ") : QString()));
    query.addBindValue(QString::fromStdString(HexBytes(serial)));
    // A failed prepare surfaces here too, since exec then fails.
    if (!query.exec()) {
        history.strError = query.lastError().text().toStdString();
        return history;
    }
    const auto text = [&query](int column) { return query.value(column).toString().toStdString(); };
    while (query.next()) {
        const std::string id = text(0);
        // Sorting by u.id after start_ms keeps a unit's rows adjacent even when two units started
        // in the same millisecond, so comparing with the last unit is enough: ids A, A, B give two
        // units.
        if (history.vecUnits.empty() || history.vecUnits.back().strId != id) {
            CHistoryUnit unit;
            unit.strId = id;
            unit.strStart = text(1);
            unit.nStartWallMs = query.value(2).toLongLong();
            unit.strStation = text(3);
            unit.strOperator = text(4);
            unit.strOrigin = text(5);
            unit.strOutcome = text(6);
            unit.strSerial = text(7);
            unit.strRevision = text(8);
            history.vecUnits.push_back(std::move(unit));
        }
        // The step name is NULL when the LEFT JOIN found no matching step.
        if (!query.isNull(9))
            history.vecUnits.back().vecNotPassed.push_back({text(9), text(10), text(11), text(12)});
    }
    // next() also returns false on an error, so a list cut short is dropped here.
    if (query.lastError().isValid()) {
        history.vecUnits.clear();
        history.strError = query.lastError().text().toStdString();
    }
    return history;
}
