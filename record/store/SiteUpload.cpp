/*
 * Sends the units listed in the local store's outbox to the site's PostgreSQL database and removes
 * them from the outbox once the site has committed them. Run drives a pass: it takes the
 * bench-wide lock, opens the local store, then the site with its tables checked, and sends batches
 * until nothing is left but units refused in this pass. A failed batch on a live connection is
 * retried unit by unit. Delivery may repeat after a failure, which the inserts tolerate because
 * they skip rows whose key exists. Local and site statements live together in CQueries but belong
 * to different connections, so they are released separately.
 */
#include "SiteUpload.h"

#include "OwnFile.h"
#include "PathText.h"
#include "SchemaVersion.h"
#include "SiteSchema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <set>
#include <vector>

namespace {

// The columns both stores share (package/site-schema.sql), in one order.
const QStringList kUnitColumns = {
    QStringLiteral("id"),       QStringLiteral("start"),        QStringLiteral("\"end\""),
    QStringLiteral("start_ms"), QStringLiteral("station"),      QStringLiteral("operator"),
    QStringLiteral("port"),     QStringLiteral("device"),       QStringLiteral("serial"),
    QStringLiteral("revision"), QStringLiteral("label_serial"), QStringLiteral("version"),
    QStringLiteral("sw_version"), QStringLiteral("banner"),     QStringLiteral("outcome"),
    QStringLiteral("error"),    QStringLiteral("origin"),       QStringLiteral("tool_version"),
    QStringLiteral("serial_hex"), QStringLiteral("unit_key"),   QStringLiteral("plan")};
// The order here is the order in which ReadBatch reads values and InsertRows binds them; both take
// it from these lists, so a column added here must exist in both databases.
const QStringList kStepColumns = {
    QStringLiteral("unit_id"), QStringLiteral("seq"),   QStringLiteral("name"),
    QStringLiteral("outcome"), QStringLiteral("value"), QStringLiteral("reply"),
    QStringLiteral("reply_hex"), QStringLiteral("expected"), QStringLiteral("error"),
    QStringLiteral("start"),   QStringLiteral("duration_ms")};
// Units per site transaction: each is still inserted on its own terms (on its UUID);
// the batch only saves the commits' round trips.
constexpr int kBatch = 100;
// Rows in one INSERT (PostgreSQL takes at most 65535 parameters a statement).
constexpr int kRowsPerInsert = 500;
// The advisory lock that lets one bench at a time make or upgrade the tables ("DORVA4").
constexpr long long kSchemaLockKey = 0x444F52564134;

// Qt's connection names are shared by the whole process, and adding a name again replaces the
// earlier connection. The atomic counter keeps names distinct across objects and threads, as in
// "dorva4-local-1" and "dorva4-site-2".
QString NextConnectionName(const char* what)
{
    static std::atomic<int> next{0};
    return QStringLiteral("dorva4-%1-%2").arg(QLatin1String(what)).arg(++next);
}

// Placeholders for one row: Marks(3) gives "(?,?,?)".
QString Marks(int n)
{
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return u'(' + marks.join(u',') + u')';
}

// PostgreSQL's text cannot hold a zero character, which a terminal's reply may (the
// padding of its fields); on the site it reads as U+2400 SYMBOL FOR NULL. The reply's
// exact bytes are in reply_hex on both databases.
QVariant ForSite(const QVariant& value)
{
    // Numbers pass as they are, and so does NULL, which toString would turn into an empty string.
    if (value.typeId() != QMetaType::QString || value.isNull())
        return value;
    QString text = value.toString();
    if (!text.contains(QChar(0)))
        return value;
    text.replace(QChar(0), QChar(0x2400));
    return text;
}

// Prefers the database's own message and falls back to Qt's combined text when the driver gave
// none.
std::string Text(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    return text.toStdString();
}

// On failure the connection is removed again, so the caller has to remove the name only after a
// true result.
bool OpenLocalStore(const std::filesystem::path& path, const QString& name, std::string& error)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        error = "Qt's SQLite driver (QSQLITE) is not installed";
        return false;
    }
    bool bOpen = false;
    {
        // The handle lives in an inner block because removeDatabase must not run while a
        // QSqlDatabase copy or a query still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(PathText(path)));
        // Other programs of the bench write the same file.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        bOpen = db.open();
        if (!bOpen)
            error = "the local store " + PathText(path) + " cannot be opened: " + Text(db.lastError());
    }
    if (!bOpen)
        QSqlDatabase::removeDatabase(name);
    return bOpen;
}

}  // namespace

