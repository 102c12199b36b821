// The bench's unit store: what a unit becomes in it, the history query, programs
// writing it at once, a file from a newer program, the README's queries, and
// --history's outputs from the real program.
#include "IsoTime.h"
#include "SiteSchema.h"
#include "StoreFixture.h"
#include "TerminalText.h"
#include "UnitHistoryQuery.h"
#include "UnitRecordJson.h"
#include "UnitStore.h"
#ifdef DORVA4_WITH_PG_FIXTURE
#include "PostgresServer.h"
#include "SiteDatabase.h"
#include "SiteUpload.h"
#endif

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

class UnitStoreTest : public ::testing::Test {
protected:
    std::filesystem::path Folder() const { return m_dir.path().toStdString(); }
    std::filesystem::path File() const { return Folder() / CUnitStore::kFileName; }
    void Store(CUnitStore& store, const CUnitRecord& unit, const char* origin = CUnitStore::kWindow)
    {
        std::string error;
        EXPECT_TRUE(store.Store(unit, origin, error)) << error;
    }
    QTemporaryDir m_dir;
};

// The units the README's queries and --history run on (UTC).
std::vector<CUnitRecord> KnownUnits()
{
    return {
        TestUnit("SN0001", "2026-12-14T09:10:00", "bench-1", "lee", {"version=PASS:V1", "ifm=FAIL:FAIL", "buz1=SENT"}),
        TestUnit("SN0001", "2026-12-15T10:20:00", "bench-2", "kim", {"version=PASS:V1", "ifm=PASS:GOOD"}),
        TestUnit("SN0002", "2026-12-14T09:40:00", "bench-1", "lee", {"version=PASS:V1", "ifm=PASS:GOOD"}),
        TestUnit("SN0003", "2026-12-14T11:05:00", "bench-2", "kim", {"version=PASS:V1", "serial=TIMEOUT", "msr=FAIL:FAIL"}),
        TestUnit("SN0004", "2026-12-15T10:50:00", "bench-2", "kim", {"version=ERROR"}),
        TestUnit("", "2026-12-15T10:55:00", "bench-2", "kim", {"version=ABORTED"}),
        TestUnit("SN0002", "2026-12-15T11:30:00", "bench-1", "lee", {"ifm=FAIL:Bad Card"}),
    };
}

void StoreKnownUnits(const std::filesystem::path& folder)
{
    CUnitStore store(folder);
    int i = 0;
    for (const CUnitRecord& unit : KnownUnits()) {
        std::string error;
        ASSERT_TRUE(store.Store(unit, i++ % 2 ? CUnitStore::kWindow : CUnitStore::kStation, error)) << error;
    }
}

}  // namespace

