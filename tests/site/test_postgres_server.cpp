// The test server itself: what the site tests rely on when they stop, kill and hang it.
#include "PostgresServer.h"

#include <QProcess>

#include <gtest/gtest.h>

TEST(PostgresServer, KeepsItsDataAndPortAcrossAKillAndAStop)
{
    CPostgresServer server;
    ASSERT_TRUE(server.IsReady()) << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    bool bOk = false;
    server.Psql(QStringLiteral("CREATE TABLE kept (n INTEGER); INSERT INTO kept VALUES (7);"), &bOk);
    ASSERT_TRUE(bOk) << server.Error().toStdString();
    const int port = server.Port();

    server.Kill();
    EXPECT_FALSE(server.IsRunning());
    server.Psql(QStringLiteral("SELECT 1;"), &bOk);
    EXPECT_FALSE(bOk);
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    EXPECT_EQ(server.Port(), port);
    EXPECT_EQ(server.Psql(QStringLiteral("SELECT n FROM kept;")), QStringLiteral("7"));

    server.Stop();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    EXPECT_EQ(server.Psql(QStringLiteral("SELECT n FROM kept;")), QStringLiteral("7"));
}

TEST(PostgresServer, AHungServerAnswersNothingUntilResumed)
{
    CPostgresServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    ASSERT_TRUE(server.CreateRole(QStringLiteral("bench"), QStringLiteral("s3cret")));

    auto psqlOverTcp = [&](const QString& password, int timeoutMs) {
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), password);
        env.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("30"));
        psql.setProcessEnvironment(env);
        psql.start(QStringLiteral(DORVA4_PG_BIN "/psql"),
                   {QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-w"),
                    QStringLiteral("-c"), QStringLiteral("SELECT current_user"), server.TcpConnInfo("bench")});
        const bool bDone = psql.waitForFinished(timeoutMs);
        if (!bDone)
            psql.kill(), psql.waitForFinished();
        return std::make_pair(bDone, QString::fromUtf8(psql.readAllStandardOutput()).trimmed());
    };
    EXPECT_EQ(psqlOverTcp(QStringLiteral("s3cret"), 30000), std::make_pair(true, QStringLiteral("bench")));
    EXPECT_EQ(psqlOverTcp(QStringLiteral("wrong"), 30000).second, QString());

    server.Hang();
    EXPECT_FALSE(psqlOverTcp(QStringLiteral("s3cret"), 1500).first);   // the kernel accepts; nobody answers
    server.Resume();
    EXPECT_EQ(psqlOverTcp(QStringLiteral("s3cret"), 30000), std::make_pair(true, QStringLiteral("bench")));
}