// Used inside messages, so where no file is installed it returns a phrase that still reads well
// there.
std::string SiteSchemaPath()
{
    const QString installed = SiteSchemaInstalledPath();
    return installed.isEmpty() ? std::string("the site-schema.sql that comes with the program") : installed.toStdString();
}

// The three single queries run on the local store and last as long as its connection. The two maps
// hold statements of the site connection and must be emptied before that closes.
struct CSiteUpload::CQueries {
    QSqlQuery readUnit, readSteps, dropPending;
    // Inserts of n rows, by n: prepared once on the server, used again and again.
    std::map<int, QSqlQuery> insertUnits, insertSteps;
};

// Only names are reserved here; both connections are opened when a pass first needs them.
CSiteUpload::CSiteUpload(std::filesystem::path localStore, CSiteSetting site)
    : m_localStore(std::move(localStore)), m_site(std::move(site)),
      m_strLocalName(NextConnectionName("local")), m_strSiteName(NextConnectionName("site"))
{
}

// Queries go before their connections, since Qt expects no query to be left when a connection is
// removed.
CSiteUpload::~CSiteUpload()
{
    m_pQueries.reset();
    CloseSiteConnection();
    if (m_bLocalOpen)
        QSqlDatabase::removeDatabase(m_strLocalName);
}

// Leaves the local queries alone, so a later pass can open the site again and go on with the local
// store as it is. Does nothing harmful when the site was never open: the maps are empty and the
// flag is false.
void CSiteUpload::CloseSiteConnection()
{
    if (m_pQueries) {
        m_pQueries->insertUnits.clear();
        m_pQueries->insertSteps.clear();
    }
    if (m_bSiteOpen)
        CloseSite(m_strSiteName);
    m_bSiteOpen = false;
}

bool CSiteUpload::OpenLocal(std::string& error)
{
    if (m_bLocalOpen)
        return true;
    if (!OpenLocalStore(m_localStore, m_strLocalName, error))
        return false;
    m_bLocalOpen = true;
    const QSqlDatabase local = QSqlDatabase::database(m_strLocalName, false);
    // The outbox's deletions need not reach the disk at once: one lost to a power cut
    // only sends its unit again, which the server keeps once.
    QSqlQuery(local).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    m_pQueries = std::make_unique<CQueries>();
    m_pQueries->readUnit = QSqlQuery(local);
    m_pQueries->readSteps = QSqlQuery(local);
    m_pQueries->dropPending = QSqlQuery(local);
    // Rows are read once from first to last, so Qt need not cache them for going back.
    m_pQueries->readUnit.setForwardOnly(true);
    m_pQueries->readSteps.setForwardOnly(true);
    if (!m_pQueries->readUnit.prepare(QStringLiteral("SELECT %1 FROM units WHERE id = ?").arg(kUnitColumns.join(u','))) ||
        !m_pQueries->readSteps.prepare(
            QStringLiteral("SELECT %1 FROM steps WHERE unit_id = ? ORDER BY seq").arg(kStepColumns.join(u','))) ||
        !m_pQueries->dropPending.prepare(QStringLiteral("DELETE FROM outbox WHERE unit_id = ?"))) {
        error = "the local store " + PathText(m_localStore) + " cannot be read: " + Text(m_pQueries->readUnit.lastError());
        return false;
    }
    return true;
}

// The tables are checked once for each connection. If the check fails, the connection is closed
// again, so the next attempt connects and checks anew; m_bSchemaRefused remembers that the server
// itself was reached.
bool CSiteUpload::OpenSiteChecked(std::string& error)
{
    if (m_bSiteOpen)
        return true;
    if (!OpenSite(m_site, m_strSiteName, error))
        return false;
    m_bSiteOpen = true;
    m_bSchemaRefused = false;
    if (!EnsureSchema(error)) {
        m_bSchemaRefused = true;
        CloseSiteConnection();
        return false;
    }
    return true;
}

