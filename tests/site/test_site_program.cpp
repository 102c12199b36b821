// The real program with a site database: the window and station runs upload their
// units, a server that is down or hung never holds a run, --upload and --history, and
// a password that shows up nowhere.
#include "TestMain.h"
#include "ControlIds.h"
#include "PostgresServer.h"
#include "SimProcess.h"
#include "SiteSchema.h"
#include "ToolProcess.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

namespace {

const std::string kEntryCode = "Qz7!site-code";
const std::string kPassword = "Pw-4rT;9 x";   // also a ';' and a space, which need care
// What the terminal calls itself here: text that reads as SQL, as a serial number.
const std::string kHostileSerial = "x');DROP TABLE--";

std::string Str(const QString& text) { return text.toStdString(); }

class SiteProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pServer = new CPostgresServer;
        s_bStarted = s_pServer->Start() && s_pServer->CreateRole(QStringLiteral("bench"), QString::fromStdString(kPassword));
        s_pServer->Psql(QStringLiteral("GRANT CREATE ON SCHEMA public TO bench;"));
    }
    static void TearDownTestSuite()
    {
        delete s_pServer;
        s_pServer = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_bStarted) << Str(s_pServer->Error());
        ASSERT_TRUE(m_dir.isValid());
        if (!s_pServer->IsRunning()) {
            ASSERT_TRUE(s_pServer->Start());
        }
        s_pServer->Psql(QStringLiteral("DROP TABLE IF EXISTS steps, units, schema_version;"));
        m_sim = std::make_unique<CSimProcess>();
        ASSERT_FALSE(m_sim->Start({"--serial", kHostileSerial}, {{"DORVA4_ENTRY_CODE", kEntryCode}}).empty());
    }
    void TearDown() override
    {
        s_pServer->Resume();
    }

    // The password travels in the URI, percent-encoded, as a careless set-up would have it.
    static std::string SiteUri()
    {
        return "postgresql://bench:" + QUrl::toPercentEncoding(QString::fromStdString(kPassword)).toStdString() +
               "@127.0.0.1:" + std::to_string(s_pServer->Port()) + "/postgres?connect_timeout=5";
    }
    std::string LogDir() const { return Str(m_dir.filePath(QStringLiteral("log"))); }
    std::map<std::string, std::string> Env(const std::string& db) const
    {
        return {{"DISPLAY", ""},          {"WAYLAND_DISPLAY", ""},      {"QT_QPA_PLATFORM", ""},
                {"DORVA4_PORT_DIR", m_sim->Dir()}, {"DORVA4_LOG_DIR", LogDir()}, {"DORVA4_ENTRY_CODE", kEntryCode},
                {"DORVA4_DB", db}};
    }
    CToolRun Station(const std::string& db)
    {
        return RunTool({"--run", "version,serial,buz1", "--port", "COM1", "--operator", "x'); DROP TABLE units;--",
                        "--station", "bench-7"},
                       Env(db), 120000);
    }
    CToolRun Tool(const std::vector<std::string>& args, const std::string& db) { return RunTool(args, Env(db), 120000); }

    // Every row of a table, fields joined by '|', in the local store and on the site.
    QString LocalRows(const QString& table, const QString& order)
    {
        QString rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            db.setDatabaseName(m_dir.filePath(QStringLiteral("log/units.sqlite")));
            EXPECT_TRUE(db.open());
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(QStringLiteral("SELECT * FROM %1 ORDER BY %2").arg(table, order)));
            while (query.next()) {
                QStringList fields;
                // (as the site holds a zero character: see the upload)
                for (int i = 0; i < query.record().count(); ++i)
                    fields << query.value(i).toString().replace(QChar(0), QChar(0x2400));
                rows += (rows.isEmpty() ? QString() : QStringLiteral("\n")) + fields.join(u'|');
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        return rows;
    }
    QString SiteRows(const QString& table, const QString& order)
    {
        return s_pServer->Psql(QStringLiteral("SELECT * FROM %1 ORDER BY %2;").arg(table, order));
    }
    // The password, as given or percent-encoded, in no file of the log folder.
    void ExpectNoPasswordInLogFolder()
    {
        const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(kPassword));
        QDirIterator it(m_dir.filePath(QStringLiteral("log")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            EXPECT_FALSE(content.contains(QByteArray::fromStdString(kPassword))) << Str(file.fileName());
            EXPECT_FALSE(content.contains(encoded)) << Str(file.fileName());
        }
    }
    static void ExpectNoPassword(const std::string& text)
    {
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
        EXPECT_EQ(text.find(QUrl::toPercentEncoding(QString::fromStdString(kPassword)).toStdString()), std::string::npos)
            << text;
    }

    static CPostgresServer* s_pServer;
    static bool s_bStarted;
    QTemporaryDir m_dir;
    std::unique_ptr<CSimProcess> m_sim;
};
CPostgresServer* SiteProgram::s_pServer = nullptr;
bool SiteProgram::s_bStarted = false;

}  // namespace