// Every column of a unit's row and its steps' rows, and its outbox row; texts as the
// window shows them, the reply's bytes exactly.
TEST_F(UnitStoreTest, AUnitIsStoredFieldByFieldWithItsStepsAndItsOutboxRow)
{
    CUnitRecord unit = TestUnit("SN\xEA\xB0\x80" "1", "2026-12-15T10:20:30", "bench-2", "kim", {});
    unit.strLabelSerial = "LBL-7";
    unit.terminal.strSwVersion = "SW 2.15";
    unit.terminal.strBanner = "DORVA4 TEST MODE";
    unit.strError = "the line to COM1 failed";
    unit.outcome = EUnitOutcome::Error;
    CUnitStep version;
    version.strName = "version";
    version.outcome = EUnitOutcome::Fail;
    version.strValue = "DORVA4 V1.01";
    version.strReply = "DORVA4 V1.01";
    version.expected = "DORVA4 V1.02";
    version.nStartWallMs = unit.nStartWallMs + 1500;
    version.nDurationMs = 52;
    version.strError = "expected DORVA4 V1.02";
    CUnitStep serial;
    serial.strName = "serial";
    serial.outcome = EUnitOutcome::Error;
    serial.strReply = std::string("SN\xFF\x00\x01", 5);   // bytes no text gives back
    serial.strValue = "SN";
    serial.nStartWallMs = unit.nStartWallMs + 2500;
    serial.nDurationMs = 1001;
    unit.steps = {version, serial};

    CUnitStore store(Folder());
    Store(store, unit, CUnitStore::kStation);

    CTestReader db(File());
    const QStringList fields = {QString::fromStdString(unit.strId), QStringLiteral("2026-12-15T10:20:30.000+00:00"),
                                QStringLiteral("2026-12-15T10:21:00.000+00:00"), QString::number(unit.nStartWallMs),
                                QStringLiteral("bench-2"), QStringLiteral("kim"), QStringLiteral("COM1"),
                                QStringLiteral("/dev/ttyUSB0"), QStringLiteral("SN가1"), QStringLiteral("REV2"),
                                QStringLiteral("LBL-7"), QStringLiteral("DORVA4 V1.02"), QStringLiteral("SW 2.15"),
                                QStringLiteral("DORVA4 TEST MODE"), QStringLiteral("ERROR"),
                                QStringLiteral("the line to COM1 failed"), QStringLiteral("station"),
                                QStringLiteral("1.0.0.1")};
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT id, start, \"end\", start_ms, station, operator, port, device, serial, revision, "
                                     "label_serial, version, sw_version, banner, outcome, error, origin, tool_version FROM units")),
              QStringList{fields.join(u'|')});
    const QString id = QString::fromStdString(unit.strId);
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT unit_id, seq, name, outcome, value, reply, reply_hex, expected IS NULL, expected, "
                                     "error, start, duration_ms FROM steps ORDER BY seq")),
              (QStringList{id + "|1|version|FAIL|DORVA4 V1.01|DORVA4 V1.01|44 4F 52 56 41 34 20 56 31 2E 30 31|0|"
                                "DORVA4 V1.02|expected DORVA4 V1.02|2026-12-15T10:20:31.500+00:00|52",
                           id + "|2|serial|ERROR|SN|" + QString::fromStdString(TerminalText(serial.strReply)) +
                               "|53 4E FF 00 01|1|||2026-12-15T10:20:32.500+00:00|1001"}));
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT unit_id FROM outbox")), QStringList{id});
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT version FROM schema_version")), QStringList{QStringLiteral("1")});
    EXPECT_EQ(db.Rows(QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("wal")});
    // The unit's JSON record names it by the same id.
    EXPECT_EQ(QJsonDocument::fromJson(UnitRecordToJson(unit)).object().value(QStringLiteral("id")).toString(), id);
    EXPECT_EQ(UnitRecordFromJson(UnitRecordToJson(unit))->strId, unit.strId);
}

// A serial number, a step's value and its reply that read as SQL are stored as they
// are, and nothing else happens.
TEST_F(UnitStoreTest, TextThatReadsAsSqlIsStoredAsItIs)
{
    const std::string hostile = "x'); DROP TABLE units;--";
    CUnitRecord unit = TestUnit(hostile, "2026-12-15T10:00:00", "bench-1\"; DELETE FROM steps; --", "op'--",
                                {"version=FAIL:'); DELETE FROM outbox;--"});
    CUnitStore store(Folder());
    Store(store, unit);
    Store(store, TestUnit("SN0001", "2026-12-15T11:00:00", "bench-1", "op", {"version=PASS:V"}));

    CTestReader db(File());
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT serial, station, operator FROM units ORDER BY start_ms")),
              (QStringList{QString::fromStdString(hostile) + "|bench-1\"; DELETE FROM steps; --|op'--",
                           QStringLiteral("SN0001|bench-1|op")}));
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT value, reply FROM steps ORDER BY start")),
              (QStringList{QStringLiteral("'); DELETE FROM outbox;--|'); DELETE FROM outbox;--"), QStringLiteral("V|V")}));
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM outbox")), QStringList{QStringLiteral("2")});
    const CUnitHistory history = QueryUnitHistory(store.Database(), QString::fromStdString(hostile));
    ASSERT_EQ(history.vecUnits.size(), 1u) << history.strError;
    EXPECT_EQ(history.vecUnits[0].strSerial, hostile);
    ASSERT_EQ(history.vecUnits[0].vecNotPassed.size(), 1u);
    EXPECT_EQ(history.vecUnits[0].vecNotPassed[0].strValue, "'); DELETE FROM outbox;--");
}

