// The yield figures (YieldQueries.h) on a known set of attempts, on the bench's
// SQLite store and on a PostgreSQL server of the test's own: every figure against
// literal rows, unfiltered and with each filter; and the manual shows the same texts.
#include "StoreFixture.h"
#include "UnitStore.h"
#include "YieldQueries.h"
#ifdef DORVA4_WITH_PG_FIXTURE
#include "PostgresServer.h"
#include "SiteDatabase.h"
#include "SiteUpload.h"
#endif

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

const std::string kIncompleteId = "00000000-0000-4000-8000-000000000020";
const std::string kNoEntry = "entry=ERROR|the terminal did not answer the entry code";

CUnitRecord Unit(CUnitRecord unit, const std::string& plan, int seconds, const std::string& label = {})
{
    unit.strPlan = plan;
    unit.nEndWallMs = unit.nStartWallMs + seconds * 1000LL;
    unit.strLabelSerial = label;
    return unit;
}

// Attempts (UTC) and what each shows: SN0001 failed on bench-1 and passed on bench-2;
// SN0002 passed and failed later; TB0006's entry failure, known by its label, then
// its pass; SN0005 left INCOMPLETE in the window, then passed; an unidentified entry
// failure; a Korean serial number, operator and terminal's words; SN0003 over
// midnight; the terminal's words padded as it sends them.
std::vector<CUnitRecord> KnownAttempts()
{
    constexpr char padded[] = "ifm=FAIL:FAIL|  FAIL E07\0\0";
    return {
        Unit(TestUnit("SN0001", "2026-12-14T09:10:00", "bench-1", "lee", {"version=PASS:V1", "ifm=FAIL:FAIL|FAIL E07"}),
             "EOL", 30),
        Unit(TestUnit("SN0001", "2026-12-15T10:20:00", "bench-2", "kim", {"version=PASS:V1", "ifm=PASS:GOOD"}), "EOL", 45),
        Unit(TestUnit("SN0002", "2026-12-14T09:40:00", "bench-1", "lee", {"ifm=PASS:GOOD"}), "EOL", 30),
        Unit(TestUnit("", "2026-12-14T10:00:00", "bench-2", "kim", {kNoEntry}), "EOL", 5, "TB0006"),
        Unit(TestUnit("TB0006", "2026-12-14T10:05:00", "bench-2", "kim", {"serial=PASS:TB0006"}), "EOL", 62),
        Unit(TestUnit("SN0005", "2026-12-15T10:30:00", "bench-1", "lee", {"serial=PASS:SN0005"}, kIncompleteId),
             "full test", 300),
        Unit(TestUnit("SN0005", "2026-12-15T10:40:00", "bench-1", "lee", {"serial=PASS:SN0005"}), "full test", 125),
        Unit(TestUnit("", "2026-12-15T10:58:00", "bench-2", "kim", {kNoEntry}), "EOL", 3),
        Unit(TestUnit("검사-01", "2026-12-15T11:00:00", "bench-2", "김민수", {"ifm=FAIL:FAIL|카드 오류 E21"}), "EOL", 40),
        Unit(TestUnit("SN0003", "2026-12-15T23:59:50", "bench-1", "lee", {"serial=TIMEOUT"}), "EOL", 30),
        Unit(TestUnit("SN0002", "2026-12-15T11:30:00", "bench-1", "lee", {std::string(padded, sizeof padded - 1)}),
             "EOL", 30),
    };
}

void StoreKnownAttempts(const std::filesystem::path& folder)
{
    CUnitStore store(folder);
    for (const CUnitRecord& unit : KnownAttempts()) {
        std::string error;
        ASSERT_TRUE(store.Store(unit, CUnitStore::kStation, error)) << error;
    }
    // Only the plan's judgement makes an INCOMPLETE unit; here it is set as stored.
    QSqlQuery incomplete(store.Database());
    incomplete.prepare(QStringLiteral("UPDATE units SET outcome = 'INCOMPLETE' WHERE id = ?"));
    incomplete.addBindValue(QString::fromStdString(kIncompleteId));
    ASSERT_TRUE(incomplete.exec());
}

QStringList Rows(const QSqlDatabase& db, EYieldQuery id, const CYieldFilter& filter, const QVariantList& args = {},
                 int columns = -1)
{
    const CYieldTable table = RunYieldQuery(db, id, filter, args);
    EXPECT_EQ(table.strError, "");
    QStringList rows;
    for (const QVariantList& row : table.rows) {
        QStringList values;
        for (int i = 0; i < (columns < 0 ? row.size() : columns); ++i)
            values << row[i].toString();
        rows << values.join(u'|');
    }
    return rows;
}

CYieldFilter Filter(const char* from, const char* to, const char* station = "", const char* op = "",
                    const char* plan = "")
{
    return {QString::fromUtf8(from), QString::fromUtf8(to), QString::fromUtf8(station), QString::fromUtf8(op),
            QString::fromUtf8(plan)};
}