TEST_F(SiteProgram, AStationRunsUnitArrivesFieldByFieldAndThePasswordShowsNowhere)
{
    const CToolRun run = Station(SiteUri());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("pending"), std::string::npos) << run.err;
    const QString local = LocalRows(QStringLiteral("units"), QStringLiteral("id"));
    EXPECT_NE(local.indexOf(QString::fromStdString(kHostileSerial)), -1) << Str(local);
    EXPECT_NE(local.indexOf(QStringLiteral("x'); DROP TABLE units;--")), -1) << Str(local);
    EXPECT_EQ(SiteRows(QStringLiteral("units"), QStringLiteral("id")), local);
    EXPECT_EQ(SiteRows(QStringLiteral("steps"), QStringLiteral("unit_id, seq")),
              LocalRows(QStringLiteral("steps"), QStringLiteral("unit_id, seq")));
    EXPECT_EQ(LocalRows(QStringLiteral("outbox"), QStringLiteral("unit_id")), QString());

    ExpectNoPassword(run.out + run.err);
    ExpectNoPasswordInLogFolder();
    const CToolRun help = Tool({"--help"}, SiteUri());
    EXPECT_NE(help.out.find("DORVA4_DB"), std::string::npos) << help.out;
    ExpectNoPassword(help.out + help.err);
    // The history comes from the site: the bench's own store is gone.
    for (const char* file : {"log/units.sqlite", "log/units.sqlite-wal", "log/units.sqlite-shm"})
        QFile::remove(m_dir.filePath(QString::fromLatin1(file)));
    const CToolRun history = Tool({"--history", kHostileSerial, "--json"}, SiteUri());
    EXPECT_EQ(history.status, 0) << history.err;
    EXPECT_NE(history.out.find("\"source\": \"site\""), std::string::npos) << history.out;
    EXPECT_NE(history.out.find("bench-7"), std::string::npos) << history.out;
    EXPECT_EQ(history.err, "");
    ExpectNoPassword(history.out + history.err);
}

// libpq, and the libraries it pulls in, are mapped by a run that names a site
// database and by no other: the dynamic loader lists every library it loads.
TEST_F(SiteProgram, OnlyARunThatNamesASiteDatabaseLoadsLibpq)
{
    const auto run = [this](const std::vector<std::string>& args, const std::string& db) {
        std::map<std::string, std::string> env = Env(db);
        env["LD_DEBUG"] = "files";
        return RunTool(args, env, 120000);
    };
    const auto loadsLibpq = [](const CToolRun& r) { return r.err.find("file=libpq.so") != std::string::npos; };
    const CToolRun station = run({"--run", "version,serial,buz1", "--port", "COM1"}, "");
    EXPECT_EQ(station.status, 0) << station.err;
    EXPECT_FALSE(loadsLibpq(station));
    const CToolRun local = run({"--history", kHostileSerial, "--json"}, "");
    EXPECT_EQ(local.status, 0);
    EXPECT_NE(local.out.find("\"source\": \"local\""), std::string::npos) << local.out;
    EXPECT_FALSE(loadsLibpq(local));

    ASSERT_EQ(Tool({"--upload"}, SiteUri()).status, 0);
    const CToolRun site = run({"--history", kHostileSerial, "--json"}, SiteUri());
    EXPECT_EQ(site.status, 0);
    EXPECT_NE(site.out.find("\"source\": \"site\""), std::string::npos) << site.out;
    EXPECT_TRUE(loadsLibpq(site));
}