// Newest first by start; of each unit the steps not PASS, SENT or SKIPPED, in order;
// through ReadUnitHistory from the log folder the setting names.
TEST_F(UnitStoreTest, HistoryIsNewestFirstWithTheStepsThatDidNotPass)
{
    StoreKnownUnits(Folder());
    qputenv("DORVA4_LOG_DIR", m_dir.path().toLocal8Bit());
    const CUnitHistory history = ReadUnitHistory("SN0002");
    qunsetenv("DORVA4_LOG_DIR");
    ASSERT_EQ(history.strError, "");
    EXPECT_FALSE(history.bFromSite);
    ASSERT_EQ(history.vecUnits.size(), 2u);
    const CHistoryUnit& last = history.vecUnits[0];
    EXPECT_EQ(last.strStart, "2026-12-15T11:30:00.000+00:00");
    EXPECT_EQ(last.nStartWallMs, *ParseIsoTime(QStringLiteral("2026-12-15T11:30:00.000+00:00")));
    EXPECT_EQ(last.strStation, "bench-1");
    EXPECT_EQ(last.strOperator, "lee");
    EXPECT_EQ(last.strOutcome, "FAIL");
    EXPECT_EQ(last.strOrigin, "station");
    EXPECT_EQ(last.strSerial, "SN0002");
    EXPECT_EQ(last.strRevision, "REV2");
    EXPECT_EQ(last.strId.size(), 36u);
    ASSERT_EQ(last.vecNotPassed.size(), 1u);
    EXPECT_EQ(last.vecNotPassed[0].strName, "ifm");
    EXPECT_EQ(last.vecNotPassed[0].strOutcome, "FAIL");
    EXPECT_EQ(last.vecNotPassed[0].strValue, "Bad Card");
    EXPECT_EQ(history.vecUnits[1].strStart, "2026-12-14T09:40:00.000+00:00");
    EXPECT_TRUE(history.vecUnits[1].vecNotPassed.empty());

    CUnitStore store(Folder());
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    const CUnitHistory first = QueryUnitHistory(store.Database(), QStringLiteral("SN0001"));
    ASSERT_EQ(first.vecUnits.size(), 2u);
    ASSERT_EQ(first.vecUnits[1].vecNotPassed.size(), 1u) << "SENT is no failure";
    EXPECT_EQ(first.vecUnits[1].vecNotPassed[0].strName, "ifm");
    const CUnitHistory three = QueryUnitHistory(store.Database(), QStringLiteral("SN0003"));
    ASSERT_EQ(three.vecUnits.size(), 1u);
    ASSERT_EQ(three.vecUnits[0].vecNotPassed.size(), 2u);
    EXPECT_EQ(three.vecUnits[0].vecNotPassed[0].strName + " " + three.vecUnits[0].vecNotPassed[1].strName, "serial msr");
    EXPECT_TRUE(QueryUnitHistory(store.Database(), QStringLiteral("SN9999")).vecUnits.empty());
}