struct CCase {
    const char* name;
    EYieldQuery query;
    CYieldFilter filter;
    QStringList want;
};

// Every figure on the known attempts, with and without filters.
const std::vector<CCase>& Cases()
{
    static const std::vector<CCase> cases = {
        // SN0001's pass on bench-2 is no first attempt; SN0005's INCOMPLETE is passed over;
        // TB0006's first is its entry failure; the unidentified attempt is a unit.
        {"yield", EYieldQuery::FirstPassYield, {},
         {"2026-12-14|bench-1|2|1|50", "2026-12-14|bench-2|1|0|0", "2026-12-15|bench-1|2|1|50",
          "2026-12-15|bench-2|2|0|0"}},
        // A filter picks the rows counted, never which attempt is first.
        {"yield, bench-2 only", EYieldQuery::FirstPassYield, Filter("", "", "bench-2"),
         {"2026-12-14|bench-2|1|0|0", "2026-12-15|bench-2|2|0|0"}},
        {"yield, from the second day", EYieldQuery::FirstPassYield, Filter("2026-12-15", "2026-12-15"),
         {"2026-12-15|bench-1|2|1|50", "2026-12-15|bench-2|2|0|0"}},
        {"yield, the first day (to is inclusive)", EYieldQuery::FirstPassYield, Filter("2026-12-14", "2026-12-14"),
         {"2026-12-14|bench-1|2|1|50", "2026-12-14|bench-2|1|0|0"}},
        {"yield, one plan", EYieldQuery::FirstPassYield, Filter("", "", "", "", "full test"),
         {"2026-12-15|bench-1|1|1|100"}},
        {"yield, a Korean operator", EYieldQuery::FirstPassYield, Filter("", "", "", "김민수"),
         {"2026-12-15|bench-2|1|0|0"}},
        {"yield, nothing in range", EYieldQuery::FirstPassYield, Filter("2026-12-16", "2026-12-31"), {}},
        {"attempts per hour", EYieldQuery::AttemptsPerHour, {},
         {"2026-12-14T09|bench-1|2|0", "2026-12-14T10|bench-2|2|0", "2026-12-15T10|bench-1|1|1",
          "2026-12-15T10|bench-2|2|0", "2026-12-15T11|bench-1|1|0", "2026-12-15T11|bench-2|1|0",
          "2026-12-15T23|bench-1|1|0"}},
        {"attempts per hour, lee on bench-1 on the 15th", EYieldQuery::AttemptsPerHour,
         Filter("2026-12-15", "2026-12-15", "bench-1", "lee"),
         {"2026-12-15T10|bench-1|1|1", "2026-12-15T11|bench-1|1|0", "2026-12-15T23|bench-1|1|0"}},
        // The padded words count with the plain ones; entry failures show.
        {"failing steps", EYieldQuery::FailingSteps, {},
         {"entry|the terminal did not answer the entry code|2", "ifm|FAIL E07|2", "ifm|카드 오류 E21|1", "serial||1"}},
        {"failing steps, the 14th", EYieldQuery::FailingSteps, Filter("2026-12-14", "2026-12-14"),
         {"entry|the terminal did not answer the entry code|1", "ifm|FAIL E07|1"}},
        {"retests", EYieldQuery::Retests, {},
         {"SN0001|53 4E 30 30 30 31|2026-12-14T09:10:00.000+00:00|bench-1|FAIL",
          "SN0001|53 4E 30 30 30 31|2026-12-15T10:20:00.000+00:00|bench-2|PASS",
          "SN0002|53 4E 30 30 30 32|2026-12-14T09:40:00.000+00:00|bench-1|PASS",
          "SN0002|53 4E 30 30 30 32|2026-12-15T11:30:00.000+00:00|bench-1|FAIL",
          "SN0005|53 4E 30 30 30 35|2026-12-15T10:30:00.000+00:00|bench-1|INCOMPLETE",
          "SN0005|53 4E 30 30 30 35|2026-12-15T10:40:00.000+00:00|bench-1|PASS",
          "TB0006|54 42 30 30 30 36|2026-12-14T10:00:00.000+00:00|bench-2|ERROR",
          "TB0006|54 42 30 30 30 36|2026-12-14T10:05:00.000+00:00|bench-2|PASS"}},
        {"retests on bench-2", EYieldQuery::Retests, Filter("", "", "bench-2"),
         {"SN0001|53 4E 30 30 30 31|2026-12-15T10:20:00.000+00:00|bench-2|PASS",
          "TB0006|54 42 30 30 30 36|2026-12-14T10:00:00.000+00:00|bench-2|ERROR",
          "TB0006|54 42 30 30 30 36|2026-12-14T10:05:00.000+00:00|bench-2|PASS"}},
        // 5 s and 3 s entry failures, 30 s over midnight, 125 s in the window; the
        // INCOMPLETE 300 s left out.
        {"test time", EYieldQuery::TestTime, {},
         {"EOL|0|2", "EOL|30|4", "EOL|40|2", "EOL|60|1", "full test|120|1"}},
        {"test time on the 14th", EYieldQuery::TestTime, Filter("2026-12-14", "2026-12-14"),
         {"EOL|0|1", "EOL|30|2", "EOL|60|1"}},
    };
    return cases;
}

