/*
 * Builds a SQLite file holding the site schema plus an `outbox` table, then fills it with
 * predictable units. The constructor registers and opens a named Qt connection, and the other
 * methods look that connection up by name instead of keeping a handle. Adding a unit writes its
 * row, its steps and its outbox entry in one transaction, so a reader on another connection sees
 * all of them or none. Marking a unit pending touches the outbox alone.
 */
#pragma once

#include "SiteSchema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <atomic>
#include <filesystem>
#include <string>

// A bench's local store made by hand for the upload tests: the shared tables and the
// outbox, filled with made-up units (the store's own writer is tested elsewhere).
class CLocalStoreFixture {
public:
    explicit CLocalStoreFixture(std::filesystem::path path)
        : m_path(std::move(path)), m_strName(QStringLiteral("fixture-%1").arg(++Counter()))
    {
        // Qt keeps connections in a process-wide table, and adding one under a name already there
        // replaces it. The counter gives each fixture its own name, starting at "fixture-1", so
        // several stores can be open at once.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_strName);
        db.setDatabaseName(QString::fromStdString(m_path.string()));
        db.open();
        QSqlQuery query(db);
        query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        query.exec(QStringLiteral("PRAGMA synchronous=OFF"));   // a test's units need no power-cut safety
        // The SQLite driver runs one statement per exec, so the schema text is split first.
        for (const QString& statement : SqlStatements(QString::fromUtf8(SiteSchemaText())))
            query.exec(statement);
        query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS outbox (unit_id TEXT PRIMARY KEY)"));
    }
    // Qt wants no database handle or query alive on a connection when it is removed. The handles
    // here are locals of the constructor and methods, so they are gone by now.
    ~CLocalStoreFixture() { QSqlDatabase::removeDatabase(m_strName); }

    // A unit with `steps` steps (the second one FAILs with an expectation, its reply
    // holding a zero character), pending.
    void AddUnit(const QString& id, const QString& serial, int steps = 3, long long startMs = 1765800000000)
    {
        QSqlDatabase db = QSqlDatabase::database(m_strName);
        db.transaction();
        QSqlQuery unit(db);
        unit.prepare(QStringLiteral("INSERT INTO units (id, start, \"end\", start_ms, station, operator, port, device, "
                                    "serial, revision, label_serial, version, sw_version, banner, outcome, error, origin, "
                                    "tool_version) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        // Values bind by position and must keep the order of the column list above. `startMs`
        // changes only `start_ms`; the two time texts stay fixed.
        for (const QVariant& value : {QVariant(id), QVariant(QStringLiteral("2026-12-15T09:00:00.000+09:00")),
                                      QVariant(QStringLiteral("2026-12-15T09:00:05.250+09:00")), QVariant(startMs),
                                      QVariant(QStringLiteral("bench-7")), QVariant(QStringLiteral("kim")),
                                      QVariant(QStringLiteral("COM3")), QVariant(QStringLiteral("/dev/ttyUSB0")),
                                      QVariant(serial), QVariant(QStringLiteral("R2")), QVariant(QStringLiteral("")),
                                      QVariant(QStringLiteral("1.2")), QVariant(QStringLiteral("SW 3.4")),
                                      QVariant(QStringLiteral("DORVA4 \u2605")), QVariant(QStringLiteral("FAIL")),
                                      QVariant(QStringLiteral("")), QVariant(QStringLiteral("station")),
                                      QVariant(QStringLiteral("1.0.0.1"))})
            unit.addBindValue(value);
        if (!unit.exec())
            qWarning("fixture: %s", qPrintable(unit.lastError().text()));
        QSqlQuery step(db);
        // No columns are named, so the eleven values must match the table's own column order.
        step.prepare(QStringLiteral("INSERT INTO steps VALUES (?,?,?,?,?,?,?,?,?,?,?)"));
        for (int seq = 1; seq <= steps; ++seq) {
            // Step 2 gets "FAIL", value "v'2\", a six-character reply ("r2", a zero character,
            // "pad") and expectation "OK". Other steps get a null expectation, not an empty one.
            // With `steps` below 2 no step fails, though the unit still says FAIL.
            const bool bFail = seq == 2;
            for (const QVariant& value :
                 {QVariant(id), QVariant(seq), QVariant(QStringLiteral("step%1").arg(seq)),
                  QVariant(bFail ? QStringLiteral("FAIL") : QStringLiteral("PASS")), QVariant(QStringLiteral("v'%1\\").arg(seq)),
                  QVariant(QStringLiteral("r%1").arg(seq) + (bFail ? QChar(0) + QStringLiteral("pad") : QString())), QVariant(QStringLiteral("7225")),
                  bFail ? QVariant(QStringLiteral("OK")) : QVariant(QMetaType::fromType<QString>()),
                  QVariant(QStringLiteral("")), QVariant(QStringLiteral("2026-12-15T09:00:01.000+09:00")),
                  QVariant(qlonglong(seq * 10))})
                step.addBindValue(value);
            if (!step.exec())
                qWarning("fixture: %s", qPrintable(step.lastError().text()));
        }
        QSqlQuery outbox(db);
        outbox.prepare(QStringLiteral("INSERT OR IGNORE INTO outbox VALUES (?)"));
        outbox.addBindValue(id);
        outbox.exec();
        db.commit();
    }
    // Queues the id again, for instance after an upload removed it; an id already queued stays a
    // single row. Nothing here checks that the unit exists.
    void MarkPending(const QString& id)
    {
        QSqlQuery outbox(QSqlDatabase::database(m_strName));
        outbox.prepare(QStringLiteral("INSERT OR IGNORE INTO outbox VALUES (?)"));
        outbox.addBindValue(id);
        outbox.exec();
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    // The function-local static gives one counter to every source file that includes this header.
    static std::atomic<int>& Counter()
    {
        static std::atomic<int> n{0};
        return n;
    }
    std::filesystem::path m_path;
    QString m_strName;
};
