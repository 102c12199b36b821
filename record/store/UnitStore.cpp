#include "UnitStore.h"

#include "IsoTime.h"
#include "PathText.h"
#include "SiteSchema.h"
#include "TerminalQText.h"
#include "TerminalText.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <string_view>
#include <system_error>

namespace {

// SQLite's result code for a database another connection holds locked (SQLITE_BUSY),
// as Qt's driver gives it in nativeErrorCode().
constexpr int kSqliteBusy = 5;

// Of the bench's store only: which units still go to the site database.
constexpr const char* kLocalTables[] = {
    "CREATE TABLE IF NOT EXISTS outbox (unit_id TEXT PRIMARY KEY)",
};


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

// A step's reason as the failing-steps figures group it: the terminal's words
// ("FAIL E07") without the spaces and zero bytes that pad its fields.
std::string Words(const std::string& text)
{
    static constexpr char kPadding[] = {' ', '\0', '\t', '\r', '\n'};
    // The length is passed because the array holds a zero byte, at which a plain C string would
    // end.
    const std::string_view padding(kPadding, sizeof kPadding);
    const std::size_t first = text.find_first_not_of(padding);
    if (first == std::string::npos)
        return {};
    // For a space, "FAIL E07" and two zero bytes, first is 1 and the last kept index is 8, so 8
    // characters remain, the inner space among them.
    return text.substr(first, text.find_last_not_of(padding) - first + 1);
}

// A text column's value: never NULL, an empty text where there is none.
QVariant Text(const QString& text)
{
    // Qt binds a null QString as SQL NULL, so an empty but non-null one takes its place.
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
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
    // Only the first 60 characters of the statement, with its whitespace collapsed, go into the
    // message.
    error = Why(query.lastError()) + " (" + sql.simplified().left(60).toStdString() + ")";
    return false;
}

}  // namespace

CUnitStore::CUnitStore(std::filesystem::path folder) : m_pathFile(std::move(folder) / kFileName)
{
    // A connection of its own, named for this object and its thread.
    static std::atomic<unsigned> count{0};
    // The counter separates two stores made on the same thread; with equal names, the second
    // addDatabase would replace the first one's connection.
    m_strConnection = QStringLiteral("dorva4-units-%1-%2")
                          .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()))
                          .arg(++count);
}

CUnitStore::~CUnitStore()
{
    // A store that was never opened has registered no connection.
    if (!QSqlDatabase::contains(m_strConnection))
        return;
    // The temporary handle is gone at the end of this statement. Qt wants no handle left when
    // removeDatabase runs, so copies obtained from Database() must be gone by then as well.
    QSqlDatabase::database(m_strConnection, false).close();
    QSqlDatabase::removeDatabase(m_strConnection);
}

QSqlDatabase CUnitStore::Database() const
{
    // The false keeps Qt from opening a closed connection as a side effect of the lookup.
    return QSqlDatabase::database(m_strConnection, false);
}

bool CUnitStore::OpenConnection(std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(m_pathFile.parent_path(), ec);
    // create_directories also returns false when the folder already exists, so the error code is
    // tested instead of the result.
    if (ec) {
        error = "cannot make " + PathText(m_pathFile.parent_path()) + ": " + ec.message();
        return false;
    }
    // Never through a link, nor into a FIFO or a device: SQLite would follow or block.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path file = m_pathFile;
        file += suffix;
        // symlink_status looks at the link itself, so even a link whose target is missing is
        // caught below; status would follow it.
        const std::filesystem::file_status status = std::filesystem::symlink_status(file, ec);
        if (!std::filesystem::exists(status))
            continue;
        if (status.type() != std::filesystem::file_type::regular) {
            error = PathText(file) + (std::filesystem::is_symlink(status) ? " is a link" : " is not a regular file") +
                    "; the tool's own files are never links, FIFOs or devices";
            return false;
        }
    }
    // After a failed Open the name is still registered, and a retry takes up that connection
    // again.
    QSqlDatabase db = QSqlDatabase::contains(m_strConnection)
                          ? QSqlDatabase::database(m_strConnection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_strConnection);
    if (!db.isValid()) {
        error = "Qt's SQLite driver (QSQLITE) is not installed";
        return false;
    }
    db.setDatabaseName(QString::fromStdString(PathText(m_pathFile)));
    // Short waits inside SQLite: BeginWrite waits in slices, asking whether to stop.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kLockSliceMs));
    // The file name and the connect options take effect at open, so both are set before it.
    if (!db.open()) {
        error = Why(db.lastError());
        return false;
    }
    // WAL: readers and one writer at a time, each waiting its turn; FULL: a stored unit
    // survives a power cut as the record files do (they are synced too).
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"})
        if (!RunWaiting(QString::fromLatin1(pragma), error)) {
            db.close();
            return false;
        }
    return true;
}