TEST_F(SiteProgram, WithTheServerDownUnitsQueueAndUploadSendsThemOnceItIsBack)
{
    s_pServer->Stop();
    const CToolRun run = Station(SiteUri());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("1 unit(s) stay pending"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("bench@127.0.0.1:"), std::string::npos) << run.err;
    ExpectNoPassword(run.out + run.err);

    const CToolRun down = Tool({"--upload"}, SiteUri());
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.out, "0 unit(s) uploaded, 0 already on the site, 1 left, 0 taken from records\n");
    EXPECT_NE(down.err.find("cannot be reached"), std::string::npos) << down.err;
    ExpectNoPassword(down.out + down.err);

    // The site cannot be asked: the bench's own units, and a word on stderr.
    const CToolRun history = Tool({"--history", kHostileSerial}, SiteUri());
    EXPECT_EQ(history.status, 0) << history.err;
    EXPECT_NE(history.out.find("bench-7"), std::string::npos) << history.out;
    EXPECT_NE(history.err.find("the bench's own units"), std::string::npos) << history.err;
    ExpectNoPassword(history.out + history.err);

    ASSERT_TRUE(s_pServer->Start());
    // The site answers now (with its tables, as another bench made them), and this
    // bench's pending unit is listed with its answer.
    s_pServer->Psql(QString::fromUtf8(SiteSchemaText()) +
                    QStringLiteral("GRANT ALL ON units, steps, schema_version TO bench;"));
    const CToolRun merged = Tool({"--history", kHostileSerial, "--json"}, SiteUri());
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_NE(merged.out.find("\"source\": \"site\""), std::string::npos) << merged.out;
    EXPECT_NE(merged.out.find("\"pending\": true"), std::string::npos) << merged.out;
    const CToolRun up = Tool({"--upload"}, SiteUri());
    EXPECT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(up.out, "1 unit(s) uploaded, 0 already on the site, 0 left, 0 taken from records\n");
    const CToolRun again = Tool({"--upload"}, SiteUri());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "0 unit(s) uploaded, 0 already on the site, 0 left, 0 taken from records\n");
    EXPECT_EQ(SiteRows(QStringLiteral("units"), QStringLiteral("id")), LocalRows(QStringLiteral("units"), QStringLiteral("id")));
}

TEST_F(SiteProgram, AHungServerAddsAtMostTwoSecondsToAStationRunAndASignalNone)
{
    const CToolRun without = Station("");
    ASSERT_EQ(without.status, 0) << without.err;
    s_pServer->Hang();
    const CToolRun hung = Station(SiteUri());
    EXPECT_EQ(hung.status, 0) << hung.err;
    // 2 s of waiting at the end, and room for a loaded machine.
    EXPECT_LE(hung.ms, without.ms + 2000 + 3000) << "without " << without.ms << " ms, hung " << hung.ms << " ms";
    EXPECT_GE(hung.ms, 1900);
    EXPECT_NE(hung.err.find("did not take the units within 2 s: 2 unit(s) stay pending"), std::string::npos)
        << hung.err;
    // Asked to end once its verdict is out, the run waits no more: its unit is
    // written and stored, and stays pending with the others.
    CToolIo io;
    io.bWhenOnOutput = true;
    const CToolRun ended = RunTool({"--run", "version,serial,buz1", "--port", "COM1", "--station", "bench-7"},
                                   Env(SiteUri()), io, 120000, SIGTERM, "run\t");
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_NE(ended.err.find("was not waited for: the run was asked to end: 3 unit(s) stay pending"), std::string::npos)
        << ended.err;
    s_pServer->Resume();
    const CToolRun up = Tool({"--upload"}, SiteUri());
    EXPECT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(up.out, "3 unit(s) uploaded, 0 already on the site, 0 left, 0 taken from records\n");
}

TEST_F(SiteProgram, UploadSaysWhatItNeeds)
{
    const CToolRun unset = Tool({"--upload"}, "");
    EXPECT_EQ(unset.status, 2);
    EXPECT_NE(unset.err.find("DORVA4_DB is not set"), std::string::npos) << unset.err;
    const CToolRun bad = Tool({"--upload"}, "postgresql://bench:Sesame42@db/units?nosuch=1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("DORVA4_DB"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("Sesame42"), std::string::npos) << bad.err;
    const CToolRun both = Tool({"--upload", "--list-ports"}, SiteUri());
    EXPECT_EQ(both.status, 2);
    // Nothing stored yet: nothing to send, none left.
    const CToolRun empty = Tool({"--upload"}, SiteUri());
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "0 unit(s) uploaded, 0 already on the site, 0 left, 0 taken from records\n");
}