bool CSiteUpload::EnsureSchema(std::string& error)
{
    QSqlDatabase site = QSqlDatabase::database(m_strSiteName, false);
    // Builds the whole message with the password removed and returns false, so that each failing
    // path can be a single return.
    const auto said = [this, &error](const std::string& text) {
        error = RedactSite(m_site, "the site database " + m_site.strName + text);
        return false;
    };
    std::string why;
    std::optional<CSchemaState> state = ReadSchemaState(site, why);
    if (!state)
        return said(" did not answer: " + why);
    // The usual case ends here without a transaction or a lock. Version 3 passes at once; a later
    // version passes only if its oldest writer is 3 or lower.
    if (state->nVersion >= kSiteSchemaVersion)
        return MayWrite(*state) || said(": " + WhyNotWritable(*state) + "; the units stay pending");
    // Made or upgraded by one bench at a time (others wait on the lock, then find it
    // done), all or nothing.
    if (!site.transaction())
        return said(" cannot start a transaction: " + Text(site.lastError()));
    // The lock belongs to the transaction, so commit or rollback releases it and no path has to
    // unlock it.
    QSqlQuery query(site);
    bool bOk = query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey));
    // The state is read again under the lock, because another bench may have made the tables while
    // this one waited. If so, neither branch below applies and an empty transaction is committed.
    if (bOk)
        state = ReadSchemaState(site, why), bOk = state.has_value();
    else
        why = Text(query.lastError());
    const int from = bOk ? state->nVersion : 0;
    if (bOk && from == 0) {
        // PostgreSQL can roll back the creation of tables, so a script that fails halfway leaves
        // none of them behind.
        for (const QString& statement : SqlStatements(QString::fromUtf8(SiteSchemaText())))
            if (!query.exec(statement)) {
                why = Text(query.lastError()), bOk = false;
                break;
            }
    } else if (bOk && from < kSiteSchemaVersion) {
        bOk = UpgradeSchema(site, from, why);
    }
    if (bOk && site.commit())
        return true;
    if (bOk)
        why = Text(site.lastError());
    site.rollback();
    if (from == 0)
        return said(" has no tables for the units, and this user cannot create them (" + why + "); create them with " +
                    SiteSchemaPath() + " (psql -f " + SiteSchemaPath() + ")");
    return said(" has tables of schema version " + std::to_string(from) + ", older than this program's " +
                std::to_string(kSiteSchemaVersion) + ", and this user cannot upgrade them (" + why +
                "); the units stay pending until a user who may alter the tables runs DORVA4_Test --upload once");
}

// Describes the target of one InsertRows call. It holds references, so it must not outlive the
// cache and the column list it was made from.
struct CSiteUpload::CInsert {
    std::map<int, QSqlQuery>& cache;
    const char* table;
    const QStringList& columns;
    const char* key;
};

// Appends the values of all rows to two flat lists, one row after another: two units give 42
// values in `units`, 21 for each. Steps follow in the order of their units. Returns false with the
// local store's error.
bool CSiteUpload::ReadBatch(const std::vector<QString>& ids, std::vector<QVariant>& units,
                            std::vector<QVariant>& steps, QSqlError& sqlError)
{
    CQueries& q = *m_pQueries;
    for (const QString& id : ids) {
        q.readUnit.addBindValue(id);
        if (!q.readUnit.exec())
            return sqlError = q.readUnit.lastError(), false;
        const bool bFound = q.readUnit.next();
        if (bFound)
            for (int i = 0; i < int(kUnitColumns.size()); ++i)
                units.push_back(ForSite(q.readUnit.value(i)));
        // Resets the prepared statement for the next id and ends its read of the local store; the
        // prepared text stays usable.
        q.readUnit.finish();
        if (!bFound)
            continue;   // no such unit: nothing to send, and its outbox row goes below
        q.readSteps.addBindValue(id);
        if (!q.readSteps.exec())
            return sqlError = q.readSteps.lastError(), false;
        while (q.readSteps.next())
            for (int i = 0; i < int(kStepColumns.size()); ++i)
                steps.push_back(ForSite(q.readSteps.value(i)));
        q.readSteps.finish();
    }
    return true;
}

