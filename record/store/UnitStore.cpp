#include "UnitStore.h"

#include "IsoTime.h"
#include "PathText.h"
#include "SiteSchema.h"
#include "TerminalQText.h"
#include "TerminalText.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>

namespace {

// Of the bench's store only: which units still go to the site database.
constexpr const char* kLocalTables[] = {
    "CREATE TABLE IF NOT EXISTS outbox (unit_id TEXT PRIMARY KEY)",
};

// Each takes the tables from the version before `nTo` to `nTo` (SiteSchema.h's
// kSiteSchemaVersion is the last). None yet: version 1 is the first.
struct CSchemaUpgrade {
    int nTo;
    const char* statement;
};
constexpr std::array<CSchemaUpgrade, 0> kUpgrades{};

std::string Why(const QSqlError& error)
{
    return error.text().toStdString();
}

QVariant Own(const std::string& bytes)
{
    return SystemQString(bytes);
}

QVariant Terminal(const std::string& bytes)
{
    return TerminalQString(bytes);
}

QVariant Ms(long long ms)
{
    return QVariant::fromValue(static_cast<qint64>(ms));
}

// Runs `sql` on the connection; false with the reason.
bool Run(QSqlDatabase& db, const QString& sql, std::string& error)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    error = Why(query.lastError()) + " (" + sql.simplified().left(60).toStdString() + ")";
    return false;
}

}  // namespace

CUnitStore::CUnitStore(std::filesystem::path folder) : m_pathFile(std::move(folder) / kFileName)
{
    // A connection of its own, named for this object and its thread.
    static std::atomic<unsigned> count{0};
    m_strConnection = QStringLiteral("dorva4-units-%1-%2")
                          .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()))
                          .arg(++count);
}

CUnitStore::~CUnitStore()
{
    if (!QSqlDatabase::contains(m_strConnection))
        return;
    QSqlDatabase::database(m_strConnection, false).close();
    QSqlDatabase::removeDatabase(m_strConnection);
}

QSqlDatabase CUnitStore::Database() const
{
    return QSqlDatabase::database(m_strConnection, false);
}

bool CUnitStore::OpenConnection(std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(m_pathFile.parent_path(), ec);
    if (ec) {
        error = "cannot make " + PathText(m_pathFile.parent_path()) + ": " + ec.message();
        return false;
    }
    QSqlDatabase db = QSqlDatabase::contains(m_strConnection)
                          ? QSqlDatabase::database(m_strConnection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_strConnection);
    if (!db.isValid()) {
        error = "Qt's SQLite driver (QSQLITE) is not installed";
        return false;
    }
    db.setDatabaseName(QString::fromStdString(PathText(m_pathFile)));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open()) {
        error = Why(db.lastError());
        return false;
    }
    // WAL: readers and one writer at a time, each waiting its turn; FULL: a stored unit
    // survives a power cut as the record files do (they are synced too).
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"})
        if (!Run(db, QString::fromLatin1(pragma), error)) {
            db.close();
            return false;
        }
    return true;
}

