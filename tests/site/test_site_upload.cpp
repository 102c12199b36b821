// Moving a bench's pending units to a real PostgreSQL server, and the setting that
// names it.
#include "TestMain.h"
#include "LocalStoreFixture.h"
#include "PostgresServer.h"
#include "SiteSchema.h"
#include "SiteDatabase.h"
#include "SiteUpload.h"
#include "SiteUploader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

namespace {

std::string Str(const QString& text) { return text.toStdString(); }

}  // namespace

void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

namespace {

CSiteSetting Setting(const QString& conninfo) { return ParseSiteSetting(conninfo.toStdString()); }

struct SettingCase {
    const char* text;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* database;
    std::vector<const char*> options;   // each appears in the driver's options
    const char* name;
};

}  // namespace

TEST(SiteSetting, EveryParameterReachesTheDriverAndMissingBoundsAreAdded)
{
    const SettingCase cases[] = {
        {"postgresql://bench:p%40ss@db.example:5433/units?sslmode=require&passfile=/etc/dorva4/pgpass",
         "db.example", 5433, "bench", "p@ss", "units",
         {"sslmode='require'", "passfile='/etc/dorva4/pgpass'", "connect_timeout='5'", "keepalives='1'",
          "tcp_user_timeout='10000'", "options='-c statement_timeout=10000'"},
         "bench@db.example:5433/units"},
        {"host=/run/pg dbname=units user=bench connect_timeout=2 options='-c search_path=lab'", "/run/pg", -1, "bench",
         "", "units", {"connect_timeout='2'", "options='-c search_path=lab -c statement_timeout=10000'"},
         "bench@/run/pg/units"},
        {"host=db1,db2 port=5432,5433 dbname=units target_session_attrs=read-write", "db1,db2", -1, "", "", "units",
         {"port='5432,5433'", "target_session_attrs='read-write'"}, "db1,db2:5432,5433/units"},
        {"dbname='it\\'s' application_name='a\\'b' options='-c statement_timeout=500'", "", -1, "", "", "it's",
         {"application_name='a\\'b'", "options='-c statement_timeout=500'"}, "localhost/it's"},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.text);
        const CSiteSetting site = ParseSiteSetting(c.text);
        ASSERT_TRUE(site.bSet);
        ASSERT_EQ(site.strError, "");
        EXPECT_EQ(Str(site.strHost), c.host);
        EXPECT_EQ(site.nPort, c.port);
        EXPECT_EQ(Str(site.strUser), c.user);
        EXPECT_EQ(Str(site.strPassword), c.password);
        EXPECT_EQ(Str(site.strDatabase), c.database);
        for (const char* option : c.options)
            EXPECT_NE(Str(site.strOptions).find(option), std::string::npos) << option << " in " << Str(site.strOptions);
        EXPECT_EQ(site.strOptions.count(QStringLiteral("connect_timeout=")), 1);
        EXPECT_EQ(site.strName, c.name);
    }
    EXPECT_FALSE(ParseSiteSetting("").bSet);
}

TEST(SiteSetting, ABadSettingIsNamedButNeverQuoted)
{
    for (const char* text : {"postgresql://bench:Sesame42@db.example/units?nosuchparameter=1", "host=db password='Sesame42",
                             "host=db password=Sesame42 sslmode=require application_name=a;b"}) {
        SCOPED_TRACE(text);
        const CSiteSetting site = ParseSiteSetting(text);
        EXPECT_TRUE(site.bSet);
        EXPECT_NE(site.strError.find("DORVA4_DB"), std::string::npos) << site.strError;
        EXPECT_EQ(site.strError.find("Sesame42"), std::string::npos) << site.strError;
    }
    const CSiteSetting site = ParseSiteSetting("postgresql://bench:Se%2Fsame@db/units");
    EXPECT_EQ(RedactSite(site, "a Se/same b Se%2Fsame c"), "a *** b *** c");
    EXPECT_EQ(site.strName.find("Se"), std::string::npos);
}