void CheckFigures(const QSqlDatabase& db)
{
    for (const CCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rows(db, c.query, c.filter), c.want);
    }
    // A Pareto bar's units: who failed ifm with E07 (padded words included).
    EXPECT_EQ(Rows(db, EYieldQuery::FailedUnits, {}, {QStringLiteral("ifm"), QStringLiteral("FAIL E07")}, 6),
              (QStringList{"SN0001|53 4E 30 30 30 31|2026-12-14T09:10:00.000+00:00|bench-1|lee|FAIL",
                           "SN0002|53 4E 30 30 30 32|2026-12-15T11:30:00.000+00:00|bench-1|lee|FAIL"}));
    EXPECT_EQ(Rows(db, EYieldQuery::FailedUnits, Filter("", "", "bench-2"),
                   {QStringLiteral("entry"), QStringLiteral("the terminal did not answer the entry code")}, 6)
                  .size(),
              2);
    // The exports: every attempt once with its columns, every step once.
    const CYieldTable units = RunYieldQuery(db, EYieldQuery::Units, {});
    EXPECT_EQ(units.rows.size(), KnownAttempts().size());
    EXPECT_EQ(units.columns.join(u','),
              "id,start,end,station,operator,origin,plan,serial,label_serial,unit_key,revision,version,sw_version,"
              "outcome,error,port,device,tool_version");
    EXPECT_EQ(Rows(db, EYieldQuery::Units, Filter("2026-12-15", "2026-12-15", "bench-2"), {}, 0).size(), 3);
    const CYieldTable steps = RunYieldQuery(db, EYieldQuery::Steps, Filter("", "", "", "김민수"));
    ASSERT_EQ(steps.rows.size(), 1u) << steps.strError;
    EXPECT_EQ(steps.columns.join(u','),
              "unit_id,unit,unit_start,station,seq,name,outcome,value,expected,error,reply_hex,start,duration_ms");
    EXPECT_EQ(steps.rows[0][1].toString(), QStringLiteral("검사-01"));
    EXPECT_EQ(steps.rows[0][9].toString(), QStringLiteral("카드 오류 E21"));
    EXPECT_EQ(steps.rows[0][12], QVariant(50LL));
}

class YieldQueriesTest : public ::testing::Test {
protected:
    std::filesystem::path Folder() const { return m_dir.path().toStdString(); }
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(YieldQueriesTest, EveryFigureOnTheKnownAttemptsOnSqlite)
{
    StoreKnownAttempts(Folder());
    CTestReader db(Folder() / CUnitStore::kFileName);
    CheckFigures(db.Db());
}

#ifdef DORVA4_WITH_PG_FIXTURE
// The same attempts uploaded to a PostgreSQL server as a bench uploads them.
TEST_F(YieldQueriesTest, EveryFigureOnTheKnownAttemptsOnPostgreSQL)
{
    CPostgresServer server;
    ASSERT_TRUE(server.IsReady()) << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    StoreKnownAttempts(Folder());
    const CSiteSetting site = ParseSiteSetting(server.TcpConnInfo().toStdString());
    {
        CSiteUpload upload(Folder() / CUnitStore::kFileName, site);
        const CUploadCount count = upload.Run();
        ASSERT_EQ(count.nSent, static_cast<int>(KnownAttempts().size())) << count.strError;
    }
    const QString name = QStringLiteral("yield-queries");
    std::string error;
    ASSERT_TRUE(OpenSite(site, name, error)) << error;
    CheckFigures(QSqlDatabase::database(name, false));
    CloseSite(name);
}
#endif

// The manual's queries are these texts, title and all; the figures the panels show
// are all there.
TEST(YieldQueriesManual, TheManualShowsTheSameQueries)
{
    QFile file(QStringLiteral(DORVA4_QUERIES_PAGE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression block(QStringLiteral("```sql\\n(-- [^\\n]*\\n.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QStringList blocks;
    for (auto it = block.globalMatch(text); it.hasNext();)
        blocks << it.next().captured(1);
    for (const EYieldQuery id : YieldPanels()) {
        SCOPED_TRACE(YieldQuery(id).title);
        EXPECT_TRUE(blocks.contains(YieldManualText(id)));
    }
}

// A date is YYYY-MM-DD naming a real day.
TEST(YieldQueriesManual, DatesAreDaysOfTheCalendar)
{
    for (const char* good : {"2026-12-15", "2024-02-29"})
        EXPECT_TRUE(IsYieldDate(QString::fromLatin1(good))) << good;
    for (const char* bad : {"", "2026-12-32", "2026-02-29", "2026-1-5", "15.12.2026", "2026-12-15x", "2026-12-15 "})
        EXPECT_FALSE(IsYieldDate(QString::fromLatin1(bad))) << bad;
}

int main(int argc, char** argv)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
