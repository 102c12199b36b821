// Bad settings and command lines given to the real program: it must stop or carry
// on cleanly, say what is wrong in words the user can act on, and never show the
// entry code's value.
#include "Settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace {

struct CRun {
    bool finished = false;
    bool crashed = false;
    int exitCode = -1;
    std::string out;
    std::string err;

    bool Said(const std::string& line) const { return out.find(line + "\n") != std::string::npos; }
};

// Runs DORVA4_Test with these settings and arguments; message boxes are accepted and
// the main window closed as soon as they show (see ModalCloser.cpp). The settings may
// replace the offscreen platform.
CRun RunTool(const QProcessEnvironment& settings, const QStringList& arguments = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DORVA4_ENTRY_CODE"));
    env.remove(QStringLiteral("DORVA4_PORT_DIR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(settings);
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(DORVA4_MODAL_CLOSER));

    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(DORVA4_TEST_PATH), arguments);
    CRun run;
    run.finished = tool.waitForStarted(10000) && tool.waitForFinished(30000);
    if (!run.finished) {
        tool.kill();
        tool.waitForFinished(5000);
    }
    run.crashed = tool.exitStatus() == QProcess::CrashExit;
    run.exitCode = tool.exitCode();
    run.out = tool.readAllStandardOutput().toStdString();
    run.err = tool.readAllStandardError().toStdString();
    return run;
}

QProcessEnvironment Setting(const char* name, const QByteArray& value)
{
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(name), QString::fromLocal8Bit(value));
    return env;
}

}  // namespace

TEST(BadSettings, InvalidEntryCodeStopsStartUpNamingTheSettingButNeverItsValue)
{
    struct Case {
        const char* what;
        QByteArray value;
        std::string secret;   // a part of the value that must appear nowhere
    } cases[] = {
        {"empty", "", ""},
        {"33 characters", QByteArray(33, 'X'), "XXXXXXXX"},
        {"control byte", "SECRET\x01VALUE", "SECRET"},
        {"not ASCII", "PASSW\xc3\x96RD", "PASSW"},
        {"tab", "HIDDEN\tONE", "HIDDEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CRun run = RunTool(Setting("DORVA4_ENTRY_CODE", c.value));
        ASSERT_TRUE(run.finished && !run.crashed) << run.err;
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find("DORVA4_ENTRY_CODE"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("box DORVA4_ENTRY_CODE"), std::string::npos) << run.out;
        EXPECT_FALSE(run.Said("window")) << "the test window opened with a bad entry code";
        if (!c.secret.empty()) {
            EXPECT_EQ(run.out.find(c.secret), std::string::npos) << run.out;
            EXPECT_EQ(run.err.find(c.secret), std::string::npos) << run.err;
        }
    }
}

TEST(BadSettings, PortFolderThatIsMissingOrHoldsNoDevice)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();

    // A folder whose entries are no serial devices at all.
    const QString junk = root + QStringLiteral("/junk");
    ASSERT_TRUE(QDir().mkpath(junk + QStringLiteral("/COM3")));
    QFile file(junk + QStringLiteral("/COM1"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a serial port\n");
    file.close();
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/gone"), junk + QStringLiteral("/COM2")));
    // A device that opens fine but is no terminal line.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), junk + QStringLiteral("/COM4")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/empty")));

    // Nothing there is a serial device, so no port is listed: the program says so
    // and carries on with an empty port box.
    const struct {
        const char* what;
        QString dir;
    } cases[] = {
        {"missing folder", root + QStringLiteral("/missing")},
        {"empty folder", root + QStringLiteral("/empty")},
        {"a file, not a folder", junk + QStringLiteral("/COM1")},
        {"regular file, dangling link, folder, /dev/null", junk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CRun run = RunTool(Setting("DORVA4_PORT_DIR", QFile::encodeName(c.dir)));
        ASSERT_TRUE(run.finished && !run.crashed) << run.err;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(run.Said("box do not exist serial port")) << run.out;
        EXPECT_TRUE(run.Said("window")) << run.out;
    }
}

// A plan that cannot be loaded stops no bench: the window opens, no box shows, and
// the fault is said (on standard error here; in the line monitor's status bar too).
TEST(BadSettings, APlanThatCannotBeLoadedIsSaidWithoutABox)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString plan = temp.filePath(QStringLiteral("eol.json"));
    QFile file(plan);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"steps": ["version", "buz9"]})");
    file.close();
    QProcessEnvironment env = Setting("DORVA4_PLAN", QFile::encodeName(plan));
    env.insert(QStringLiteral("DORVA4_LOG_DIR"), QStringLiteral("off"));
    const CRun run = RunTool(env);
    ASSERT_TRUE(run.finished && !run.crashed) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.Said("window")) << run.out;
    EXPECT_EQ(run.out.find("box "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("plan " + plan.toStdString() + ": unknown step \"buz9\" in \"steps\""), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; no unit can pass\n"), std::string::npos) << run.err;
}

TEST(CommandLine, VersionAndHelpPrintAndEndWithoutAWindow)
{
    // A platform that needs a display, and none: printing must not need one.
    QProcessEnvironment noDisplay;
    noDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    noDisplay.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
    noDisplay.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("none"));
    for (const QProcessEnvironment& env : {QProcessEnvironment(), noDisplay}) {
        SCOPED_TRACE(env.isEmpty() ? "offscreen" : "no display");
        const CRun version = RunTool(env, {QStringLiteral("--version")});
        ASSERT_TRUE(version.finished && !version.crashed) << version.err;
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out, "DORVA4_Test " DORVA4_VERSION "\n");

        const CRun help = RunTool(env, {QStringLiteral("--help")});
        ASSERT_TRUE(help.finished && !help.crashed) << help.err;
        EXPECT_EQ(help.exitCode, 0) << help.err;
        EXPECT_NE(help.out.find("Usage: "), std::string::npos) << help.out;
        for (const CSettingInfo& setting : kSettings) {
            // One line per setting: its name, then its description.
            const std::string line = std::string(setting.name) + " ";
            const auto at = help.out.find(line);
            ASSERT_NE(at, std::string::npos) << setting.name << " missing from\n" << help.out;
            const auto end = help.out.find('\n', at);
            EXPECT_NE(help.out.substr(at, end - at).find(setting.description), std::string::npos) << help.out;
        }
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--plan <file>"), std::string::npos) << help.out;
        EXPECT_FALSE(version.Said("window") || help.Said("window"));
    }
}

