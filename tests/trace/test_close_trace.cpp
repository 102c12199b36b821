// The real program, traced: what DORVA4_Test does to its serial port when the
// window is closed in test mode. It sends "END", and the bytes must leave the
// line before the port's settings change or it is closed; on a real line a
// change under bytes still in the UART garbles them and the terminal stays in
// test mode. A pseudo-terminal has no line to garble them on, so the order of
// the program's calls on the port is what is checked (see PortCallLog.cpp).
#include "PortCallOrder.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<SPortCall> ReadPortCalls(const std::string& file)
{
    std::vector<SPortCall> calls;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        SPortCall c;
        std::string name;
        fields >> c.fd >> name;
        std::getline(fields >> std::ws, c.detail);
        for (EPortCall call : {EPortCall::Write, EPortCall::Settings, EPortCall::Flush, EPortCall::Drain,
                               EPortCall::Close})
            if (name == PortCallName(call))
                c.call = call;
        calls.push_back(c);
    }
    return calls;
}

}  // namespace

TEST(CloseTrace, ClosingTheWindowInTestModeDrainsTheEndBeforeTheLineChanges)
{
    CSimProcess sim;
    const std::string device = sim.Start({});
    ASSERT_FALSE(device.empty());
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString log = temp.filePath(QStringLiteral("port-calls.log"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DORVA4_ENTRY_CODE"));
    env.insert(QStringLiteral("DORVA4_PORT_DIR"), QString::fromStdString(sim.Dir()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DORVA4_PORT_CALL_LOG"), log);
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(DORVA4_PORT_CALL_LOG_LIB " " DORVA4_TEST_MODE_CLOSER));
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(DORVA4_TEST_PATH), {});
    const bool finished = tool.waitForStarted(10000) && tool.waitForFinished(60000);
    if (!finished) {
        tool.kill();
        tool.waitForFinished(5000);
    }
    const std::string out = tool.readAllStandardOutput().toStdString();
    ASSERT_TRUE(finished) << out;
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0);
    ASSERT_EQ(out, "window\ntest mode\nclosing\n") << tool.readAllStandardError().toStdString();

    // The terminal got the "END" (a pty delivers it whatever the order).
    EXPECT_TRUE(sim.WaitFor([](const SimLine& l) { return l.Is("recv", "END"); }, 5000)) << sim.TranscriptText();

    const std::vector<SPortCall> calls = ReadPortCalls(log.toStdString());
    const std::string text = DescribePortCalls(calls);
    // The program's port is the simulator's device, and "END" was its last write.
    int port = -1;
    for (const SPortCall& c : calls)
        if (c.call == EPortCall::Settings && c.detail.ends_with(" " + device))
            port = c.fd;
    ASSERT_GE(port, 0) << text;
    std::size_t end = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].fd == port && calls[i].call == EPortCall::Write && calls[i].detail == "END")
            end = i;
    ASSERT_LT(end, calls.size()) << text;
    // After it: a drain, and no settings change, flush or close of the port before it.
    EXPECT_EQ(FirstUndrainedChange(calls), "") << text;
    bool drained = false, closed = false;
    for (std::size_t i = end + 1; i < calls.size(); ++i) {
        if (calls[i].fd != port)
            continue;
        drained = drained || (calls[i].call == EPortCall::Drain && !closed);
        closed = closed || calls[i].call == EPortCall::Close;
    }
    EXPECT_TRUE(drained) << text;
    EXPECT_TRUE(closed) << text;
}
