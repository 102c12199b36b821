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
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

// Checks the yield queries, and the command line tool that reports them, against eleven stored
// attempts whose expected figures are spelled out as literals. KnownAttempts builds the records,
// StoreKnownAttempts writes them to a bench store, and CheckFigures runs the queries on whichever
// database handle it is given, so SQLite and PostgreSQL must give the same rows. Other tests start
// the tool as a separate process through RunTool, with the test's temporary folder as its data
// folder, and judge exit status, output and messages. Attempts must be stored, and for the site
// tests uploaded, before figures are read. PrintTo sits in the global namespace, where gtest finds
// it by QString's own namespace and prints failures as quoted text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Given to one SN0005 attempt when it is built, so that StoreKnownAttempts can find that very row
// again and change its outcome.
const std::string kIncompleteId = "00000000-0000-4000-8000-000000000020";
// A step is written as name=OUTCOME:value|words. This one has no value, so the words follow the
// outcome directly.
const std::string kNoEntry = "entry=ERROR|the terminal did not answer the entry code";

// Completes a record from TestUnit with what the figures need. The end is derived from the start,
// so seconds decides the ten-second class in the test time figure: 62 s falls in EOL|60, while 45
// s and 40 s share EOL|40|2. The LL suffix makes the multiplication 64-bit.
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
    // An array, not a pointer, so that sizeof counts the two written NULs. The string built from
    // it below takes sizeof less one, which drops just the terminator the compiler adds; built
    // from a plain C string it would end at the first NUL and the padding would not be tested.
    constexpr char padded[] = "ifm=FAIL:FAIL|  FAIL E07\0\0";
    // The order here is the order of storing, and it is not the order of time: SN0002's 11:30
    // failure comes after SN0003's attempt at 23:59:50. Expected rows sorted by time therefore
    // depend on the queries' own ordering. Changing an attempt shifts figures in many cases below,
    // and the counts of 11 and 12 in the tool's tests.
    return {
        Unit(TestUnit("SN0001", "2026-12-14T09:10:00", "bench-1", "lee", {"version=PASS:V1", "ifm=FAIL:FAIL|FAIL E07"}),
             "EOL", 30),
        Unit(TestUnit("SN0001", "2026-12-15T10:20:00", "bench-2", "kim", {"version=PASS:V1", "ifm=PASS:GOOD"}), "EOL", 45),
        Unit(TestUnit("SN0002", "2026-12-14T09:40:00", "bench-1", "lee", {"ifm=PASS:GOOD", "swver=PASS:=1+2"}), "EOL",
             30),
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

// Returns void because gtest's ASSERT macros may be used only in functions that return nothing.
void StoreKnownAttempts(const std::filesystem::path& folder)
{
    // Local, so the store object is gone when this function returns, before a test opens the same
    // file through a reader, an upload or the tool.
    CUnitStore store(folder);
    for (const CUnitRecord& unit : KnownAttempts()) {
        std::string error;
        ASSERT_TRUE(store.Store(unit, CUnitStore::kStation, error)) << error;
    }
    // Only the plan's judgement makes an INCOMPLETE unit; here it is set as stored.
    QSqlQuery incomplete(store.Database());
    // Runs after the loop because the row has to exist first. Without this change SN0005's first
    // attempt would keep the outcome it was stored with, and the cases that pass over an
    // INCOMPLETE attempt would test nothing.
    incomplete.prepare(QStringLiteral("UPDATE units SET outcome = 'INCOMPLETE' WHERE id = ?"));
    incomplete.addBindValue(QString::fromStdString(kIncompleteId));
    ASSERT_TRUE(incomplete.exec());
}

// Runs one query and flattens each row to text joined by '|', so that expected rows can be written
// as plain strings. args fills the query's own parameters, such as step and words for FailedUnits.
// columns cuts a row to its first columns: -1 keeps them all, 0 leaves an empty string for each
// row, useful when just the number of rows matters. It must not exceed the row's width.
QStringList Rows(const QSqlDatabase& db, EYieldQuery id, const CYieldFilter& filter, const QVariantList& args = {},
                 int columns = -1)
{
    const CYieldTable table = RunYieldQuery(db, id, filter, args);
    // An EXPECT, since this function returns a value and ASSERT would not compile. A failed query
    // is reported with its message and the comparison in the caller still runs.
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

// Names the fields by position: first day, last day, station, operator, plan. Arguments left out
// do not narrow the rows. The text goes through fromUtf8 so that a Korean operator's name reaches
// the query intact.
CYieldFilter Filter(const char* from, const char* to, const char* station = "", const char* op = "",
                    const char* plan = "")
{
    return {QString::fromUtf8(from), QString::fromUtf8(to), QString::fromUtf8(station), QString::fromUtf8(op),
            QString::fromUtf8(plan)};
}

// One line of the table: the query and filter to run and the rows wanted, in the order the query
// must return them. name appears in the trace of a failure.
struct CCase {
    const char* name;
    EYieldQuery query;
    CYieldFilter filter;
    QStringList want;
};

// Every figure on the known attempts, with and without filters.
const std::vector<CCase>& Cases()
{
    // First-pass yield rows read day|station|units|passed|percent. On the 15th bench-1 counts
    // SN0003's timeout and SN0005's pass at 10:40, hence 2|1|50; SN0002's failure there is a later
    // attempt and is not counted. Hourly rows end in attempts and INCOMPLETE ones, kept apart:
    // SN0005 at 10:30 and 10:40 gives 1|1, not 2|1. SN0003 ran past midnight and still belongs to
    // hour 23 of the 15th, because the start decides.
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
    // The table is static, so it is built on the first call and the reference stays valid for
    // later ones.
    return cases;
}

// Takes any open database that holds exactly the known attempts. Both backends go through this one
// function, so a difference between their SQL dialects, sorting or number formatting shows up as a
// failed row.
void CheckFigures(const QSqlDatabase& db)
{
    for (const CCase& c : Cases()) {
        // Adds the case's name to a failure, which would otherwise point at the same line for
        // every case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rows(db, c.query, c.filter), c.want);
    }
    // A Pareto bar's units: who failed ifm with E07 (padded words included).
    EXPECT_EQ(Rows(db, EYieldQuery::FailedUnits, {}, {QStringLiteral("ifm"), QStringLiteral("FAIL E07")}, 6),
              (QStringList{"SN0001|53 4E 30 30 30 31|2026-12-14T09:10:00.000+00:00|bench-1|lee|FAIL",
                           "SN0002|53 4E 30 30 30 32|2026-12-15T11:30:00.000+00:00|bench-1|lee|FAIL"}));
    // A filter works together with the step and words. Both entry failures, the one labelled
    // TB0006 and the unidentified one, happened on bench-2, so both remain.
    EXPECT_EQ(Rows(db, EYieldQuery::FailedUnits, Filter("", "", "bench-2"),
                   {QStringLiteral("entry"), QStringLiteral("the terminal did not answer the entry code")}, 6)
                  .size(),
              2);
    // The exports: every attempt once with its columns, every step once.
    const CYieldTable units = RunYieldQuery(db, EYieldQuery::Units, {});
    // The export leaves nothing out: the INCOMPLETE attempt and the one without serial number or
    // label are counted as well.
    EXPECT_EQ(units.rows.size(), KnownAttempts().size());
    // Pins names and order of the columns. The first six are also what the FailedUnits and CSV
    // header checks lean on in their own way, so adding or moving a column has to be done
    // knowingly.
    EXPECT_EQ(units.columns.join(u','),
              "id,start,end,station,operator,origin,plan,serial,label_serial,unit_key,revision,version,sw_version,"
              "outcome,error,port,device,tool_version");
    // Zero columns, as just the count matters: SN0001's pass, the unidentified entry failure and
    // the Korean unit make three.
    EXPECT_EQ(Rows(db, EYieldQuery::Units, Filter("2026-12-15", "2026-12-15", "bench-2"), {}, 0).size(), 3);
    // This operator has a single attempt with a single step, so the filter must leave one row to
    // look into.
    const CYieldTable steps = RunYieldQuery(db, EYieldQuery::Steps, Filter("", "", "", "김민수"));
    // Fatal on purpose: the checks below index rows[0], which would be out of range in an empty
    // result.
    ASSERT_EQ(steps.rows.size(), 1u) << steps.strError;
    EXPECT_EQ(steps.columns.join(u','),
              "unit_id,unit,unit_start,station,seq,name,outcome,value,expected,error,reply_hex,start,duration_ms");
    // Positions follow the header just checked: 1 is unit, 9 is error and 12 is duration_ms.
    EXPECT_EQ(steps.rows[0][1].toString(), QStringLiteral("검사-01"));
    EXPECT_EQ(steps.rows[0][9].toString(), QStringLiteral("카드 오류 E21"));
    EXPECT_EQ(steps.rows[0][12], QVariant(50LL));
}

// gtest makes a new fixture object for each test, so each one starts with an empty folder of its
// own. The folder holds the bench's store and the files the tool writes, and it is removed with
// the fixture.
class YieldQueriesTest : public ::testing::Test {
protected:
    std::filesystem::path Folder() const { return m_dir.path().toStdString(); }
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(YieldQueriesTest, EveryFigureOnTheKnownAttemptsOnSqlite)
{
    StoreKnownAttempts(Folder());
    // Reads the file back through a separate reader after the writing store is gone, so the
    // figures come from what was really written.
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
    // Goes through the same parser as a configured site, so the server is reached over TCP by its
    // connection string.
    const CSiteSetting site = ParseSiteSetting(server.TcpConnInfo().toStdString());
    {
        CSiteUpload upload(Folder() / CUnitStore::kFileName, site);
        // The count has to match before any figure is read; otherwise a partial upload would look
        // like wrong queries.
        const CUploadCount count = upload.Run();
        ASSERT_EQ(count.nSent, static_cast<int>(KnownAttempts().size())) << count.strError;
    }
    const QString name = QStringLiteral("yield-queries");
    std::string error;
    ASSERT_TRUE(OpenSite(site, name, error)) << error;
    // Looks the connection up by name; false keeps Qt from opening it again, as OpenSite has done
    // that. The handle is a temporary that dies with this statement, so none is left here when
    // CloseSite closes the connection.
    CheckFigures(QSqlDatabase::database(name, false));
    CloseSite(name);
}
#endif

namespace {

// What one run of the tool left behind. A status of -1 stands for a run that did not start or did
// not finish in time, which no test accepts as a result.
struct CRun {
    int status = -1;
    QString out, err;
};

// Runs the built tool and waits up to 60 seconds for it. logDir is where the tool finds the
// bench's store; site, when given, is the connection string handed over in DORVA4_DB. The child
// also inherits the UTC time zone that main sets.
CRun RunTool(const QStringList& args, const QString& logDir, const QString& site = {})
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DORVA4_LOG_DIR"), logDir);
    // With the display variables gone the commands have to work without a desktop session, and a
    // platform plugin chosen in the caller's shell cannot help them.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Removed first, so that a site set in the shell running the tests cannot turn a "local"
    // summary into a "site" one. It comes back only when the test passes a site.
    env.remove(QStringLiteral("DORVA4_DB"));
    if (!site.isEmpty())
        env.insert(QStringLiteral("DORVA4_DB"), site);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(DORVA4_TEST_PATH), args);
    // On a timeout the default CRun is returned, and QProcess kills the child as it is destroyed.
    // While waiting, Qt collects the output, so a long export does not block on a full pipe.
    if (!tool.waitForFinished(60000))
        return {};
    return {tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()), QString::fromUtf8(tool.readAllStandardError())};
}

// Covers the start of every known attempt. Appended to a command, it frees the result from the day
// the test runs on, since without dates the tool takes today.
const QStringList kTwoDays = {QStringLiteral("--from"), QStringLiteral("2026-12-14"), QStringLiteral("--to"),
                              QStringLiteral("2026-12-15")};

// --summary --json's figures, as compact JSON a figure.
std::map<QString, QByteArray> JsonFigures(const QString& out)
{
    // Arrays are written again in compact form so that they compare byte for byte. QJsonObject
    // keeps its keys sorted, which is why the expected texts run day, passed, station, units and
    // not in the query's column order.
    std::map<QString, QByteArray> figures;
    // Output that is not JSON gives an empty object. Looking up a figure then yields an empty
    // value, and the comparison in the test fails.
    const QJsonObject o = QJsonDocument::fromJson(out.toUtf8()).object();
    for (auto it = o.begin(); it != o.end(); ++it)
        figures[it.key()] = it->isArray() ? QJsonDocument(it->toArray()).toJson(QJsonDocument::Compact)
                                          : it->toVariant().toString().toUtf8();
    return figures;
}

}  // namespace

