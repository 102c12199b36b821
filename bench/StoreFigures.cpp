// Figures of the bench's unit store (bench/store): storing one unit, and one serial
// number's history among many stored units. Figures, not tests.
//   bench_store FOLDER [UNITS]
#include "IsoTime.h"
#include "UnitHistory.h"
#include "UnitHistoryQuery.h"
#include "UnitId.h"
#include "UnitStore.h"
#include "UnitSteps.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Converting to a floating-point duration keeps the fraction, so 1,250 microseconds comes back as
// 1.25 and not 1. The clock is steady, so a change of the system time cannot bend a figure.
double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A whole station run's unit: all sixteen steps.
CUnitRecord FullUnit(const std::string& serial, long long startMs)
{
    CUnitRecord unit;
    // A fresh id for each call lets the same serial and start time be stored again, as the two
    // timed passes in main do.
    unit.strId = NewUnitId();
    unit.strToolVersion = "1.0.0.1";
    unit.strStation = "bench-1";
    unit.strOperator = "kim";
    unit.strPort = "COM1";
    unit.strDevice = "/dev/ttyUSB0";
    unit.nStartWallMs = startMs;
    unit.nEndWallMs = startMs + 30000;
    unit.terminal = {"DORVA4 V1.02", serial, "REV2", "SW 2.15", "DORVA4 TEST MODE"};
    for (const CUnitStepInfo& info : kUnitSteps) {
        CUnitStep step;
        step.strName = info.name;
        // Query and Card steps pass and carry a value and reply; the other kinds are only Sent,
        // and both texts stay empty.
        step.outcome = info.kind == EUnitStepKind::Query || info.kind == EUnitStepKind::Card ? EUnitOutcome::Pass
                                                                                           : EUnitOutcome::Sent;
        step.strValue = step.outcome == EUnitOutcome::Pass ? "GOOD" : "";
        step.strReply = step.strValue;
        step.nStartWallMs = startMs + 1000;
        step.nDurationMs = 50;
        unit.steps.push_back(step);
    }
    // One failed step makes the unit a mixed one. This has to come before OverallOutcome, which
    // works from the finished list, and it needs at least four entries in kUnitSteps.
    unit.steps[3].outcome = EUnitOutcome::Fail;
    unit.outcome = OverallOutcome(unit.steps);
    return unit;
}

// Milliseconds, each one a time that was really measured: nothing is interpolated or averaged.
struct CFigure {
    double median, p90, max;
};

