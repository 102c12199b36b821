// Figures of the overview's reads (bench/overview): the 30 days' panels over many
// stored units, on the bench's store and on a PostgreSQL server of this machine.
// Figures, not tests.
//   bench_overview FOLDER [UNITS [store]]
// With "store" it only fills the bench's store in FOLDER (units.sqlite) and exits: the
// store the window's figure with the overview open reads (bench/overview.py).
#include "IsoTime.h"
#include "PostgresServer.h"
#include "SiteDatabase.h"
#include "SiteSchema.h"
#include "UnitId.h"
#include "UnitStore.h"
#include "UnitSteps.h"
#include "YieldRead.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bench data of the program's own (no quotes in it): one unit row's and its steps' values.
struct CRows {
    std::vector<QStringList> units, steps;
};

// `total` attempts over the last 30 days on four benches, one in ten a retest, one in
// eight failing its card read with the terminal's words, sixteen steps each.
CRows MakeRows(int total)
{
    CRows rows;
    const long long now = QDateTime::currentMSecsSinceEpoch();
    const long long span = 30LL * 24 * 3600 * 1000;
    for (int i = 0; i < total; ++i) {
        const long long start = now - span + span * i / total;
        const QString id = QString::fromStdString(NewUnitId());
        const QString iso = IsoTimeText(start), end = IsoTimeText(start + 20000 + (i % 50) * 1000);
        const int serial = i % 10 == 9 ? i - 9 : i;
        const QString key = QStringLiteral("53 4E %1").arg(serial, 8, 16, QChar(u'0'));
        const bool fail = i % 8 == 3;
        rows.units.push_back({id, iso, end, QString::number(start), QStringLiteral("bench-%1").arg(i % 4 + 1),
                              QStringLiteral("op%1").arg(i % 6), QStringLiteral("SN%1").arg(serial),
                              fail ? QStringLiteral("FAIL") : QStringLiteral("PASS"), key,
                              i % 3 ? QStringLiteral("EOL") : QStringLiteral("full test")});
        for (int seq = 1; seq <= 16; ++seq) {
            const bool failed = fail && seq == 13;
            rows.steps.push_back({id, QString::number(seq), QString::fromLatin1(kUnitSteps[seq - 1].name),
                                  failed ? QStringLiteral("FAIL") : QStringLiteral("PASS"),
                                  failed ? QStringLiteral("FAIL E%1").arg(i % 5 + 3, 2, 10, QChar(u'0')) : QString(), iso});
        }
    }
    return rows;
}

const QString kUnitColumns = QStringLiteral(
    "(id, start, \"end\", start_ms, station, operator, serial, outcome, unit_key, plan, port, device, revision, "
    "label_serial, version, sw_version, banner, error, origin, tool_version, serial_hex)");
const QString kUnitFixed = QStringLiteral(", 'COM1', '/dev/ttyUSB0', 'REV2', '', 'V', 'SW', 'B', '', 'station', '1', ''");
const QString kStepColumns =
    QStringLiteral("(unit_id, seq, name, outcome, error, start, value, reply, reply_hex, duration_ms)");
const QString kStepFixed = QStringLiteral(", 'GOOD', 'GOOD', '47 4F 4F 44', 50");

// Many rows a statement, in one transaction: quick on either database.
bool Insert(QSqlDatabase db, const CRows& rows)
{
    QSqlQuery(db).exec(QStringLiteral("BEGIN"));
    const auto batch = [&db](const std::vector<QStringList>& all, const QString& table, const QString& columns,
                             const QString& fixed, const std::vector<int>& numbers) {
        for (size_t at = 0; at < all.size(); at += 500) {
            QStringList values;
            for (size_t i = at; i < std::min(all.size(), at + 500); ++i) {
                QStringList quoted;
                for (int c = 0; c < int(all[i].size()); ++c)
                    quoted << (std::count(numbers.begin(), numbers.end(), c) ? all[i][c] : u'\'' + all[i][c] + u'\'');
                values << u'(' + quoted.join(u',') + fixed + u')';
            }
            QSqlQuery insert(db);
            if (!insert.exec(QStringLiteral("INSERT INTO %1 %2 VALUES %3").arg(table, columns, values.join(u',')))) {
                std::fprintf(stderr, "%s\n", insert.lastError().text().toUtf8().constData());
                return false;
            }
        }
        return true;
    };
    const bool ok = batch(rows.units, QStringLiteral("units"), kUnitColumns, kUnitFixed, {3}) &&
                    batch(rows.steps, QStringLiteral("steps"), kStepColumns, kStepFixed, {1});
    QSqlQuery(db).exec(QStringLiteral("COMMIT"));
    return ok;
}