// Many rows to a statement: each row still goes in on its own key (ON CONFLICT DO
// NOTHING), so a unit the server has already is left as it is.
bool CSiteUpload::InsertRows(const CInsert& insert, const std::vector<QVariant>& values,
                             const std::vector<QString>& ids, std::string& error, int* rowsTaken)
{
    QSqlDatabase site = QSqlDatabase::database(m_strSiteName, false);
    const int width = int(insert.columns.size());
    // The row count follows from the flat list. An empty list means no rows, no statement and
    // success, as when a unit has no steps.
    const int rows = int(values.size()) / width;
    for (int first = 0; first < rows; first += kRowsPerInsert) {
        // 1200 step rows go out as 500, 500 and 200. A full statement of unit rows would carry 500
        // times 21, or 10500, parameters, well within the limit.
        const int n = std::min(kRowsPerInsert, rows - first);
        // The text of the statement depends on the number of rows, so the cache is keyed by it.
        // Equal batches find their statement already prepared.
        auto [it, bNew] = insert.cache.try_emplace(n, site);
        QSqlQuery& query = it->second;
        if (bNew) {
            QStringList marks;
            for (int i = 0; i < n; ++i)
                marks << Marks(width);
            if (!query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES %3 ON CONFLICT (%4) DO NOTHING")
                                   .arg(QLatin1String(insert.table), insert.columns.join(u','), marks.join(u','),
                                        QLatin1String(insert.key)))) {
                error = RedactSite(m_site, "the site database " + m_site.strName + " refused the " + insert.table +
                                               "' insert: " + Text(query.lastError()));
                // A statement that failed to prepare must leave the cache, or the next call would
                // take it for a ready one. The error is read before this, as `query` refers to the
                // erased entry.
                insert.cache.erase(it);
                return false;
            }
        }
        // Binds in the row and column order of the placeholders, starting at the first row of this
        // portion.
        for (int i = first * width; i < (first + n) * width; ++i)
            query.addBindValue(values[std::size_t(i)]);
        if (!query.exec()) {
            error = RedactSite(m_site, "the site database " + m_site.strName + " refused " +
                                           (ids.size() == 1 ? "unit " + ids.front().toStdString()
                                                            : std::to_string(ids.size()) + " units") +
                                           ": " + Text(query.lastError()));
            return false;
        }
        // Rows skipped by the conflict clause are not counted, so this adds only units that are
        // new to the site.
        if (rowsTaken)
            *rowsTaken += query.numRowsAffected();
    }
    return true;
}

// Returns the number of ids even when the deletion fails, because the site has committed them by
// now. The failure shows only in `error`, which callers must check apart from the count.
int CSiteUpload::DropPending(const std::vector<QString>& ids, std::string& error)
{
    QSqlDatabase local = QSqlDatabase::database(m_strLocalName, false);
    // One transaction for the whole batch: either all its outbox rows go or all stay.
    if (!local.transaction())
        return error = "the local store cannot be written: " + Text(local.lastError()), int(ids.size());
    for (const QString& id : ids) {
        m_pQueries->dropPending.addBindValue(id);
        if (!m_pQueries->dropPending.exec()) {
            error = "the local store cannot be written: " + Text(m_pQueries->dropPending.lastError());
            local.rollback();
            return int(ids.size());
        }
    }
    if (!local.commit()) {
        error = "the local store cannot be written: " + Text(local.lastError());
        local.rollback();
    }
    return int(ids.size());
}