bool CUnitStore::MakeTables(std::string& error)
{
    QSqlDatabase db = Database();
    const auto version = [&db]() -> int {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next())
            return 0;   // no table yet
        return query.value(0).toInt();
    };
    m_nVersion = version();
    if (m_nVersion >= kSiteSchemaVersion)
        return true;
    // Made or upgraded by one program at a time: the others wait, then find it done.
    if (!Run(db, QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    const auto fail = [&db]() {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    m_nVersion = version();
    if (m_nVersion == 0) {
        QStringList statements = SqlStatements(QString::fromUtf8(SiteSchemaText()));
        for (const char* statement : kLocalTables)
            statements << QString::fromLatin1(statement);
        for (const QString& statement : statements)
            if (!Run(db, statement, error))
                return fail();
        if (!Run(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(kSiteSchemaVersion), error))
            return fail();
    } else if (m_nVersion < kSiteSchemaVersion) {
        for (const CSchemaUpgrade& upgrade : kUpgrades)
            if (upgrade.nTo > m_nVersion && !Run(db, QString::fromUtf8(upgrade.statement), error))
                return fail();
        if (!Run(db, QStringLiteral("UPDATE schema_version SET version = %1").arg(kSiteSchemaVersion), error))
            return fail();
    }
    if (!Run(db, QStringLiteral("COMMIT"), error))
        return fail();
    m_nVersion = std::max(m_nVersion, kSiteSchemaVersion);
    return true;
}

bool CUnitStore::Open(std::string& error)
{
    if (m_bOpen)
        return true;
    std::string why;
    if (!OpenConnection(why) || !MakeTables(why)) {
        error = "unit store " + PathText(m_pathFile) + ": " + why;
        Database().close();
        return false;
    }
    m_bOpen = true;
    return true;
}

bool CUnitStore::Store(const CUnitRecord& unit, const char* origin, std::string& error)
{
    if (!Open(error))
        return false;
    if (m_nVersion != kSiteSchemaVersion) {
        error = "unit store " + PathText(m_pathFile) + ": made by a newer DORVA4_Test (schema version " +
                std::to_string(m_nVersion) + "); this one writes version " + std::to_string(kSiteSchemaVersion);
        return false;
    }
    if (unit.strId.empty()) {
        error = "unit store: the unit has no id";
        return false;
    }
    QSqlDatabase db = Database();
    std::string why;
    const auto fail = [&](const QSqlQuery* query) {
        if (query)
            why = Why(query->lastError());
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        error = "unit store " + PathText(m_pathFile) + ": " + why;
        return false;
    };
    // IMMEDIATE: the write lock is taken (or waited for) first, never upgraded later.
    if (!Run(db, QStringLiteral("BEGIN IMMEDIATE"), why)) {
        error = "unit store " + PathText(m_pathFile) + ": " + why;
        return false;
    }

    QSqlQuery units(db);
    units.prepare(QStringLiteral(
        "INSERT INTO units (id, start, \"end\", start_ms, station, operator, port, device, serial, revision, "
        "label_serial, version, sw_version, banner, outcome, error, origin, tool_version) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant& value : {QVariant(QString::fromStdString(unit.strId)), QVariant(IsoTimeText(unit.nStartWallMs)),
                                  QVariant(IsoTimeText(unit.nEndWallMs)), Ms(unit.nStartWallMs), Own(unit.strStation),
                                  Own(unit.strOperator), Own(unit.strPort), Own(unit.strDevice),
                                  Terminal(unit.terminal.strSerial), Terminal(unit.terminal.strRevision),
                                  Terminal(unit.strLabelSerial), Terminal(unit.terminal.strVersion),
                                  Terminal(unit.terminal.strSwVersion), Terminal(unit.terminal.strBanner),
                                  QVariant(QString::fromLatin1(UnitOutcomeName(unit.outcome))), Own(unit.strError),
                                  QVariant(QString::fromLatin1(origin)), Own(unit.strToolVersion)})
        units.addBindValue(value);
    if (!units.exec())
        return fail(&units);

    QSqlQuery steps(db);
    steps.prepare(QStringLiteral(
        "INSERT INTO steps (unit_id, seq, name, outcome, value, reply, reply_hex, expected, error, start, duration_ms) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    int seq = 0;
    for (const CUnitStep& step : unit.steps) {
        steps.addBindValue(QString::fromStdString(unit.strId));
        steps.addBindValue(++seq);
        steps.addBindValue(Own(step.strName));
        steps.addBindValue(QString::fromLatin1(UnitOutcomeName(step.outcome)));
        steps.addBindValue(Terminal(step.strValue));
        steps.addBindValue(Terminal(step.strReply));
        steps.addBindValue(QString::fromStdString(HexBytes(step.strReply)));
        steps.addBindValue(step.expected ? Own(*step.expected) : QVariant(QMetaType::fromType<QString>()));
        steps.addBindValue(Own(step.strError));
        steps.addBindValue(IsoTimeText(step.nStartWallMs));
        steps.addBindValue(Ms(step.nDurationMs));
        if (!steps.exec())
            return fail(&steps);
    }

    QSqlQuery outbox(db);
    outbox.prepare(QStringLiteral("INSERT INTO outbox (unit_id) VALUES (?)"));
    outbox.addBindValue(QString::fromStdString(unit.strId));
    if (!outbox.exec())
        return fail(&outbox);
    if (!Run(db, QStringLiteral("COMMIT"), why))
        return fail(nullptr);
    return true;
}
