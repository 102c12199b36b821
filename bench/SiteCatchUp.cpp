// The site database's figures, on a PostgreSQL server of this machine's (the tests'
// CPostgresServer, fsync off):
//   bench_site catchup [N]        stores N units on a bench (pending), then times how
//                                 long the upload takes to send them all:
//                                 "catchup <units> <ms> <left> <cpu ms>"
//   bench_site serve FOLDER N     a server and a bench store in FOLDER with N pending
//                                 units, for the window's latency with the database
//                                 on: prints "db <conninfo>", then on each stdin line
//                                 "reset" empties the site and makes every unit pending
//                                 again ("reset done"); ends at the end of stdin.
#include "PostgresServer.h"
#include "SiteUpload.h"
#include "UnitId.h"
#include "UnitStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

namespace {

// A unit of the window's usual size: the queries and outputs of a full run.
CUnitRecord BenchUnit(int n)
{
    CUnitRecord unit;
    unit.strId = NewUnitId();
    unit.strToolVersion = "1.0.0.1";
    unit.strStation = "bench-" + std::to_string(n % 7);
    unit.strOperator = "kim";
    unit.strPort = "COM1";
    unit.strDevice = "/dev/ttyUSB0";
    unit.nEntryBaud = 38400;
    unit.nStartWallMs = 1765800000000LL + n * 60000LL;
    unit.nEndWallMs = unit.nStartWallMs + 30000;
    unit.terminal.strSerial = "SN" + std::to_string(100000 + n);
    unit.terminal.strRevision = "REV2";
    unit.terminal.strVersion = "DORVA4 V1.02";
    long long at = unit.nStartWallMs + 2000;
    for (const char* name : {"version", "serial", "swver", "buz1", "buz2", "led1", "led2", "ifm", "msr", "run"}) {
        CUnitStep step;
        step.strName = name;
        step.outcome = n % 10 == 0 && std::string(name) == "ifm" ? EUnitOutcome::Fail : EUnitOutcome::Pass;
        step.strValue = "GOOD";
        step.strReply = "GOOD";
        step.nStartWallMs = at;
        step.nDurationMs = 50;
        at += 1000;
        unit.steps.push_back(step);
    }
    unit.outcome = OverallOutcome(unit.steps);
    return unit;
}

bool Fill(const std::filesystem::path& folder, int units)
{
    CUnitStore store(folder);
    std::string error;
    // The store as the bench fills it, one unit a transaction; only faster on disk.
    if (!store.Open(error)) {
        std::fprintf(stderr, "bench_site: %s\n", error.c_str());
        return false;
    }
    QSqlDatabase db = store.Database();
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=OFF"));
    for (int i = 0; i < units; ++i)
        if (!store.Store(BenchUnit(i), CUnitStore::kStation, error)) {
            std::fprintf(stderr, "bench_site: %s\n", error.c_str());
            return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "catchup";
    CPostgresServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "bench_site: %s\n", qPrintable(server.Error()));
        return 1;
    }
    const CSiteSetting site = ParseSiteSetting(server.TcpConnInfo().toStdString());
    if (mode == "catchup") {
        const int units = argc > 2 ? std::atoi(argv[2]) : 10000;
        QTemporaryDir dir;
        if (!Fill(std::filesystem::path(dir.path().toStdString()), units))
            return 1;
        const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / CUnitStore::kFileName;
        CSiteUpload upload(file, site);
        QElapsedTimer timer;
        timer.start();
        const std::clock_t cpu = std::clock();
        const CUploadCount count = upload.Run();
        const qint64 ms = timer.elapsed();
        const long long cpuMs = (std::clock() - cpu) * 1000LL / CLOCKS_PER_SEC;
        if (!count.strError.empty())
            std::fprintf(stderr, "bench_site: %s\n", count.strError.c_str());
        std::printf("catchup %d %lld %d %lld\n", count.nSent, static_cast<long long>(ms), count.nLeft, cpuMs);
        return count.nLeft == 0 ? 0 : 1;
    }
    if (mode == "serve" && argc > 3) {
        const std::filesystem::path folder(argv[2]);
        if (!Fill(folder, std::atoi(argv[3])))
            return 1;
        std::printf("db %s\n", qPrintable(server.TcpConnInfo()));
        std::fflush(stdout);
        for (std::string line; std::getline(std::cin, line);) {
            if (line != "reset")
                continue;
            server.Psql(QStringLiteral("TRUNCATE steps, units;"));
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reset"));
                db.setDatabaseName(QString::fromStdString((folder / CUnitStore::kFileName).string()));
                db.open();
                QSqlQuery(db).exec(QStringLiteral("INSERT OR IGNORE INTO outbox SELECT id FROM units"));
            }
            QSqlDatabase::removeDatabase(QStringLiteral("reset"));
            std::printf("reset done\n");
            std::fflush(stdout);
        }
        return 0;
    }
    std::fprintf(stderr, "usage: bench_site catchup [N] | bench_site serve FOLDER N\n");
    return 2;
}