// --summary from the bench's store: the figures by the queries' column names, where
// they came from, how many units wait for the site; text and CSV alike.
TEST_F(YieldQueriesTest, SummaryFromTheBenchStore)
{
    StoreKnownAttempts(Folder());
    const CRun json = RunTool(QStringList{QStringLiteral("--summary"), QStringLiteral("--json")} + kTwoDays, m_dir.path());
    ASSERT_EQ(json.status, 0) << json.err.toStdString();
    std::map<QString, QByteArray> figures = JsonFigures(json.out);
    EXPECT_EQ(figures["source"], "local");
    // Nothing was uploaded, so all eleven attempts wait, the INCOMPLETE and the unidentified one
    // included.
    EXPECT_EQ(figures["waiting"], "11");
    EXPECT_EQ(figures["from"], "2026-12-14");
    EXPECT_EQ(figures["first_pass_yield"],
              R"([{"day":"2026-12-14","passed":1,"station":"bench-1","units":2,"yield_percent":50},)"
              R"({"day":"2026-12-14","passed":0,"station":"bench-2","units":1,"yield_percent":0},)"
              R"({"day":"2026-12-15","passed":1,"station":"bench-1","units":2,"yield_percent":50},)"
              R"({"day":"2026-12-15","passed":0,"station":"bench-2","units":2,"yield_percent":0}])");
    // Only the head is compared. entry and the ifm words E07 both count 2, so this also fixes
    // which of two equal counts comes first.
    EXPECT_TRUE(figures["failing_steps"].startsWith(
        R"([{"failures":2,"step":"entry","words":"the terminal did not answer the entry code"},)"))
        << figures["failing_steps"].toStdString();
    for (const char* key : {"attempts_per_hour", "retests", "test_time"})
        EXPECT_TRUE(figures[QLatin1String(key)].startsWith("[{")) << key;
    // Remarks go to standard error, which keeps standard output pure JSON for whatever reads it.
    EXPECT_TRUE(json.err.contains(QStringLiteral("figures from this bench's store"))) << json.err.toStdString();
    EXPECT_TRUE(json.err.contains(QStringLiteral("11 unit(s) of this bench not on the site yet"))) << json.err.toStdString();

    // Operator kim on the 14th leaves TB0006's two attempts. The first is the entry failure and
    // the pass five minutes later is no first attempt, so the yield row is 1,0,0.
    const CRun csv = RunTool({QStringLiteral("--summary"), QStringLiteral("--csv"), QStringLiteral("--from"),
                              QStringLiteral("2026-12-14"), QStringLiteral("--to"), QStringLiteral("2026-12-14"),
                              QStringLiteral("--operator"), QStringLiteral("kim")},
                             m_dir.path());
    ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
    // In CSV each figure is a block: its name, the header, the rows, then an empty line before the
    // next one, with CRLF line ends.
    EXPECT_TRUE(csv.out.startsWith(QStringLiteral("first_pass_yield\r\nday,station,units,passed,yield_percent\r\n"
                                                  "2026-12-14,bench-2,1,0,0\r\n\r\nattempts_per_hour\r\n")))
        << csv.out.toStdString();
    // The plain text form separates columns with tabs and ends lines with a bare LF. The plan name
    // contains a space and must arrive as one argument.
    const CRun text = RunTool(QStringList{QStringLiteral("--summary"), QStringLiteral("--plan-name"),
                                          QStringLiteral("full test")} + kTwoDays,
                              m_dir.path());
    ASSERT_EQ(text.status, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("day\tstation\tunits\tpassed\tyield_percent\n2026-12-15\tbench-1\t1\t1\t100\n")))
        << text.out.toStdString();
    // Today, by default: nothing was tested today.
    const CRun today = RunTool({QStringLiteral("--summary"), QStringLiteral("--json")}, m_dir.path());
    // An empty figure is still an array in the output. A missing key would give an empty value
    // here and fail.
    EXPECT_EQ(JsonFigures(today.out)["first_pass_yield"], "[]");
}