// One server for the tests that do not stop it; each test starts without tables.
class SiteUpload : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pServer = new CPostgresServer;
        s_bStarted = s_pServer->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_pServer;
        s_pServer = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_bStarted) << Str(s_pServer->Error());
        bool bOk = false;
        s_pServer->Psql(QStringLiteral("DROP TABLE IF EXISTS steps, units, schema_version;"), &bOk);
        ASSERT_TRUE(bOk);
        ASSERT_TRUE(m_dir.isValid());
    }
    std::filesystem::path StorePath() const { return std::filesystem::path(Str(m_dir.filePath("units.sqlite"))); }
    QString Sql(const QString& sql) { return s_pServer->Psql(sql); }

    static CPostgresServer* s_pServer;
    static bool s_bStarted;
    QTemporaryDir m_dir;
};
CPostgresServer* SiteUpload::s_pServer = nullptr;
bool SiteUpload::s_bStarted = false;

TEST_F(SiteUpload, EveryFieldArrivesAndAHostileSerialIsJustText)
{
    CLocalStoreFixture store(StorePath());
    const QString hostile = QStringLiteral("x'); DROP TABLE units;--");
    store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-000000000001"), hostile);
    store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-000000000002"), QStringLiteral("B-2"), 0);

    CSiteUpload upload(StorePath(), Setting(s_pServer->TcpConnInfo()));
    const CUploadCount count = upload.Run();
    EXPECT_EQ(count.nSent, 2);
    EXPECT_EQ(count.nLeft, 0);
    EXPECT_EQ(count.strError, "");

    EXPECT_EQ(Sql(QStringLiteral("SELECT * FROM units ORDER BY id")),
              QStringLiteral("6f1c0d7e-0000-4000-8000-000000000001|2026-12-15T09:00:00.000+09:00|"
                             "2026-12-15T09:00:05.250+09:00|1765800000000|bench-7|kim|COM3|/dev/ttyUSB0|") +
                  hostile +
                  QStringLiteral("|R2||1.2|SW 3.4|DORVA4 \u2605|FAIL||station|1.0.0.1|||\n"
                                 "6f1c0d7e-0000-4000-8000-000000000002|2026-12-15T09:00:00.000+09:00|"
                                 "2026-12-15T09:00:05.250+09:00|1765800000000|bench-7|kim|COM3|/dev/ttyUSB0|"
                                 "B-2|R2||1.2|SW 3.4|DORVA4 \u2605|FAIL||station|1.0.0.1|||"));
    EXPECT_EQ(Sql(QStringLiteral("SELECT unit_id, seq, name, outcome, value, reply, reply_hex, "
                                 "coalesce(expected, '<null>'), error, start, duration_ms FROM steps ORDER BY seq")),
              QStringLiteral("6f1c0d7e-0000-4000-8000-000000000001|1|step1|PASS|v'1\\|r1|7225|<null>||"
                             "2026-12-15T09:00:01.000+09:00|10\n"
                             "6f1c0d7e-0000-4000-8000-000000000001|2|step2|FAIL|v'2\\|r2\u2400pad|7225|OK||"
                             "2026-12-15T09:00:01.000+09:00|20\n"
                             "6f1c0d7e-0000-4000-8000-000000000001|3|step3|PASS|v'3\\|r3|7225|<null>||"
                             "2026-12-15T09:00:01.000+09:00|30"));
    // The tables it made are the schema's, with its version.
    EXPECT_EQ(Sql(QStringLiteral("SELECT version, oldest_writer FROM schema_version")), QStringLiteral("3|2"));
    EXPECT_EQ(CSiteUpload::Pending(StorePath()), 0);
}

TEST_F(SiteUpload, ASecondSendingOfAUnitKeepsOneCopy)
{
    CLocalStoreFixture store(StorePath());
    const QString id = QStringLiteral("6f1c0d7e-0000-4000-8000-0000000000aa");
    store.AddUnit(id, QStringLiteral("A-1"));
    CSiteUpload upload(StorePath(), Setting(s_pServer->TcpConnInfo()));
    const CUploadCount first = upload.Run();
    EXPECT_EQ(first.nSent, 1);
    EXPECT_EQ(first.nTaken, 1);
    // The commit's answer was lost: the unit is still pending, and goes again; the
    // site counts it as one it had.
    store.MarkPending(id);
    store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-0000000000ab"), QStringLiteral("A-1"));
    const CUploadCount count = upload.Run();
    EXPECT_EQ(count.nSent, 2);
    EXPECT_EQ(count.nTaken, 1);
    EXPECT_EQ(count.nLeft, 0);
    EXPECT_EQ(Sql(QStringLiteral("SELECT count(*), count(DISTINCT id) FROM units")), QStringLiteral("2|2"));
    EXPECT_EQ(Sql(QStringLiteral("SELECT count(*) FROM steps")), QStringLiteral("6"));
}