// Off with the log: nothing is read, and it says so; a bench that never stored a unit
// has no history, and asking makes no file.
TEST_F(UnitStoreTest, OffWithTheLogAndEmptyBeforeTheFirstUnit)
{
    qputenv("DORVA4_LOG_DIR", "off");
    const CUnitHistory off = ReadUnitHistory("SN0001");
    EXPECT_EQ(off.strError, "the bench's unit store is off (DORVA4_LOG_DIR=off)");
    qputenv("DORVA4_LOG_DIR", m_dir.path().toLocal8Bit());
    const CUnitHistory none = ReadUnitHistory("SN0001");
    qunsetenv("DORVA4_LOG_DIR");
    EXPECT_EQ(none.strError, "");
    EXPECT_TRUE(none.vecUnits.empty());
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// A store made by a newer program (a higher schema_version) is read but not written;
// a store that cannot be opened says which file and why.
TEST_F(UnitStoreTest, ANewerStoreIsOnlyReadAndAnUnopenableOneSaysWhy)
{
    StoreKnownUnits(Folder());
    {
        CTestReader db(File());
        db.Rows(QStringLiteral("UPDATE schema_version SET version = 7"));
    }
    CUnitStore store(Folder());
    std::string error;
    EXPECT_FALSE(store.Store(TestUnit("SN0009", "2026-12-15T12:00:00", "b", "o", {"version=PASS:V"}), CUnitStore::kWindow, error));
    EXPECT_NE(error.find("made by a newer DORVA4_Test (schema version 7)"), std::string::npos) << error;
    EXPECT_EQ(QueryUnitHistory(store.Database(), QStringLiteral("SN0001")).vecUnits.size(), 2u);
    CTestReader db(File());
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM units")), QStringList{QStringLiteral("7")});

    QTemporaryDir other;
    std::filesystem::create_directory(std::filesystem::path(other.path().toStdString()) / CUnitStore::kFileName);
    CUnitStore blocked(other.path().toStdString());
    error.clear();
    EXPECT_FALSE(blocked.Store(TestUnit("SN0009", "2026-12-15T12:00:00", "b", "o", {"version=PASS:V"}), CUnitStore::kWindow, error));
    EXPECT_NE(error.find("unit store " + (std::filesystem::path(other.path().toStdString()) / "units.sqlite").string() + ": "),
              std::string::npos)
        << error;
}

// Several programs write one store at once (the window and station runs on several
// ports): every unit arrives whole, none twice; the tables were made once.
TEST_F(UnitStoreTest, SeveralProgramsWritingAtOnceLoseNothing)
{
    constexpr int kPrograms = 4, kUnits = 40;
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int i = 0; i < kPrograms; ++i) {
        auto program = std::make_unique<QProcess>();
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program->start(QStringLiteral(DORVA4_STORE_WRITER),
                       {m_dir.path(), QStringLiteral("bench%1").arg(i), QString::number(kUnits)});
        programs.push_back(std::move(program));
    }
    for (auto& program : programs) {
        ASSERT_TRUE(program->waitForFinished(120000));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);
    }
    CTestReader db(File());
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT id), COUNT(DISTINCT serial) FROM units")),
              QStringList{QStringLiteral("%1|%1|%1").arg(kPrograms * kUnits)});
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT station, COUNT(*) FROM units GROUP BY station ORDER BY station")),
              (QStringList{"bench0|40", "bench1|40", "bench2|40", "bench3|40"}));
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM steps")), QStringList{QString::number(kPrograms * kUnits * 4)});
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM units u WHERE (SELECT COUNT(*) FROM steps s WHERE s.unit_id = u.id) <> 4")),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM outbox o JOIN units u ON u.id = o.unit_id")),
              QStringList{QString::number(kPrograms * kUnits)});
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*), MAX(version) FROM schema_version")), QStringList{QStringLiteral("1|1")});
}

// The schema's statements, one each, whatever its comments and quoted texts hold.
TEST(SqlStatements, SplitsAtSemicolonsOutsideQuotesAndComments)
{
    struct CCase {
        const char* script;
        QStringList want;
    } cases[] = {
        {"CREATE TABLE a (x INT); CREATE TABLE b (y INT);", {"CREATE TABLE a (x INT)", "CREATE TABLE b (y INT)"}},
        {"-- a comment; with a semicolon\nSELECT 1;  -- after;\n", {"SELECT 1"}},
        {"SELECT 'a;b', \"c;d\" FROM t;SELECT 'it''s; -- no comment'", {"SELECT 'a;b', \"c;d\" FROM t", "SELECT 'it''s; -- no comment'"}},
        {"  ;;\n-- only a comment\n", {}},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(SqlStatements(QString::fromUtf8(c.script)), c.want) << c.script;
    // The built-in schema is package/site-schema.sql, statement for statement.
    QFile file(QStringLiteral(DORVA4_SITE_SCHEMA_SQL));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(SiteSchemaText()), QString::fromUtf8(file.readAll()));
    EXPECT_EQ(SqlStatements(QString::fromUtf8(SiteSchemaText())).size(), 5);   // 3 tables, 2 indexes
}