// --export: the units or their steps as CSV, the daily CSV's rules (UTF-8 with its
// mark in a file, a cell that would run as a formula defused).
TEST_F(YieldQueriesTest, ExportWritesUnitsAndStepsAsCsv)
{
    StoreKnownAttempts(Folder());
    const CRun units = RunTool(QStringList{QStringLiteral("--export"), QStringLiteral("-")} + kTwoDays, m_dir.path());
    ASSERT_EQ(units.status, 0) << units.err.toStdString();
    // Splitting on CRLF and dropping the empty piece after the last one leaves one entry per CSV
    // line, as no cell in the known attempts holds a line break.
    const QStringList lines = units.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 12);   // the header and every attempt
    // Starts right with the first column name: the byte order mark belongs to a file and is not
    // written to standard output.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("id,start,end,station,operator,origin,plan,serial,label_serial,")));
    EXPECT_TRUE(units.out.contains(QStringLiteral(",검사-01,")));
    // A Korean file name takes the path itself through the command line and the file system as
    // well as the contents.
    const QString file = m_dir.filePath(QStringLiteral("보고서-steps.csv"));
    const CRun steps = RunTool(QStringList{QStringLiteral("--export"), file, QStringLiteral("--steps"),
                                           QStringLiteral("--station"), QStringLiteral("bench-1")} + kTwoDays,
                               m_dir.path());
    ASSERT_EQ(steps.status, 0) << steps.err.toStdString();
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF" "unit_id,unit,unit_start,station,seq,name,outcome,value,"));
    // SN0002's software version =1+2 would be computed by a spreadsheet; the leading apostrophe
    // makes it text.
    EXPECT_TRUE(bytes.contains(",swver,PASS,'=1+2,")) << bytes.toStdString();
    // Nine line ends in all, the last row having one too. SN0001's two steps on bench-2 are
    // outside the station filter.
    EXPECT_EQ(bytes.count("\r\n"), 1 + 2 + 2 + 1 + 1 + 1 + 1);   // the header; SN0001 2, SN0002 2+1, SN0005 1+1, SN0003 1
    // The store is never an output.
    const CRun own = RunTool({QStringLiteral("--export"), m_dir.filePath(QStringLiteral("units.sqlite"))}, m_dir.path());
    // Status 1 is a command that was understood and refused; a malformed command line gives 2.
    EXPECT_EQ(own.status, 1);
    EXPECT_TRUE(own.err.contains(QStringLiteral("never an output"))) << own.err.toStdString();
}