// Returns the number of ids handled, or -1 if the site took nothing. `taken` counts the units that
// were new there: of 100 units with 3 already on the site, the result is 100 and `taken` is 97. A
// result of 0 or more with an error set means that the site has the units but the outbox still
// lists them.
int CSiteUpload::SendBatch(const std::vector<QString>& ids, std::string& error, int& taken)
{
    taken = 0;
    int newUnits = 0;
    QSqlDatabase site = QSqlDatabase::database(m_strSiteName, false);
    CQueries& q = *m_pQueries;
    const auto fail = [&](const std::string& what, const QSqlError& sqlError) {
        error = RedactSite(m_site, what + Text(sqlError));
        site.rollback();
        return -1;
    };
    // The batch's rows, read from the local store first.
    std::vector<QVariant> units, steps;
    // Reading comes before the site's transaction begins, so that transaction does not stay open
    // while the local store is read.
    if (QSqlError sqlError; !ReadBatch(ids, units, steps, sqlError))
        return fail("the local store cannot be read: ", sqlError);
    if (!site.transaction())
        return fail("the site database " + m_site.strName + " cannot start a transaction: ", site.lastError());
    if (!InsertRows({q.insertUnits, "units", kUnitColumns, "id"}, units, ids, error, &newUnits) ||
        !InsertRows({q.insertSteps, "steps", kStepColumns, "unit_id, seq"}, steps, ids, error, nullptr)) {
        site.rollback();
        return -1;
    }
    if (!site.commit())
        return fail("the site database " + m_site.strName + " did not commit: ", site.lastError());
    // Set only after the commit, so a batch that was rolled back reports none taken.
    taken = newUnits;
    // Committed: only now do the units leave the outbox. (Lost here, they are sent
    // again, and the server keeps its one copy.)
    return DropPending(ids, error);
}

// The caller owns the lock object and has to keep it for the whole pass. On failure the count
// still gets the number of pending units, which Pending finds through a connection of its own.
bool CSiteUpload::HoldPassLock(COwnFile& lock, CUploadCount& count) const
{
    // One pass at a time on a bench (the window, station runs, --upload): two would
    // both send the same units and both count them.
    std::filesystem::path lockPath = m_localStore;
    // Appends to the file name without a separator: "units.db" gives "units.db-upload.lock" beside
    // it.
    lockPath += "-upload.lock";
    // A lock the system holds for the program: a pass killed at any point leaves
    // none behind (a lock file that only says who holds it can outlive its holder).
    if (!lock.Open(lockPath, count.strError)) {
        count.strError = "the upload's lock file " + PathText(lockPath) + " cannot be opened: " + count.strError;
        count.nLeft = Pending(m_localStore);
        return false;
    }
    std::string why;
    // Waits up to m_nLockWaitMs. A lock held by someone else and a lock that failed get different
    // messages, since the first only means that another pass is at work.
    if (const COwnFile::ELock held = lock.Hold(std::chrono::milliseconds(m_nLockWaitMs), why);
        held != COwnFile::ELock::Taken) {
        count.strError = held == COwnFile::ELock::Held
                             ? "another program of this bench is uploading its units"
                             : "the upload's lock file " + PathText(lockPath) + " cannot be locked: " + why;
        count.nLeft = Pending(m_localStore);
        return false;
    }
    return true;
}

// Oldest units first. The left join keeps outbox rows whose unit is gone, so they too pass through
// a batch and are removed.
std::vector<QString> CSiteUpload::PendingIds() const
{
    std::vector<QString> ids;
    QSqlQuery query(QSqlDatabase::database(m_strLocalName, false));
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("SELECT o.unit_id FROM outbox o LEFT JOIN units u ON u.id = o.unit_id "
                                  "ORDER BY u.start_ms, o.unit_id")))
        while (query.next())
            ids.push_back(query.value(0).toString());
    return ids;
}

// Tells a lost connection from data the server refused. It has to follow the rollback, because
// PostgreSQL rejects every statement in a transaction that has failed.
bool CSiteUpload::SiteAlive() const
{
    QSqlQuery query(QSqlDatabase::database(m_strSiteName, false));
    return query.exec(QStringLiteral("SELECT 1"));
}

