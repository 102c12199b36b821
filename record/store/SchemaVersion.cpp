/*
 * Reads which schema version a database holds, decides whether this program may write it, and
 * brings older tables up to date. A caller reads the state first, asks MayWrite, and passes the
 * version it found to UpgradeSchema, which runs inside the caller's transaction. The same code
 * serves SQLite and PostgreSQL; only the test for the version table differs. UnitKey gives the
 * identity that the upgrade fills in for old rows.
 */
#include "SchemaVersion.h"

#include "SiteSchema.h"
#include "TerminalText.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <vector>

namespace {

// The columns each version added, in order; `nTo` is the version that added them.
struct CAddedColumn {
    int nTo;
    const char* table;
    const char* column;
    const char* definition;
};
// Rows already in the table need a value for a NOT NULL column, hence the defaults. The empty
// unit_key also marks the rows that FillUnitKeys still has to fill.
constexpr CAddedColumn kAddedColumns[] = {
    {2, "schema_version", "oldest_writer", "INTEGER NOT NULL DEFAULT 1"},
    {2, "units", "serial_hex", "TEXT NOT NULL DEFAULT ''"},
    {2, "units", "unit_key", "TEXT NOT NULL DEFAULT ''"},
    {2, "units", "plan", "TEXT NOT NULL DEFAULT ''"},
};

// Adds the first 60 characters of the statement to the database's message, so that a failed
// upgrade shows which step it was.
bool Exec(QSqlQuery& query, const QString& sql, std::string& error)
{
    if (query.exec(sql))
        return true;
    error = query.lastError().text().toStdString() + " (" + sql.simplified().left(60).toStdString() + ")";
    return false;
}

// Units stored before version 2 have only their serial number's text: its UTF-8 bytes
// stand for the terminal's (the same wherever the terminal's text was UTF-8 or ASCII).
bool FillUnitKeys(QSqlDatabase& db, std::string& error)
{
    QSqlQuery read(db);
    // One list for each selected column: ids, serials, labels. The rows are all read before the
    // first update, so no open read runs over the table while it changes.
    std::vector<std::string> rows[3];
    if (!Exec(read, QStringLiteral("SELECT id, serial, label_serial FROM units WHERE unit_key = ''"), error))
        return false;
    while (read.next())
        for (int i = 0; i < 3; ++i)
            rows[i].push_back(read.value(i).toString().toStdString());
    read.finish();
    QSqlQuery write(db);
    write.prepare(QStringLiteral("UPDATE units SET serial_hex = ?, unit_key = ? WHERE id = ?"));
    for (std::size_t i = 0; i < rows[0].size(); ++i) {
        // Bound in the order of the placeholders: serial_hex, unit_key, id. A unit with only a
        // label gets an empty serial_hex but a key made from the label.
        write.addBindValue(QString::fromStdString(HexBytes(rows[1][i])));
        write.addBindValue(UnitKey(rows[1][i], rows[2][i], rows[0][i]));
        write.addBindValue(QString::fromStdString(rows[0][i]));
        if (!write.exec()) {
            error = write.lastError().text().toStdString();
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<CSchemaState> ReadSchemaState(const QSqlDatabase& db, std::string& error)
{
    CSchemaState state;
    QSqlQuery query(db);
    // Asked without an error when it is missing: an error would end a PostgreSQL
    // transaction. On PostgreSQL as the search path finds it.
    const QString exists = db.driverName() == QStringLiteral("QPSQL")
                               ? QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL")
                               : QStringLiteral("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type = 'table' AND "
                                                "name = 'schema_version'");
    if (!query.exec(exists) || !query.next()) {
        error = query.lastError().text().toStdString();
        return std::nullopt;
    }
    // Without the table the defaults stand: version 0, which callers take as tables still to be
    // made.
    if (!query.value(0).toBool())
        return state;
    query.finish();
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next()) {
        error = query.lastError().text().toStdString();
        return std::nullopt;
    }
    // MAX over an empty table is NULL, which toInt reads as 0, the same as no table.
    state.nVersion = query.value(0).toInt();
    query.finish();
    // Version 1 had no oldest_writer: any program wrote it.
    if (state.nVersion >= 2 && query.exec(QStringLiteral("SELECT MAX(oldest_writer) FROM schema_version")) && query.next())
        state.nOldestWriter = query.value(0).toInt();
    return state;
}

bool MayWrite(const CSchemaState& state)
{
    // A newer version alone is no obstacle. With this program at 3, tables of version 5 whose
    // oldest writer is 3 may be written; with an oldest writer of 4 they may not.
    return state.nVersion <= kSiteSchemaVersion || state.nOldestWriter <= kSiteSchemaVersion;
}

std::string WhyNotWritable(const CSchemaState& state)
{
    return "its tables are of schema version " + std::to_string(state.nVersion) + ", which only programs of version " +
           std::to_string(state.nOldestWriter) + " and later may write; this DORVA4_Test writes version " +
           std::to_string(kSiteSchemaVersion) + " (update it)";
}

bool UpgradeSchema(QSqlDatabase& db, int from, std::string& error)
{
    QSqlQuery query(db);
    // Columns come first, because the indexes and the key filling below may name them. From
    // version 1 all four are added; from version 2 none is.
    for (const CAddedColumn& added : kAddedColumns)
        if (added.nTo > from &&
            !Exec(query, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                             .arg(QLatin1String(added.table), QLatin1String(added.column), QLatin1String(added.definition)),
                  error))
            return false;
    // The indexes the newer tables have (every statement makes only what is missing).
    for (const QString& statement : SqlStatements(QString::fromUtf8(SiteSchemaText())))
        if (statement.startsWith(QStringLiteral("CREATE INDEX")) && !Exec(query, statement, error))
            return false;
    if (from < 2 && !FillUnitKeys(db, error))
        return false;
    // Set last, so the new version is recorded only after each earlier step has succeeded.
    return Exec(query, QStringLiteral("UPDATE schema_version SET version = %1, oldest_writer = %2")
                           .arg(kSiteSchemaVersion)
                           .arg(kSiteSchemaOldestWriter),
                error);
}

// The order of preference matters: attempts with the same serial number share a key whatever their
// labels say, and the label counts only when the serial is empty.
QString UnitKey(const std::string& serial, const std::string& label, const std::string& id)
{
    if (!serial.empty())
        return QString::fromStdString(HexBytes(serial));
    if (!label.empty())
        return QString::fromStdString(HexBytes(label));
    return QString::fromStdString(id);
}