// A date that is not a day, a range backwards, an option of another command: usage
// errors, exit status 2, before anything is read.
TEST_F(YieldQueriesTest, BadCommandLinesAreUsageErrors)
{
    // Besides bad dates, the list has output formats that exclude each other, options belonging to
    // a different command, two commands at once and an empty file name for the report.
    const std::vector<QStringList> bad = {
        {"--summary", "--from", "2026-13-01"},
        {"--summary", "--to", "15.12.2026"},
        {"--summary", "--from", "2026-12-15", "--to", "2026-12-14"},
        {"--summary", "--json", "--csv"},
        {"--summary", "--steps"},
        {"--summary", "--port", "COM1"},
        {"--summary", "--run", "version"},
        {"--export", "-", "--json"},
        {"--export", "-", "--summary"},
        {"--report-html", ""},
    };
    for (const QStringList& args : bad) {
        const CRun run = RunTool(args, m_dir.path());
        EXPECT_EQ(run.status, 2) << args.join(u' ').toStdString() << "\n" << run.err.toStdString();
        // Standard output stays empty, so a script that redirects it does not take an error
        // message for data.
        EXPECT_EQ(run.out, "");
    }
}

#ifdef DORVA4_WITH_PG_FIXTURE
// Over the site when DORVA4_DB names it: the site's figures, and this bench's units
// still waiting for it counted apart; a site that cannot be reached gives the
// bench's own figures and says why.
TEST_F(YieldQueriesTest, SummaryAndExportFromTheSite)
{
    CPostgresServer server;
    ASSERT_TRUE(server.IsReady()) << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    StoreKnownAttempts(Folder());
    const CSiteSetting site = ParseSiteSetting(server.TcpConnInfo().toStdString());
    {
        CSiteUpload upload(Folder() / CUnitStore::kFileName, site);
        // The upload has to run before SN0009 is stored below. That order leaves exactly one unit
        // on the bench that the site does not know, which the counts of waiting units rely on.
        ASSERT_EQ(upload.Run().nSent, static_cast<int>(KnownAttempts().size()));
        CUnitStore store(Folder());
        std::string error;
        ASSERT_TRUE(store.Store(TestUnit("SN0009", "2026-12-15T12:00:00", "bench-1", "lee", {"version=PASS:V1"}),
                                CUnitStore::kStation, error))
            << error;
    }
    const CRun json = RunTool(QStringList{QStringLiteral("--summary"), QStringLiteral("--json")} + kTwoDays, m_dir.path(),
                              server.TcpConnInfo());
    ASSERT_EQ(json.status, 0) << json.err.toStdString();
    std::map<QString, QByteArray> figures = JsonFigures(json.out);
    EXPECT_EQ(figures["source"], "site");
    EXPECT_EQ(figures["waiting"], "1");
    // bench-1 still shows two units on the 15th: SN0009's pass is on the bench only and must not
    // leak into the site's figures.
    EXPECT_TRUE(figures["first_pass_yield"].endsWith(
        R"({"day":"2026-12-15","passed":1,"station":"bench-1","units":2,"yield_percent":50},)"
        R"({"day":"2026-12-15","passed":0,"station":"bench-2","units":2,"yield_percent":0}])"))
        << figures["first_pass_yield"].toStdString();
    EXPECT_TRUE(json.err.contains(QStringLiteral("1 unit(s) of this bench still waiting for the site, not counted here")))
        << json.err.toStdString();
    const CRun csv = RunTool(QStringList{QStringLiteral("--export"), QStringLiteral("-"), QStringLiteral("--steps"),
                                         QStringLiteral("--operator"), QStringLiteral("김민수")} + kTwoDays,
                             m_dir.path(), server.TcpConnInfo());
    ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
    // One line end for the header and one for the operator's single step.
    EXPECT_EQ(csv.out.count(QStringLiteral("\r\n")), 2);
    EXPECT_TRUE(csv.out.contains(QStringLiteral(",ifm,FAIL,FAIL,,카드 오류 E21,"))) << csv.out.toStdString();
    // The tool is still given the same connection string afterwards, so the next run finds nobody
    // listening there.
    server.Stop();
    const CRun away = RunTool(QStringList{QStringLiteral("--summary"), QStringLiteral("--json")} + kTwoDays, m_dir.path(),
                              server.TcpConnInfo());
    // Falling back to the bench's own store counts as success; the source and note fields tell a
    // reader of the JSON what happened.
    ASSERT_EQ(away.status, 0) << away.err.toStdString();
    figures = JsonFigures(away.out);
    EXPECT_EQ(figures["source"], "local");
    EXPECT_TRUE(figures["note"].contains("these are this bench's own units")) << figures["note"].toStdString();
    // Now SN0009 counts: bench-1 has two passes among three units on the 15th. 2 of 3 is 66.67
    // percent and shows as 66, so the percentage is cut off, not rounded.
    EXPECT_TRUE(figures["first_pass_yield"].endsWith(
        R"({"day":"2026-12-15","passed":2,"station":"bench-1","units":3,"yield_percent":66},)"
        R"({"day":"2026-12-15","passed":0,"station":"bench-2","units":2,"yield_percent":0}])"))
        << figures["first_pass_yield"].toStdString();
}
#endif