// Takes its own copy to sort, so the caller's list keeps its order. For 200 times the median is
// index 100, the 90 % figure index 180 and the maximum index 199. The list must not be empty.
CFigure Figure(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back()};
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt loads its SQL drivers as plugins, which needs an application object; it must exist before
    // the store is opened.
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: bench_store FOLDER [UNITS]\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int total = argc > 2 ? std::stoi(argv[2]) : 100000;
    const long long base = 1796000000000LL;
    CUnitStore store(folder);
    std::string error;
    if (!store.Open(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    // Storing one unit as the window and station runs do: its own transaction, the
    // WAL synced at each commit (synchronous=FULL, as the record files are synced);
    // then, for comparison, as SQLite's NORMAL would (synced at checkpoints only).
    for (const char* sync : {"FULL", "NORMAL"}) {
        QSqlQuery(store.Database()).exec(QStringLiteral("PRAGMA synchronous=%1").arg(QLatin1String(sync)));
        std::vector<double> storing;
        for (int i = 0; i < 200; ++i) {
            // The unit is built before the clock starts, so making its id and its steps is not
            // counted as storing.
            const CUnitRecord unit = FullUnit("TIMED" + std::to_string(i), base + i * 60000LL);
            const Clock::time_point start = Clock::now();
            if (!store.Store(unit, CUnitStore::kStation, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            storing.push_back(MsSince(start));
        }
        const CFigure f = Figure(storing);
        std::printf("| Storing one unit locally (16 steps, WAL, synchronous=%s%s, 200 units) | median %.2f ms, 90 %% %.2f "
                    "ms, max %.2f ms (goal <= 2 ms) |\n",
                    sync, std::string(sync) == "FULL" ? " as the program does" : " for comparison", f.median, f.p90, f.max);
        std::fflush(stdout);
    }
    // The loop ends on NORMAL, so the setting is put back. SQLite does not change it inside a
    // transaction, hence before BEGIN.
    QSqlQuery(store.Database()).exec(QStringLiteral("PRAGMA synchronous=FULL"));

    // Up to `total` units, quickly: one transaction, and the target serial's five
    // units spread among them.
    QSqlDatabase db = store.Database();
    const Clock::time_point fill = Clock::now();
    QSqlQuery(db).exec(QStringLiteral("BEGIN"));
    QSqlQuery units(db), steps(db);
    // The values are bound by position: the order of the list in the loop must match the order of
    // the question marks here and in the steps statement below.
    units.prepare(QStringLiteral("INSERT INTO units VALUES (?, ?, ?, ?, 'bench-1', 'kim', 'COM1', '/dev/ttyUSB0', ?, "
                                 "'REV2', '', 'DORVA4 V1.02', 'SW 2.15', 'DORVA4 TEST MODE', ?, '', 'station', '1.0.0.1')"));
    steps.prepare(QStringLiteral("INSERT INTO steps VALUES (?, ?, ?, ?, 'GOOD', 'GOOD', '47 4F 4F 44', NULL, '', ?, 50)"));
    // Starts at 400 because the two timed passes have already stored 200 units each, so a new
    // store ends up with `total` units.
    for (int i = 400; i < total; ++i) {
        const QString id = QString::fromStdString(NewUnitId());
        const long long start = base + i * 60000LL;
        // With 100000 units the divisor is 20000, so i = 400, 20400, 40400, 60400 and 80400 get
        // the wanted serial. The remainder 400 needs a divisor above 400, that is, a total of at
        // least 2005.
        const QString serial = i % (total / 5) == 400 ? QStringLiteral("WANTED") : QStringLiteral("SN%1").arg(i, 8, 10, QChar(u'0'));
        const QString iso = IsoTimeText(start);
        for (const QVariant& v : {QVariant(id), QVariant(iso), QVariant(iso), QVariant(qint64(start)), QVariant(serial),
                                  QVariant(i % 7 ? QStringLiteral("PASS") : QStringLiteral("FAIL"))})
            units.addBindValue(v);
        // Leaving here skips COMMIT, so SQLite rolls back the units filled so far; the timed ones
        // were committed one by one and stay.
        if (!units.exec()) {
            std::fprintf(stderr, "%s\n", units.lastError().text().toUtf8().constData());
            return 1;
        }
        // Sequence numbers count from 1 and kUnitSteps from 0. In every seventh unit step 4 fails,
        // matching the unit's own FAIL and the failed index 3 in FullUnit.
        for (int seq = 1; seq <= 16; ++seq) {
            for (const QVariant& v : {QVariant(id), QVariant(seq), QVariant(QString::fromLatin1(kUnitSteps[seq - 1].name)),
                                      QVariant(i % 7 == 0 && seq == 4 ? QStringLiteral("FAIL") : QStringLiteral("PASS")),
                                      QVariant(iso)})
                steps.addBindValue(v);
            steps.exec();
        }
    }
    QSqlQuery(db).exec(QStringLiteral("COMMIT"));
    // Taken after COMMIT, so the cost of writing the transaction out is part of the fill time.
    const double fillMs = MsSince(fill);
    QSqlQuery count(db);
    count.exec(QStringLiteral("SELECT COUNT(*) FROM units"));
    count.next();
    // Counted from the table rather than taken from `total`, so units already in the folder from
    // an earlier run show up in the printed figure.
    const long long stored = count.value(0).toLongLong();

    // The history of one serial number: the query on the open store, and the whole of
    // ReadUnitHistory (open the file, then the query), as --history and the window do.
    std::vector<double> query, read;
    std::size_t found = 0;
    for (int i = 0; i < 50; ++i) {
        const Clock::time_point start = Clock::now();
        found = QueryUnitHistory(db, "WANTED").vecUnits.size();
        query.push_back(MsSince(start));
    }
    // ReadUnitHistory is given only a serial number, so the folder reaches it through the
    // environment; this must be set before the first call.
    qputenv("DORVA4_LOG_DIR", QByteArray::fromStdString(folder.string()));
    for (int i = 0; i < 20; ++i) {
        const Clock::time_point start = Clock::now();
        const CUnitHistory history = ReadUnitHistory("WANTED");
        read.push_back(MsSince(start));
        if (!history.strError.empty()) {
            std::fprintf(stderr, "%s\n", history.strError.c_str());
            return 1;
        }
    }
    const CFigure q = Figure(query), r = Figure(read);
    std::printf("| History of one serial number among %lld stored units (%zu units found, 16 steps each) | query "
                "median %.2f ms (90 %% %.2f, max %.2f); opening the store and the query median %.2f ms (90 %% %.2f, "
                "max %.2f) (goal <= 10 ms; %lld units filled in %.1f s) |\n",
                stored, found, q.median, q.p90, q.max, r.median, r.p90, r.max, stored, fillMs / 1000);
    return 0;
}