namespace {

// The README's SQL blocks in "Many benches, one history", by the title of each (its
// first line, a comment).
std::map<QString, QString> ReadmeQueries()
{
    QFile file(QStringLiteral(DORVA4_README));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("\n## Many benches, one history\n"));
    EXPECT_GE(start, 0);
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    text = text.mid(start, end < 0 ? -1 : end - start);
    std::map<QString, QString> queries;
    static const QRegularExpression block(QStringLiteral("```sql\\n-- ([^\\n]*)\\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    for (auto it = block.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        queries[m.captured(1)] = m.captured(2);
    }
    return queries;
}

// What each query gives on the known units, row by row.
const std::map<QString, QStringList>& ExpectedResults()
{
    static const std::map<QString, QStringList> results = {
        {QStringLiteral("A serial number's history, newest first, with the steps that did not pass"),
         {"2026-12-15T10:20:00.000+00:00|bench-2|kim|PASS|||", "2026-12-14T09:10:00.000+00:00|bench-1|lee|FAIL|ifm|FAIL|FAIL"}},
        {QStringLiteral("First-pass yield per day and station: each serial number's first test only (whole percent, rounded down)"),
         {"2026-12-14|bench-1|2|1|50", "2026-12-14|bench-2|1|0|0", "2026-12-15|bench-2|1|0|0"}},
        {QStringLiteral("The steps that fail most (FAIL, ERROR, TIMEOUT; not ABORTED)"),
         {"ifm|2", "msr|1", "serial|1", "version|1"}},
        {QStringLiteral("Units per hour and station"),
         {"2026-12-14T09|bench-1|2", "2026-12-14T11|bench-2|1", "2026-12-15T10|bench-2|3", "2026-12-15T11|bench-1|1"}},
    };
    return results;
}

// The README's queries, as they stand there, on a database holding the known units.
void CheckReadmeQueries(const QSqlDatabase& db)
{
    const std::map<QString, QString> queries = ReadmeQueries();
    ASSERT_EQ(queries.size(), ExpectedResults().size());
    for (const auto& [title, want] : ExpectedResults()) {
        SCOPED_TRACE(title.toStdString());
        ASSERT_EQ(queries.count(title), 1u);
        QString sql = queries.at(title).trimmed();
        if (sql.endsWith(u';'))
            sql.chop(1);
        EXPECT_EQ(QueryRows(db, sql), want);
    }
}

}  // namespace

TEST_F(UnitStoreTest, TheReadmeQueriesGiveTheExpectedResultsOnSqlite)
{
    StoreKnownUnits(Folder());
    CTestReader db(File());
    CheckReadmeQueries(db.Db());
}

#ifdef DORVA4_WITH_PG_FIXTURE
// The same on a PostgreSQL server of the test's own, the known units uploaded there
// from the bench's store as a bench uploads them; and the history query there too.
TEST_F(UnitStoreTest, TheReadmeQueriesGiveTheExpectedResultsOnPostgreSQL)
{
    CPostgresServer server;
    ASSERT_TRUE(server.IsReady()) << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    StoreKnownUnits(Folder());
    const CSiteSetting site = ParseSiteSetting(server.TcpConnInfo().toStdString());
    {
        CSiteUpload upload(File(), site);
        const CUploadCount count = upload.Run();
        ASSERT_EQ(count.nSent, 7) << count.strError;
        ASSERT_EQ(count.nLeft, 0);
    }
    const QString name = QStringLiteral("readme-queries");
    std::string error;
    ASSERT_TRUE(OpenSite(site, name, error)) << error;
    {
        const QSqlDatabase db = QSqlDatabase::database(name, false);
        CheckReadmeQueries(db);
        const CUnitHistory history = QueryUnitHistory(db, QStringLiteral("SN0002"));
        ASSERT_EQ(history.vecUnits.size(), 2u) << history.strError;
        EXPECT_EQ(history.vecUnits[0].strStart, "2026-12-15T11:30:00.000+00:00");
        ASSERT_EQ(history.vecUnits[0].vecNotPassed.size(), 1u);
        EXPECT_EQ(history.vecUnits[0].vecNotPassed[0].strValue, "Bad Card");
    }
    CloseSite(name);
}
#endif