bool CUnitStore::BeginWrite(std::string& error)
{
    // IMMEDIATE takes the write lock at the start. A plain BEGIN would ask for it at the first
    // write, when part of the transaction's work may already be done.
    return RunWaiting(QStringLiteral("BEGIN IMMEDIATE"), error);
}

// Each exec blocks inside SQLite for up to kLockSliceMs, then the loop decides whether to try
// again. With 100 ms slices and a 2000 ms bound that is about 20 tries, with the stop function
// asked after each busy one.
bool CUnitStore::RunWaiting(const QString& sql, std::string& error)
{
    QSqlDatabase db = Database();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QSqlQuery query(db);
        if (query.exec(sql))
            return true;
        const bool bBusy = query.lastError().nativeErrorCode().toInt() == kSqliteBusy;
        error = Why(query.lastError());
        // An error other than a held lock would not pass by waiting, so it is returned at once.
        if (!bBusy)
            return false;
        if (m_fnStop && m_fnStop()) {
            error += " (the wait for the other programs was cut short)";
            return false;
        }
        // The flag stays set for the object's life: after one full wait, a later call that finds
        // the file busy gives up after a single slice, about 100 ms instead of 2000.
        if (m_bWaitedOut || waited.elapsed() >= kLockWaitMs) {
            m_bWaitedOut = true;
            error += " (another program held it for " + std::to_string(kLockWaitMs / 1000) + " s)";
            return false;
        }
    }
}

bool CUnitStore::MakeTables(std::string& error)
{
    QSqlDatabase db = Database();
    std::optional<CSchemaState> state = ReadSchemaState(db, error);
    if (!state)
        return false;
    m_state = *state;
    // This first read takes no write lock, so opening a finished file does not queue behind
    // writers. A newer version passes here too; Store turns it down through MayWrite.
    if (m_state.nVersion >= kSiteSchemaVersion)
        return true;
    // Made or upgraded by one program at a time: the others wait, then find it done.
    if (!BeginWrite(error))
        return false;
    // The rollback runs on a query of its own and leaves the reason already in error untouched.
    const auto fail = [&db]() {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    // Another program may have made or upgraded the tables between the first read and the lock, so
    // only this second read counts. If it finds them current, neither branch below runs and COMMIT
    // ends an empty transaction.
    state = ReadSchemaState(db, error);
    if (!state)
        return fail();
    if (state->nVersion == 0) {
        QStringList statements = SqlStatements(QString::fromUtf8(SiteSchemaText()));
        for (const char* statement : kLocalTables)
            statements << QString::fromLatin1(statement);
        for (const QString& statement : statements)
            if (!Run(db, statement, error))
                return fail();
    } else if (state->nVersion < kSiteSchemaVersion && !UpgradeSchema(db, state->nVersion, error)) {
        return fail();
    }
    if (!Run(db, QStringLiteral("COMMIT"), error))
        return fail();
    // A version still below the current one means this call did the work, so the new state is
    // filled in without a third read. Otherwise the state just read is kept, which may be a newer
    // program's.
    if (state->nVersion < kSiteSchemaVersion)
        state = CSchemaState{kSiteSchemaVersion, kSiteSchemaOldestWriter};
    m_state = *state;
    return true;
}

bool CUnitStore::Open(std::string& error)
{
    if (m_bOpen)
        return true;
    std::string why;
    // The connection comes first because it sets the journal mode, which SQLite cannot switch to
    // WAL inside a transaction such as the one MakeTables begins.
    if (!OpenConnection(why) || !MakeTables(why)) {
        error = "unit store " + PathText(m_pathFile) + ": " + why;
        Database().close();
        return false;
    }
    // Set only after both steps succeeded, so a failed call leaves the next one to run them again.
    m_bOpen = true;
    return true;
}

bool CUnitStore::Store(const CUnitRecord& unit, const char* origin, std::string& error)
{
    if (!Open(error))
        return false;
    // Must follow Open, which fills m_state.
    if (!MayWrite(m_state)) {
        error = "unit store " + PathText(m_pathFile) + ": made by a newer DORVA4_Test: " + WhyNotWritable(m_state);
        return false;
    }
    // InsertUnit skips an id that is already there, so a second unit with an empty id would vanish
    // without an error.
    if (unit.strId.empty()) {
        error = "unit store: the unit has no id";
        return false;
    }
    std::string why;
    if (!BeginWrite(why)) {
        error = "unit store " + PathText(m_pathFile) + ": " + why;
        return false;
    }
    QSqlDatabase db = Database();
    // The record's own origin wins: one marked "station" stays so when the caller passes kWindow.
    // COMMIT is part of the condition so that its failure is rolled back and reported as well.
    if (!InsertUnit(unit, unit.strOrigin.empty() ? origin : unit.strOrigin.c_str(), why) ||
        !Run(db, QStringLiteral("COMMIT"), why)) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        error = "unit store " + PathText(m_pathFile) + ": " + why;
        return false;
    }
    return true;
}