namespace {

// Debian's headless Chromium on a page: its text (the DOM as it loaded) and a
// screenshot. False when it would not run.
bool Chromium(const QString& page, const QString& png, QString& dom)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    // A throwaway profile keeps the run apart from any Chromium the user has open. It is declared
    // before the processes, so it is destroyed after them and the folder is not removed under a
    // running browser.
    QTemporaryDir profile;
    const QStringList common = {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                                QStringLiteral("--user-data-dir=") + profile.path(),
                                QStringLiteral("--window-size=800,1400")};
    // The browser runs twice, once for the picture and once for the DOM, one after the other
    // because both use the same profile folder.
    QProcess shot;
    shot.start(chromium, common + QStringList{QStringLiteral("--screenshot=") + png, QStringLiteral("file://") + page});
    QProcess text;
    // The order of the test matters: the exit code means something only once the process has
    // finished.
    if (!shot.waitForFinished(120000) || shot.exitCode() != 0)
        return false;
    text.start(chromium, common + QStringList{QStringLiteral("--dump-dom"), QStringLiteral("file://") + page});
    if (!text.waitForFinished(120000) || text.exitCode() != 0)
        return false;
    dom = QString::fromUtf8(text.readAllStandardOutput());
    return true;
}

// The share of a picture's pixels that are not white.
double InkShare(const QImage& image)
{
    // Compares with opaque white, alpha included, so a transparent pixel would count as ink. The
    // product of the sides is formed in double, and a null image gives 0 instead of dividing by
    // zero.
    long long ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    return image.isNull() ? 0 : double(ink) / (double(image.width()) * image.height());
}

}  // namespace