// The overview's read of the last 30 days, as the window does it, several times.
std::vector<double> TimeReads(int runs, long long& units)
{
    const QDate today = QDate::currentDate();
    const CYieldFilter filter{today.addDays(-29).toString(Qt::ISODate), today.toString(Qt::ISODate), {}, {}, {}};
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        const CYieldReport report = ReadYield(filter, YieldPanelRequests());
        ms.push_back(MsSince(start));
        if (!report.strError.empty() || !report.strNote.empty()) {
            std::fprintf(stderr, "%s%s\n", report.strError.c_str(), report.strNote.c_str());
            return {};
        }
        units = 0;
        for (const QVariantList& row : report.Table(EYieldQuery::AttemptsPerHour)->rows)
            units += row[2].toLongLong() + row[3].toLongLong();
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

void Print(const char* where, const std::vector<double>& ms, long long units, int goal)
{
    std::printf("| The overview's 30 days (five figures) over %lld units, 16 steps each, %s | median %.0f ms, max %.0f ms "
                "(goal <= %d ms) |\n",
                units, where, ms[ms.size() / 2], ms.back(), goal);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: bench_overview FOLDER [UNITS [store]]\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int total = argc > 2 ? std::stoi(argv[2]) : 100000;
    const CRows rows = MakeRows(total);
    qputenv("DORVA4_LOG_DIR", QByteArray::fromStdString(folder.string()));
    qunsetenv("DORVA4_DB");
    {
        CUnitStore store(folder);
        std::string error;
        if (!store.Open(error) || !Insert(store.Database(), rows)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    if (argc > 3 && std::string(argv[3]) == "store")
        return 0;
    long long units = 0;
    std::vector<double> local = TimeReads(7, units);
    if (local.empty())
        return 1;
    Print("the bench's store", local, units, 300);

    CPostgresServer server;
    if (!server.IsReady() || !server.Start()) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", server.Error().toUtf8().constData());
        return 1;
    }
    const CSiteSetting site = ParseSiteSetting(server.TcpConnInfo().toStdString());
    std::string error;
    const QString name = QStringLiteral("bench-overview");
    if (!OpenSite(site, name, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (const QString& statement : SqlStatements(QString::fromUtf8(SiteSchemaText())))
        QSqlQuery(QSqlDatabase::database(name, false)).exec(statement);
    const bool filled = Insert(QSqlDatabase::database(name, false), rows);
    // As the server's autovacuum leaves a site's tables that have taken units for
    // days: statistics gathered and the visibility map set (index-only scans).
    QSqlQuery(QSqlDatabase::database(name, false)).exec(QStringLiteral("VACUUM ANALYZE"));
    CloseSite(name);
    if (!filled)
        return 1;
    // The site's outbox count comes from the bench's store: empty it, as after an upload.
    {
        CUnitStore store(folder);
        store.Open(error);
        QSqlQuery(store.Database()).exec(QStringLiteral("DELETE FROM outbox"));
    }
    qputenv("DORVA4_DB", server.TcpConnInfo().toUtf8());
    std::vector<double> site_ms = TimeReads(7, units);
    if (site_ms.empty())
        return 1;
    Print("PostgreSQL on this machine", site_ms, units, 500);
    return 0;
}