// Runs killed at many points of their end (before, during and after the record, the
// store's commit and the upload), with the store's write-ahead log lost after some of
// the kills: every unit with a record reaches the store and, after --upload, the
// site, exactly once.
TEST_F(SiteProgram, RunsKilledAtAnyPointOfTheirEndLoseNoUnitWithARecord)
{
    CToolIo io;
    io.bWhenOnOutput = true;
    const std::filesystem::path store = std::filesystem::path(LogDir()) / "units.sqlite";
    for (int i = 0; i < 16; ++i) {
        io.nSignalDelayUs = i * 10000;   // 0 to 150 ms after the verdict's line
        const CToolRun run = RunTool({"--run", "version", "--port", "COM1", "--station", "bench-7"}, Env(SiteUri()), io,
                                     120000, SIGKILL, "run\t");
        EXPECT_TRUE(run.signalled || run.status == 0) << run.status << " " << run.err;
        if (i % 4 == 3)
            for (const char* suffix : {"-wal", "-shm"})
                std::filesystem::remove(std::filesystem::path(store).concat(suffix));
    }
    const CToolRun up = Tool({"--upload"}, SiteUri());
    EXPECT_EQ(up.status, 0) << up.out << up.err;

    QStringList records;
    QDirIterator it(m_dir.filePath(QStringLiteral("log/units")), {QStringLiteral("*.json")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray json = file.readAll();
        const qsizetype at = json.indexOf("\"id\": \"");
        ASSERT_GE(at, 0) << Str(file.fileName());
        records << QString::fromUtf8(json.mid(at + 7, 36));
    }
    records.sort();
    ASSERT_GE(records.size(), 4) << "most runs wrote their record";
    EXPECT_EQ(LocalRows(QStringLiteral("units"), QStringLiteral("id")).count(u'\n') + 1, records.size());
    EXPECT_EQ(s_pServer->Psql(QStringLiteral("SELECT id FROM units ORDER BY id;")), records.join(u'\n'));
    EXPECT_EQ(s_pServer->Psql(QStringLiteral("SELECT count(*) FROM (SELECT id FROM units GROUP BY id HAVING count(*) > 1) d;")),
              QStringLiteral("0"));
}

// The window's unit goes from a worker thread; the window's session is unchanged.
TEST_F(SiteProgram, TheWindowsUnitArrivesFieldByField)
{
    ::setenv("DORVA4_PORT_DIR", m_sim->Dir().c_str(), 1);
    ::setenv("DORVA4_LOG_DIR", LogDir().c_str(), 1);
    ::setenv("DORVA4_ENTRY_CODE", kEntryCode.c_str(), 1);
    ::setenv("DORVA4_DB", SiteUri().c_str(), 1);
    RunProgram([&](CWindowDriver& d) {
        ASSERT_TRUE(d.Choose(ctl::PortBox, QStringLiteral("COM1")));
        ASSERT_TRUE(d.Click(ctl::SetTestMode));
        ASSERT_TRUE(d.WaitUntil([&] { return d.TestMode() == 1; }, 8000));
        ASSERT_TRUE(d.Click(ctl::Version));
        ASSERT_TRUE(d.Click(ctl::EndTestMode));
        EXPECT_TRUE(d.WaitUntil([&] { return d.TestMode() == 0; }, 5000));
        // The unit is stored as the session ends; the upload follows off the window's thread.
        EXPECT_TRUE(d.WaitUntil([&] { return s_pServer->Psql(QStringLiteral("SELECT count(*) FROM units;")) ==
                                             QStringLiteral("1"); },
                                30000));
    });
    ::unsetenv("DORVA4_DB");
    ::setenv("DORVA4_LOG_DIR", "off", 1);
    const QString local = LocalRows(QStringLiteral("units"), QStringLiteral("id"));
    EXPECT_NE(local.indexOf(QStringLiteral("|window|")), -1) << Str(local);
    EXPECT_EQ(SiteRows(QStringLiteral("units"), QStringLiteral("id")), local);
    EXPECT_EQ(SiteRows(QStringLiteral("steps"), QStringLiteral("unit_id, seq")),
              LocalRows(QStringLiteral("steps"), QStringLiteral("unit_id, seq")));
    ExpectNoPasswordInLogFolder();
}

int main(int argc, char** argv)
{
    return RunTests<QApplication>(argc, argv, {.bNoLineLog = true, .bNoSite = true});
}