TEST_F(SiteUpload, WithoutTheRightToCreateTablesItSaysWhatIsMissingAndWhereTheSqlIs)
{
    ASSERT_TRUE(s_pServer->CreateRole(QStringLiteral("reader"), QStringLiteral("Rd-7781")) ||
                Sql(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = 'reader'")) == QStringLiteral("1"));
    Sql(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC;"));
    CLocalStoreFixture store(StorePath());
    store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-0000000000b1"), QStringLiteral("C-1"));
    CSiteUpload upload(StorePath(),
                       Setting(QStringLiteral("postgresql://reader:Rd-7781@127.0.0.1:%1/postgres").arg(s_pServer->Port())));
    const CUploadCount count = upload.Run();
    EXPECT_EQ(count.nSent, 0);
    EXPECT_EQ(count.nLeft, 1);
    EXPECT_NE(count.strError.find("has no tables for the units, and this user cannot create them"), std::string::npos)
        << count.strError;
    EXPECT_NE(count.strError.find(SiteSchemaPath()), std::string::npos) << count.strError;
    EXPECT_NE(count.strError.find("reader@127.0.0.1"), std::string::npos) << count.strError;
    EXPECT_EQ(count.strError.find("Rd-7781"), std::string::npos) << count.strError;
    EXPECT_EQ(Sql(QStringLiteral("SELECT to_regclass('units') IS NULL")), QStringLiteral("t"));
}

TEST_F(SiteUpload, APasswordRoleUploadsAndNoMessageShowsItsPassword)
{
    const QString password = QStringLiteral("Pw;9 f'3\\x");
    ASSERT_TRUE(s_pServer->CreateRole(QStringLiteral("uploader"), password));
    Sql(QStringLiteral("GRANT CREATE ON SCHEMA public TO uploader;"));
    CLocalStoreFixture store(StorePath());
    store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-0000000000c1"), QStringLiteral("D-1"));
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(password));
    // Wrong database first: the failure names the database, not the password.
    {
        const CSiteSetting site =
            Setting(QStringLiteral("postgresql://uploader:%1@127.0.0.1:%2/nosuchdb").arg(encoded).arg(s_pServer->Port()));
        std::string error;
        EXPECT_FALSE(OpenSite(site, QStringLiteral("wrongdb"), error));
        EXPECT_NE(error.find("uploader@127.0.0.1"), std::string::npos) << error;
        EXPECT_NE(error.find("nosuchdb"), std::string::npos) << error;
        EXPECT_EQ(error.find(Str(password)), std::string::npos) << error;
        EXPECT_EQ(error.find(Str(encoded)), std::string::npos) << error;
    }
    CSiteUpload upload(StorePath(), Setting(QStringLiteral("postgresql://uploader:%1@127.0.0.1:%2/postgres?sslmode=disable")
                                                .arg(encoded)
                                                .arg(s_pServer->Port())));
    const CUploadCount count = upload.Run();
    EXPECT_EQ(count.nSent, 1) << count.strError;
    EXPECT_EQ(Sql(QStringLiteral("SELECT serial FROM units")), QStringLiteral("D-1"));
}

TEST_F(SiteUpload, UnitsQueueWhileTheServerIsDownAndGoWhenItIsBack)
{
    CPostgresServer server;
    ASSERT_TRUE(server.IsReady()) << Str(server.Error());
    CLocalStoreFixture store(StorePath());
    for (int i = 0; i < 3; ++i)
        store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-00000000010%1").arg(i), QStringLiteral("E-%1").arg(i));
    CSiteUpload upload(StorePath(), Setting(server.TcpConnInfo()));
    CUploadCount count = upload.Run();
    EXPECT_EQ(count.nSent, 0);
    EXPECT_EQ(count.nLeft, 3);
    EXPECT_NE(count.strError.find("cannot be reached"), std::string::npos) << count.strError;

    ASSERT_TRUE(server.Start()) << Str(server.Error());
    count = upload.Run();
    EXPECT_EQ(count.nSent, 3);
    EXPECT_EQ(count.nLeft, 0);
    EXPECT_EQ(server.Psql(QStringLiteral("SELECT string_agg(serial, ',' ORDER BY serial) FROM units")),
              QStringLiteral("E-0,E-1,E-2"));
}

TEST_F(SiteUpload, AKillMidUploadThenARestartLeavesEveryUnitExactlyOnce)
{
    CPostgresServer server;
    ASSERT_TRUE(server.Start()) << Str(server.Error());
    constexpr int kUnits = 2000;
    {
        CLocalStoreFixture store(StorePath());
        for (int i = 0; i < kUnits; ++i)
            store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')),
                          QStringLiteral("K-%1").arg(i), 3, 1765800000000 + i);
    }
    CSiteUploader uploader(StorePath(), Setting(server.TcpConnInfo()), {});
    uploader.Kick();
    // Killed once some units have arrived, well before all have.
    QElapsedTimer waited;
    waited.start();
    while (server.Psql(QStringLiteral("SELECT count(*) > 0 FROM units")) != QStringLiteral("t") &&
           waited.elapsed() < 60000)
        QThread::msleep(5);
    server.Kill();
    ASSERT_TRUE(uploader.WaitIdle(60000));
    const CUploadCount cut = uploader.Last();
    EXPECT_GT(cut.nLeft, 0) << "the server was killed after the upload ended";

    ASSERT_TRUE(server.Start()) << Str(server.Error());
    uploader.Kick();
    ASSERT_TRUE(uploader.WaitIdle(120000));
    EXPECT_EQ(uploader.Last().nLeft, 0) << uploader.Last().strError;
    EXPECT_EQ(server.Psql(QStringLiteral("SELECT count(*), count(DISTINCT id), count(DISTINCT serial) FROM units")),
              QStringLiteral("%1|%1|%1").arg(kUnits));
    EXPECT_EQ(server.Psql(QStringLiteral("SELECT count(*) FROM steps")), QString::number(3 * kUnits));
}

// Nothing runs before there is work: the worker starts with the first pass asked for,
// and an uploader nobody asked goes at once.
TEST_F(SiteUpload, TheWorkerStartsWithTheFirstPassAskedFor)
{
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    CLocalStoreFixture store(StorePath());
    store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-000000000301"), QStringLiteral("W-1"));
    const auto before = threads();
    {
        CSiteUploader idle(StorePath(), Setting(s_pServer->TcpConnInfo()), {});
        EXPECT_EQ(threads(), before);
        EXPECT_TRUE(idle.WaitIdle(0));
    }
    CSiteUploader uploader(StorePath(), Setting(s_pServer->TcpConnInfo()), {});
    EXPECT_EQ(threads(), before);
    uploader.Kick();
    EXPECT_EQ(threads(), before + 1);
    ASSERT_TRUE(uploader.WaitIdle(60000));
    EXPECT_EQ(uploader.Last().nLeft, 0) << uploader.Last().strError;
    EXPECT_EQ(Sql(QStringLiteral("SELECT serial FROM units")), QStringLiteral("W-1"));
}

TEST_F(SiteUpload, AHungServerHoldsOnlyTheWorkerAndItsUnitsGoAfterward)
{
    CPostgresServer server;
    ASSERT_TRUE(server.Start()) << Str(server.Error());
    CLocalStoreFixture store(StorePath());
    store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-000000000201"), QStringLiteral("H-1"));
    CSiteUploader uploader(StorePath(), Setting(server.TcpConnInfo()), {});
    uploader.Kick();
    ASSERT_TRUE(uploader.WaitIdle(60000));
    ASSERT_EQ(uploader.Last().nLeft, 0);

    server.Hang();
    store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-000000000202"), QStringLiteral("H-2"));
    QElapsedTimer timer;
    timer.start();
    uploader.Kick();
    EXPECT_FALSE(uploader.WaitIdle(2000));
    EXPECT_LT(timer.elapsed(), 10000);
    // Another upload from this bench meanwhile waits its turn for a while, then says so.
    {
        CSiteUpload same(StorePath(), Setting(server.TcpConnInfo()));
        timer.restart();
        const CUploadCount count = same.Run();
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_EQ(count.nLeft, 1);
        EXPECT_EQ(count.strError, "another program of this bench is uploading its units");
    }
    // A new connection to the hung server gives up at its connect timeout.
    {
        const std::filesystem::path other = StorePath().parent_path() / "other.sqlite";
        CLocalStoreFixture otherStore(other);
        otherStore.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-000000000203"), QStringLiteral("H-3"));
        CSiteUpload fresh(other, Setting(server.TcpConnInfo() + QStringLiteral(" connect_timeout=2")));
        timer.restart();
        const CUploadCount count = fresh.Run();
        EXPECT_LT(timer.elapsed(), 30000);
        EXPECT_EQ(count.nLeft, 1);
        EXPECT_NE(count.strError.find("cannot be reached"), std::string::npos) << count.strError;
    }

    server.Resume();
    ASSERT_TRUE(uploader.WaitIdle(60000));
    uploader.Kick();
    ASSERT_TRUE(uploader.WaitIdle(60000));
    EXPECT_EQ(uploader.Last().nLeft, 0) << uploader.Last().strError;
    EXPECT_EQ(server.Psql(QStringLiteral("SELECT string_agg(serial, ',' ORDER BY serial) FROM units")),
              QStringLiteral("H-1,H-2"));
}

namespace {

// The manual's SQL block that starts with `start`.
QString ReadmeSql(const QString& start)
{
    QFile file(QStringLiteral(DORVA4_QUERIES_PAGE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype at = text.indexOf(QStringLiteral("```sql\n") + start);
    EXPECT_GE(at, 0) << Str(start);
    const qsizetype from = at + 7;
    return text.mid(from, text.indexOf(QStringLiteral("```"), from) - from);
}

}  // namespace

// Benches that start at once against a site without tables: the tables are made
// once, every unit arrives, and none of them says a word.
TEST_F(SiteUpload, BenchesStartingAtOnceMakeTheTablesOnceAndSayNothing)
{
    constexpr int kBenches = 8;
    std::vector<CUploadCount> counts(kBenches);
    std::vector<std::thread> benches;
    for (int i = 0; i < kBenches; ++i)
        benches.emplace_back([this, i, &counts] {
            const std::filesystem::path path = StorePath().parent_path() / ("bench" + std::to_string(i) + ".sqlite");
            CLocalStoreFixture store(path);
            store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-0000000001%1").arg(i, 2, 10, QChar(u'0')),
                          QStringLiteral("B-%1").arg(i));
            CSiteUpload upload(path, Setting(s_pServer->TcpConnInfo()));
            counts[std::size_t(i)] = upload.Run();
        });
    for (std::thread& bench : benches)
        bench.join();
    for (const CUploadCount& count : counts) {
        EXPECT_EQ(count.strError, "");
        EXPECT_EQ(count.nTaken, 1);
        EXPECT_EQ(count.nLeft, 0);
    }
    EXPECT_EQ(Sql(QStringLiteral("SELECT count(*) FROM units")), QStringLiteral("8"));
    EXPECT_EQ(Sql(QStringLiteral("SELECT count(*), max(version) FROM schema_version")), QStringLiteral("1|3"));
}

// Two uploads from one bench at once (the window's and --upload): one sends, the
// other finds nothing left; no unit is counted twice.
TEST_F(SiteUpload, TwoUploadsAtOnceNeverBothCountAUnit)
{
    constexpr int kUnits = 300;
    {
        CLocalStoreFixture store(StorePath());
        for (int i = 0; i < kUnits; ++i)
            store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-%1").arg(i, 12, 10, QChar(u'0')), QStringLiteral("T"), 1,
                          1765800000000 + i);
    }
    std::vector<CUploadCount> counts(2);
    std::vector<std::thread> uploads;
    for (std::size_t i = 0; i < counts.size(); ++i)
        uploads.emplace_back([this, i, &counts] {
            CSiteUpload upload(StorePath(), Setting(s_pServer->TcpConnInfo()));
            upload.SetLockWait(60000);
            counts[i] = upload.Run();
        });
    for (std::thread& upload : uploads)
        upload.join();
    EXPECT_EQ(counts[0].nSent + counts[1].nSent, kUnits);
    EXPECT_EQ(counts[0].nTaken + counts[1].nTaken, kUnits);
    EXPECT_EQ(std::min(counts[0].nSent, counts[1].nSent), 0);
    EXPECT_EQ(Sql(QStringLiteral("SELECT count(*) FROM units")), QString::number(kUnits));
}

// A site whose tables only newer programs may write gets nothing, and the upload
// says why; a newer version that added a column only still takes the units.
TEST_F(SiteUpload, ASiteOfANewerVersionIsWrittenOnlyWhenItSaysThisProgramMay)
{
    for (const QString& statement : SqlStatements(QString::fromUtf8(SiteSchemaText())))
        Sql(statement + u';');
    Sql(QStringLiteral("UPDATE schema_version SET version = 9, oldest_writer = 9;"));
    Sql(QStringLiteral("ALTER TABLE units ADD COLUMN fixture TEXT NOT NULL DEFAULT 'none';"));
    CLocalStoreFixture store(StorePath());
    store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-0000000000f1"), QStringLiteral("N-1"));
    CSiteUpload upload(StorePath(), Setting(s_pServer->TcpConnInfo()));
    const CUploadCount refused = upload.Run();
    EXPECT_EQ(refused.nSent, 0);
    EXPECT_EQ(refused.nLeft, 1);
    EXPECT_TRUE(refused.bRefused);
    EXPECT_NE(refused.strError.find("schema version 9, which only programs of version 9 and later may write"),
              std::string::npos)
        << refused.strError;
    EXPECT_EQ(Sql(QStringLiteral("SELECT count(*) FROM units")), QStringLiteral("0"));

    Sql(QStringLiteral("UPDATE schema_version SET oldest_writer = 2;"));
    CSiteUpload again(StorePath(), Setting(s_pServer->TcpConnInfo()));
    const CUploadCount taken = again.Run();
    EXPECT_EQ(taken.nTaken, 1) << taken.strError;
    EXPECT_EQ(taken.nLeft, 0);
    EXPECT_EQ(Sql(QStringLiteral("SELECT serial, fixture FROM units")), QStringLiteral("N-1|none"));
}

// The manual's two roles: the benches' can upload (and no more), the dashboards' can
// only read.
TEST_F(SiteUpload, TheReadmeRolesUploadAndOnlyRead)
{
    bool bOk = false;
    Sql(QStringLiteral("DROP DATABASE IF EXISTS units;"));
    s_pServer->Psql(QStringLiteral("CREATE DATABASE units;"), &bOk);
    ASSERT_TRUE(bOk) << Str(s_pServer->Error());
    const auto inUnits = [&](const QString& sql) {
        bool bDone = false;
        const QString out = s_pServer->Psql(sql, &bDone, QStringLiteral("units"));
        EXPECT_TRUE(bDone) << Str(s_pServer->Error());
        return out;
    };
    inUnits(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC;"));
    for (const QString& statement : SqlStatements(QString::fromUtf8(SiteSchemaText())))
        inUnits(statement + u';');
    inUnits(QStringLiteral("DROP ROLE IF EXISTS dashboard; DROP ROLE IF EXISTS bench;"));
    inUnits(ReadmeSql(QStringLiteral("CREATE ROLE dashboard")));
    inUnits(ReadmeSql(QStringLiteral("CREATE ROLE bench")));
    inUnits(QStringLiteral("ALTER ROLE bench PASSWORD 'b-pw';"));

    CLocalStoreFixture store(StorePath());
    store.AddUnit(QStringLiteral("6f1c0d7e-0000-4000-8000-0000000000e1"), QStringLiteral("R-1"));
    const QString at = QStringLiteral("127.0.0.1:%1/units").arg(s_pServer->Port());
    CSiteUpload upload(StorePath(), Setting(QStringLiteral("postgresql://bench:b-pw@") + at));
    const CUploadCount count = upload.Run();
    EXPECT_EQ(count.nSent, 1) << count.strError;
    EXPECT_EQ(inUnits(QStringLiteral("SELECT serial FROM units;")), QStringLiteral("R-1"));

    // The dashboard reads, and cannot write.
    const CSiteSetting dashboard = Setting(QStringLiteral("postgresql://dashboard:change-me@") + at);
    std::string error;
    ASSERT_TRUE(OpenSite(dashboard, QStringLiteral("dashboard"), error)) << error;
    {
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("dashboard")));
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT count(*) FROM steps")) && query.next() &&
                    query.value(0).toInt() == 3);
        EXPECT_FALSE(query.exec(QStringLiteral("DELETE FROM steps")));
        EXPECT_FALSE(query.exec(QStringLiteral("CREATE TABLE mine (n INTEGER)")));
    }
    CloseSite(QStringLiteral("dashboard"));
    EXPECT_EQ(inUnits(QStringLiteral("SELECT count(*) FROM steps;")), QStringLiteral("3"));
}

int main(int argc, char** argv)
{
    return RunTests<QCoreApplication>(argc, argv, {.pszPlatform = nullptr});
}