// Expects the caller to have begun the transaction and to commit or roll back: a failure at a
// later step leaves the earlier rows pending in it.
bool CUnitStore::InsertUnit(const CUnitRecord& unit, const char* origin, std::string& error)
{
    QSqlDatabase db = Database();
    const QString id = QString::fromStdString(unit.strId);
    QSqlQuery units(db);
    units.prepare(QStringLiteral(
        "INSERT INTO units (id, start, \"end\", start_ms, station, operator, port, device, serial, revision, "
        "label_serial, version, sw_version, banner, outcome, error, origin, tool_version, serial_hex, unit_key, plan) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING"));
    // Values are bound by position, so this list must keep the order of the 21 columns above; two
    // swapped texts would be stored without an error.
    for (const QVariant& value : {QVariant(id), QVariant(IsoTimeText(unit.nStartWallMs)),
                                  QVariant(IsoTimeText(unit.nEndWallMs)), Ms(unit.nStartWallMs), Own(unit.strStation),
                                  Own(unit.strOperator), Own(unit.strPort), Own(unit.strDevice),
                                  Terminal(unit.terminal.strSerial), Terminal(unit.terminal.strRevision),
                                  Terminal(unit.strLabelSerial), Terminal(unit.terminal.strVersion),
                                  Terminal(unit.terminal.strSwVersion), Terminal(unit.terminal.strBanner),
                                  QVariant(QString::fromLatin1(UnitOutcomeName(unit.outcome))), Own(unit.strError),
                                  QVariant(QString::fromLatin1(origin)), Own(unit.strToolVersion),
                                  Text(QString::fromStdString(HexBytes(unit.terminal.strSerial))),
                                  Text(UnitKey(unit.terminal.strSerial, unit.strLabelSerial, unit.strId)),
                                  Text(Own(unit.strPlan).toString())})
        units.addBindValue(value);
    if (!units.exec()) {
        error = Why(units.lastError());
        return false;
    }
    // Returning here also skips the steps and the outbox, so a unit already uploaded is not queued
    // again.
    if (units.numRowsAffected() == 0)
        return true;   // stored already (from its record, by another program): once is enough

    QSqlQuery steps(db);
    steps.prepare(QStringLiteral(
        "INSERT INTO steps (unit_id, seq, name, outcome, value, reply, reply_hex, expected, error, start, duration_ms) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Numbered from 1 in the order of the record; the history query sorts a unit's steps by it.
    int seq = 0;
    for (const CUnitStep& step : unit.steps) {
        steps.addBindValue(id);
        steps.addBindValue(++seq);
        steps.addBindValue(Own(step.strName));
        steps.addBindValue(QString::fromLatin1(UnitOutcomeName(step.outcome)));
        steps.addBindValue(Terminal(step.strValue));
        steps.addBindValue(Terminal(step.strReply));
        steps.addBindValue(QString::fromStdString(HexBytes(step.strReply)));
        // A step without an expected value gets SQL NULL, which keeps it apart from one that
        // expects an empty text.
        steps.addBindValue(step.expected ? Own(*step.expected) : QVariant(QMetaType::fromType<QString>()));
        steps.addBindValue(Own(Words(step.strError)));
        steps.addBindValue(IsoTimeText(step.nStartWallMs));
        steps.addBindValue(Ms(step.nDurationMs));
        if (!steps.exec()) {
            error = Why(steps.lastError());
            return false;
        }
    }

    // In the same transaction as the unit, so no newly stored unit can miss its upload entry.
    QSqlQuery outbox(db);
    outbox.prepare(QStringLiteral("INSERT INTO outbox (unit_id) VALUES (?)"));
    outbox.addBindValue(id);
    if (!outbox.exec()) {
        error = Why(outbox.lastError());
        return false;
    }
    return true;
}

bool CUnitStore::Known(const std::vector<std::string>& ids, std::vector<bool>& known, std::string& error)
{
    // Sized before anything can fail, so known matches ids index for index. With only b stored, a,
    // b, c gives false, true, false; after a failed query the entries not reached stay false.
    known.assign(ids.size(), false);
    if (!Open(error))
        return false;
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT 1 FROM units WHERE id = ?"));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        query.addBindValue(QString::fromStdString(ids[i]));
        if (!query.exec()) {
            error = "unit store " + PathText(m_pathFile) + ": " + Why(query.lastError());
            return false;
        }
        known[i] = query.next();
        // Ends the SELECT, so the prepared statement holds no read open and can be bound to the
        // next id.
        query.finish();
    }
    return true;
}