// Returns false only when the pass must stop: the site no longer answers, or the outbox cannot be
// cleared. A refused unit is noted in `refused` and the next one is tried, so one bad unit does
// not hold back the others of its batch.
bool CSiteUpload::SendOneByOne(const std::vector<QString>& batch, CUploadCount& count, std::set<QString>& refused)
{
    for (const QString& id : batch) {
        std::string oneError;
        int taken = 0;
        if (const int sent = SendBatch({id}, oneError, taken); sent >= 0) {
            count.nSent += sent;
            count.nTaken += taken;
            if (!oneError.empty()) {
                count.strError = oneError;
                return false;
            }
        } else {
            count.strError = oneError;
            if (!SiteAlive())
                return false;
            refused.insert(id);
            count.bRefused = true;
        }
    }
    return true;
}

bool CSiteUpload::SendAll(const std::vector<QString>& ids, CUploadCount& count, std::set<QString>& refused,
                          const std::function<bool(const CUploadCount&)>& stop)
{
    // 250 ids make batches of 100, 100 and 50. `stop` is asked before each batch, so a batch
    // already begun is finished first.
    for (std::size_t at = 0; at < ids.size(); at += kBatch) {
        if (stop && stop(count))
            return false;
        const std::vector<QString> batch(ids.begin() + at, ids.begin() + std::min(ids.size(), at + kBatch));
        std::string error;
        int taken = 0;
        if (const int sent = SendBatch(batch, error, taken); sent >= 0) {
            count.nSent += sent;
            count.nTaken += taken;
            if (!error.empty()) {   // sent, but still in the outbox: the next pass sends them again
                count.strError = error;
                return false;
            }
            continue;
        }
        if (!SiteAlive()) {
            count.strError = error;
            return false;
        }
        // One unit spoilt the batch: each on its own, and the one refused stays pending.
        if (!SendOneByOne(batch, count, refused))
            return false;
    }
    return true;
}

// Each round sends what the outbox lists minus the units refused so far, then reads the list
// again. Sent units leave the outbox and refused ones are filtered out, so the loop ends once no
// other units arrive.
CUploadCount CSiteUpload::Run(const std::function<bool(const CUploadCount&)>& stop)
{
    CUploadCount count;
    std::error_code ec;
    // Without a store nothing can be pending, and opening it would create an empty database file.
    if (!std::filesystem::exists(m_localStore, ec)) {
        count.nLeft = 0;
        return count;
    }
    COwnFile lock;
    if (!HoldPassLock(lock, count))
        return count;
    if (!OpenLocal(count.strError))
        return count;
    std::set<QString> refused;   // this pass: refused on their own, tried again next time
    for (std::vector<QString> ids = PendingIds();;) {
        std::erase_if(ids, [&refused](const QString& id) { return refused.count(id) != 0; });
        if (ids.empty())
            break;
        if (!OpenSiteChecked(count.strError)) {
            // After a failed table check the connection is closed again, so the schema flag is
            // what reports that the server was reached.
            count.bRefused = m_bSiteOpen || m_bSchemaRefused;
            break;
        }
        if (!SendAll(ids, count, refused, stop)) {
            // Dropping the connection makes a later pass start with a fresh one and check the
            // tables again.
            CloseSiteConnection();
            break;
        }
        ids = PendingIds();   // units stored meanwhile go in the same pass
    }
    count.nLeft = Pending(m_localStore);
    // An error that left nothing pending no longer matters to the caller. A count of -1, meaning
    // unknown, keeps the message.
    if (count.nLeft == 0)
        count.strError.clear();
    return count;
}

// Returns 0 when there is no store and -1 when the outbox cannot be counted. It uses a separate
// short-lived connection, so it needs no upload object and works before or after a pass has opened
// its own.
int CSiteUpload::Pending(const std::filesystem::path& localStore)
{
    std::error_code ec;
    if (!std::filesystem::exists(localStore, ec))
        return 0;
    const QString name = NextConnectionName("pending");
    int pending = -1;
    std::string error;
    if (OpenLocalStore(localStore, name, error)) {
        {
            // The query ends with this inner block, before its connection is removed below.
            QSqlQuery query(QSqlDatabase::database(name, false));
            if (query.exec(QStringLiteral("SELECT count(*) FROM outbox")) && query.next())
                pending = query.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(name);
    }
    return pending;
}