TEST(CommandLine, UnknownOptionOrArgumentFailsWithExitCode2BeforeAnyWindow)
{
    const struct {
        QStringList arguments;
        const char* named;   // what the error names
    } cases[] = {
        {{QStringLiteral("--bogus")}, "bogus"},
        {{QStringLiteral("-x")}, "x"},
        {{QStringLiteral("--version=3")}, "version"},
        {{QStringLiteral("COM3")}, "COM3"},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--port=COM1")}, "port"},
        {{QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("--run"), QStringLiteral("nope"),
          QStringLiteral("--port"), QStringLiteral("COM1")},
         "nope"},
    };
    // No display at all (over ssh): Qt's platform set-up used to abort here first.
    QProcessEnvironment noDisplay;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        noDisplay.insert(QString::fromLatin1(name), QString());
    for (const QProcessEnvironment& env : {QProcessEnvironment(), noDisplay})
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString() + (env.isEmpty() ? "" : ", no display"));
        const CRun run = RunTool(env, c.arguments);
        ASSERT_TRUE(run.finished && !run.crashed) << run.err;
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "no window, no message box";
    }
}

TEST(CommandLine, QtsOwnOptionsStillWork)
{
    // -platform on the command line wins over a platform that cannot start here.
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    const QStringList cases[] = {
        {QStringLiteral("-platform"), QStringLiteral("offscreen")},
        {QStringLiteral("--platform"), QStringLiteral("offscreen"), QStringLiteral("-style"), QStringLiteral("Fusion")},
        {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-reverse")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const CRun run = RunTool(env, arguments);
        ASSERT_TRUE(run.finished && !run.crashed) << run.err;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(run.Said("window")) << run.out << run.err;
    }
}