// --report-html: one page with everything inside it, opened in a real browser: the
// screenshot shows charts and tables, and the page's text holds the figures.
TEST_F(YieldQueriesTest, TheHtmlReportOpensInChromiumWithItsFigures)
{
    // A machine without the browser skips the whole test, the checks on the HTML text included,
    // instead of failing it.
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it): the report is not opened in a browser";
    StoreKnownAttempts(Folder());
    const QString page = m_dir.filePath(QStringLiteral("yield.html"));
    const CRun run = RunTool(QStringList{QStringLiteral("--report-html"), page} + kTwoDays, m_dir.path());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    // Self-contained: nothing is fetched from anywhere.
    EXPECT_FALSE(html.contains(QStringLiteral("src=")));
    // Together with the check on src, this rules out linked style sheets, scripts and pictures, so
    // the page can be mailed or archived as one file.
    EXPECT_FALSE(html.contains(QStringLiteral("href=")));
    EXPECT_TRUE(html.contains(QStringLiteral("size: A4")));

    QString dom;
    const QString png = m_dir.filePath(QStringLiteral("yield.png"));
    ASSERT_TRUE(Chromium(page, png, dom));
    const QImage shot(png);
    ASSERT_FALSE(shot.isNull());
    // The width requested through --window-size in Chromium().
    EXPECT_EQ(shot.width(), 800);
    // Catches a page that loads but draws nothing. On a picture of 800 by 1400 pixels the limit is
    // 33,600 pixels that are not white.
    EXPECT_GT(InkShare(shot), 0.03);
    // Looked up in the DOM of the loaded page, not in the file. "50 % (1/2)" is bench-1's yield on
    // a day, "EOL 60–69 s" is the class holding the 62 s attempt, and the SN0005 and INCOMPLETE
    // cells come from the retests.
    for (const char* figure : {"DORVA4 yield, 2026-12-14 to 2026-12-15", "this bench's store", "50 % (1/2)",
                               "ifm: FAIL E07", "ifm: 카드 오류 E21", "entry: the terminal did not answer the entry code",
                               "<td>SN0005</td>", "<td>INCOMPLETE</td>", "EOL 60–69 s", "full test 120–129 s",
                               "12-15 10h bench-1"})
        EXPECT_TRUE(dom.contains(QString::fromUtf8(figure))) << figure;
    // Where the build keeps its pictures, for a look by eye.
    const QString shots = QStringLiteral(DORVA4_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    // QFile::copy does not overwrite, so a picture from an earlier run has to go first.
    QFile::remove(shots + QStringLiteral("/yield_report.png"));
    QFile::copy(png, shots + QStringLiteral("/yield_report.png"));
}

