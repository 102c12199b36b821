// The real program ended by a signal, as `kill`, a closed terminal or Ctrl+C end
// it: in test mode it must leave the terminal as closing the window does, with
// "END" on the line (the simulator's transcript), and exit normally. A card wait
// ends at its next read: the cancel byte, then "END", long before the card's verdict.
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct SignalCase {
    int signal;
    const char* name;
    bool cardWait;   // the signal comes during a card wait
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name << (c.cardWait ? " in a card wait" : " in test mode");
}

// Reads the program's standard output until it has said `line`.
bool WaitForLine(QProcess& tool, std::string& out, const std::string& line, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (out.find(line + "\n") == std::string::npos) {
        if (clock.elapsed() > timeoutMs || tool.state() != QProcess::Running)
            return false;
        tool.waitForReadyRead(100);
        out += tool.readAllStandardOutput().toStdString();
    }
    return true;
}

class EndSignals : public ::testing::TestWithParam<SignalCase> {};

}  // namespace

TEST_P(EndSignals, LeaveTestModeWithEndThenExit)
{
    const SignalCase& c = GetParam();
    CSimProcess sim;
    const std::string device = sim.Start({"--card-delay", "10000"});
    ASSERT_FALSE(device.empty());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DORVA4_ENTRY_CODE"));
    env.insert(QStringLiteral("DORVA4_PORT_DIR"), QString::fromStdString(sim.Dir()));
    env.insert(QStringLiteral("DORVA4_LOG_DIR"), QStringLiteral("off"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(DORVA4_TEST_MODE_HOLDER));
    env.insert(QStringLiteral("DORVA4_HOLDER_CARD"), c.cardWait ? QStringLiteral("1") : QStringLiteral("0"));
    // The program keeps a signal it was started to ignore ignored (nohup, a
    // background job's SIGINT), and a child inherits that: start it from defaults.
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        std::signal(signal, SIG_DFL);
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(DORVA4_TEST_PATH), {});
    ASSERT_TRUE(tool.waitForStarted(10000));
    std::string out;
    const bool ready = WaitForLine(tool, out, c.cardWait ? "card wait" : "test mode", 30000);
    if (!ready) {
        tool.kill();
        tool.waitForFinished(5000);
    }
    ASSERT_TRUE(ready) << out << tool.readAllStandardError().toStdString();
    if (c.cardWait) {
        // The card wait begins 10 ms after IFM is sent and lasts until the verdict,
        // 10 s after the terminal got IFM: signal well inside it, even on a busy machine.
        ASSERT_TRUE(sim.WaitFor([](const SimLine& l) { return l.Is("recv", "IFM"); }, 5000)) << sim.TranscriptText();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }

    ::kill(static_cast<pid_t>(tool.processId()), c.signal);
    QElapsedTimer ending;
    ending.start();
    const bool finished = tool.waitForFinished(30000);
    const qint64 endingMs = ending.elapsed();
    if (!finished) {
        tool.kill();
        tool.waitForFinished(5000);
    }
    out += tool.readAllStandardOutput().toStdString();
    const std::string said = out + tool.readAllStandardError().toStdString();
    ASSERT_TRUE(finished) << c.name << " did not end the program\n" << said;
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(tool.exitCode(), 0) << said;

    // "END" at 115200, intact, after everything else the program sent; in a card
    // wait right after the cancel byte, and no verdict came first.
    ASSERT_TRUE(sim.WaitFor([](const SimLine& l) { return l.Is("recv", "END"); }, 5000)) << sim.TranscriptText();
    const std::vector<SimLine> lines = sim.Lines();
    std::size_t end = lines.size(), verdict = lines.size(), lastRecv = 0, cancel = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].Is("recv", "END"))
            end = i;
        if (lines[i].Is("send", "VERDICT"))
            verdict = i;
        if (lines[i].Is("recv", "CANCEL"))
            cancel = i;
        if (lines[i].direction == "recv")
            lastRecv = i;
    }
    ASSERT_LT(end, lines.size());
    EXPECT_EQ(end, lastRecv) << sim.TranscriptText();
    EXPECT_EQ(lines[end].baud, 115200);
    EXPECT_FALSE(lines[end].Garbled()) << sim.TranscriptText();
    EXPECT_FALSE(lines[end].Ignored()) << sim.TranscriptText();
    if (c.cardWait) {
        // At the wait's next read (0.5 s), with a wide margin for a loaded machine.
        EXPECT_LT(endingMs, 5000);
        EXPECT_LT(cancel, end) << sim.TranscriptText();
        EXPECT_LT(end, verdict) << "the card wait ran on after the signal\n" << sim.TranscriptText();
    } else {
        EXPECT_EQ(cancel, lines.size()) << sim.TranscriptText();
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignals,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM", false}, SignalCase{SIGHUP, "SIGHUP", false},
                                           SignalCase{SIGINT, "SIGINT", false}, SignalCase{SIGTERM, "SIGTERM", true}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name) + (info.param.cardWait ? "InCardWait" : "InTestMode");
                         });