namespace {

struct CRun {
    int status = -1;
    QString out, err;
};

CRun RunTool(const QStringList& args, const QString& logDir)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DORVA4_LOG_DIR"), logDir);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(DORVA4_TEST_PATH), args);
    if (!tool.waitForFinished(60000))
        return {};
    return {tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()), QString::fromUtf8(tool.readAllStandardError())};
}

}  // namespace

// --history and --history --json from the real program, without a display.
TEST_F(UnitStoreTest, HistoryCommandPrintsTextAndJson)
{
    StoreKnownUnits(Folder());
    const CRun text = RunTool({QStringLiteral("--history"), QStringLiteral("SN0001")}, m_dir.path());
    EXPECT_EQ(text.status, 0) << text.err.toStdString();
    EXPECT_EQ(text.out.toStdString(),
              "2026-12-15T10:20:00.000+00:00\tbench-2\tkim\tPASS\twindow\n"
              "2026-12-14T09:10:00.000+00:00\tbench-1\tlee\tFAIL\tstation\n"
              "\tifm\tFAIL\tFAIL\n");
    EXPECT_EQ(text.err, "");

    const CRun json = RunTool({QStringLiteral("--history"), QStringLiteral("SN0003"), QStringLiteral("--json")}, m_dir.path());
    EXPECT_EQ(json.status, 0) << json.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(o.value(QStringLiteral("serial")).toString(), QStringLiteral("SN0003"));
    EXPECT_EQ(o.value(QStringLiteral("source")).toString(), QStringLiteral("local"));
    const QJsonArray units = o.value(QStringLiteral("units")).toArray();
    ASSERT_EQ(units.size(), 1);
    const QJsonObject unit = units[0].toObject();
    EXPECT_EQ(unit.value(QStringLiteral("start")).toString(), QStringLiteral("2026-12-14T11:05:00.000+00:00"));
    EXPECT_EQ(unit.value(QStringLiteral("start_ms")).toInteger(), *ParseIsoTime(QStringLiteral("2026-12-14T11:05:00.000+00:00")));
    EXPECT_EQ(unit.value(QStringLiteral("station")).toString(), QStringLiteral("bench-2"));
    EXPECT_EQ(unit.value(QStringLiteral("operator")).toString(), QStringLiteral("kim"));
    EXPECT_EQ(unit.value(QStringLiteral("origin")).toString(), QStringLiteral("window"));
    EXPECT_EQ(unit.value(QStringLiteral("outcome")).toString(), QStringLiteral("FAIL"));
    EXPECT_EQ(unit.value(QStringLiteral("revision")).toString(), QStringLiteral("REV2"));
    EXPECT_EQ(unit.value(QStringLiteral("id")).toString().size(), 36);
    EXPECT_EQ(QJsonDocument(unit.value(QStringLiteral("not_passed")).toArray()).toJson(QJsonDocument::Compact),
              R"([{"error":"","name":"serial","outcome":"TIMEOUT","value":""},{"error":"","name":"msr","outcome":"FAIL","value":"FAIL"}])");

    const CRun none = RunTool({QStringLiteral("--history"), QStringLiteral("SN9999")}, m_dir.path());
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "DORVA4_Test: no unit with serial number SN9999 was stored.\n");
    const CRun off = RunTool({QStringLiteral("--history"), QStringLiteral("SN0001")}, QStringLiteral("off"));
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(off.out, "");
    EXPECT_EQ(off.err, "DORVA4_Test: no history: the bench's unit store is off (DORVA4_LOG_DIR=off)\n");
    const CRun bad = RunTool({QStringLiteral("--history"), QStringLiteral("SN0001"), QStringLiteral("--list-ports")}, m_dir.path());
    EXPECT_EQ(bad.status, 2);
}

int main(int argc, char** argv)
{
    // The records' times in UTC, here and in the programs started.
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