// The manual's queries are these texts, title and all; the figures the panels show
// are all there.
TEST(YieldQueriesManual, TheManualShowsTheSameQueries)
{
    QFile file(QStringLiteral(DORVA4_QUERIES_PAGE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Takes SQL blocks whose first line is a "-- title" comment. The lazy match ends at the
    // nearest closing fence; a greedy one would swallow everything up to the last block. The
    // capture leaves out the fences but keeps the line break before the closing one.
    static const QRegularExpression block(QStringLiteral("```sql\\n(-- [^\\n]*\\n.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QStringList blocks;
    for (auto it = block.globalMatch(text); it.hasNext();)
        blocks << it.next().captured(1);
    // Checked in one direction: each panel's text must appear exactly, spaces and line breaks
    // included, while the manual may hold other SQL blocks.
    for (const EYieldQuery id : YieldPanels()) {
        SCOPED_TRACE(YieldQuery(id).title);
        EXPECT_TRUE(blocks.contains(YieldManualText(id)));
    }
}

// A date is YYYY-MM-DD naming a real day.
TEST(YieldQueriesManual, DatesAreDaysOfTheCalendar)
{
    // 2024 is a leap year and 2026 is not, so 29 February is a good date in one list and a bad one
    // in the other. The entries with a trailing x or space show that the whole text must match and
    // is not trimmed.
    for (const char* good : {"2026-12-15", "2024-02-29"})
        EXPECT_TRUE(IsYieldDate(QString::fromLatin1(good))) << good;
    for (const char* bad : {"", "2026-12-32", "2026-02-29", "2026-1-5", "15.12.2026", "2026-12-15x", "2026-12-15 "})
        EXPECT_FALSE(IsYieldDate(QString::fromLatin1(bad))) << bad;
}

int main(int argc, char** argv)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // Created after the time zone is set and kept until the last test is done, since Qt's database
    // drivers and QProcess expect an application object. The zone matters because the expected
    // days, hours and +00:00 stamps are all in UTC.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
