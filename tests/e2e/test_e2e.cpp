// The real program (its start-up, window, test logic and serial link) against the
// simulated terminal over a pseudo-terminal, with real time.
#include "TestMain.h"
#include "ControlIds.h"
#include "SimProcess.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace std::string_literals;

namespace {
const QString kBanner = QStringLiteral("DORVA4 TEST MODE");   // the simulator's defaults
const QString kVersion = QStringLiteral("DORVA4 V1.02 SIM");
const QString kSwVersion = QStringLiteral("SW 2.15");

constexpr int kEnterMs = 8000;   // entry: 1 s wait, reply waits, reopen and its 1 s read

class EndToEnd : public ::testing::Test {
protected:
    void StartSim(std::vector<std::string> args = {})
    {
        ASSERT_FALSE(m_sim.Start(args).empty());
        // The program finds the simulator as COM1 and nothing else.
        ::setenv("DORVA4_PORT_DIR", m_sim.Dir().c_str(), 1);
    }

    // Requests the terminal received since line `from`, as "<baud> <name>", with
    // "ignored", "garbled" or "?" marking anything it did not act on.
    std::vector<std::string> Received(std::size_t from = 0) const
    {
        std::vector<std::string> out;
        const std::vector<SimLine> lines = m_sim.Lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].direction == "recv")
                out.push_back(std::to_string(lines[i].baud) + " " + lines[i].name +
                              (lines[i].Ignored() ? " ignored" : "") + (lines[i].Garbled() ? " garbled" : ""));
        return out;
    }

    void EnterTestMode(CWindowDriver& d, const QString& baud)
    {
        ASSERT_TRUE(d.Choose(ctl::PortBox, QStringLiteral("COM1")));
        ASSERT_TRUE(d.Choose(ctl::BaudBox, baud));
        ASSERT_TRUE(d.Click(ctl::SetTestMode));
        ASSERT_TRUE(d.WaitUntil([&] { return d.TestMode() == 1; }, kEnterMs));
    }

    // Waits until a label shows `text`; returns how long it then kept showing it, or
    // -1 when it never showed it or never changed again.
    qint64 ShownFor(CWindowDriver& d, int id, const QString& text, int appearMs, int holdMs)
    {
        if (!d.WaitUntil([&] { return d.Text(id) == text; }, appearMs))
            return -1;
        QElapsedTimer shown;
        shown.start();
        if (!d.WaitUntil([&] { return d.Text(id) != text; }, holdMs))
            return -1;
        return shown.elapsed();
    }

    CSimProcess m_sim;
};
}  // namespace

// A technician's typical run: the entry at the chosen baud rate, the reopen at 115200,
// VERSION, IFM with GOOD then cleared, END TEST MODE.
TEST_F(EndToEnd, TypicalRun)
{
    StartSim({"--card-delay", "300"});
    RunProgram([&](CWindowDriver& d) {
        // Only SET TEST MODE, the boxes and "*" are enabled at start.
        EXPECT_EQ(d.Text(ctl::PortBox), "COM1");
        EXPECT_TRUE(d.Enabled(ctl::SetTestMode));
        EXPECT_FALSE(d.Enabled(ctl::EndTestMode));
        EXPECT_FALSE(d.Enabled(ctl::Version));

        ASSERT_TRUE(d.Choose(ctl::BaudBox, QStringLiteral("38400")));
        ASSERT_TRUE(d.Click(ctl::SetTestMode));
        // The terminal's answer to the entry code shows at once; the controls are on.
        EXPECT_EQ(d.Text(ctl::SwVersionText), kBanner);
        EXPECT_TRUE(d.Enabled(ctl::Version));
        EXPECT_TRUE(d.Enabled(ctl::EndTestMode));
        ASSERT_TRUE(d.WaitUntil([&] { return d.TestMode() == 1; }, kEnterMs));
        EXPECT_FALSE(d.Enabled(ctl::SetTestMode));

        ASSERT_TRUE(d.Click(ctl::Version));
        EXPECT_EQ(d.Text(ctl::VersionText), kVersion);

        ASSERT_TRUE(d.Click(ctl::Ifm));
        EXPECT_EQ(d.Text(ctl::IcResultText), "Wait IC Card...");
        const qint64 goodMs = ShownFor(d, ctl::IcResultText, QStringLiteral("GOOD"), 5000, 5000);
        EXPECT_GE(goodMs, 300);   // about 500 ms
        EXPECT_LE(goodMs, 2000);
        EXPECT_EQ(d.Text(ctl::IcResultText), "");

        ASSERT_TRUE(d.Click(ctl::EndTestMode));
        for (int label : {ctl::VersionText, ctl::SerialText, ctl::IcResultText, ctl::MsResultText,
                          ctl::SwVersionText})
            EXPECT_EQ(d.Text(label), "") << label;
        EXPECT_FALSE(d.Enabled(ctl::EndTestMode));
        EXPECT_FALSE(d.Enabled(ctl::Version));
        EXPECT_TRUE(d.WaitUntil([&] { return d.Enabled(ctl::SetTestMode); }, 3000));
        EXPECT_TRUE(d.WaitUntil([&] { return d.TestMode() == 0; }, 3000));
    });

    // Exactly these requests, at these baud rates, and nothing the terminal did not know.
    const std::vector<std::string> expected = {"38400 ENTRY", "115200 VER", "115200 IFM", "115200 BUZ03",
                                               "115200 END"};
    EXPECT_EQ(Received(), expected) << m_sim.TranscriptText();

    const std::vector<SimLine> lines = m_sim.Lines();
    const auto find = [&](const std::string& dir, const std::string& name) {
        return std::find_if(lines.begin(), lines.end(), [&](const SimLine& l) { return l.Is(dir, name); });
    };
    const auto entry = find("recv", "ENTRY");
    ASSERT_NE(entry, lines.end());
    EXPECT_EQ(entry->rest.find("(10 bytes"), 0u);
    EXPECT_EQ(find("recv", "VER")->bytes, "VER");
    EXPECT_EQ(find("recv", "IFM")->bytes, "IFM");
    EXPECT_EQ(find("recv", "END")->bytes, "END");
    // The first connection was closed before the terminal heard anything at 115200.
    const auto closed = std::find_if(entry, lines.end(), [](const SimLine& l) {
        return l.Is("note", "port") && l.rest.starts_with("closed");
    });
    EXPECT_LT(closed, find("recv", "VER")) << m_sim.TranscriptText();
    // One second between buzzer signal 3 and "END".
    const long long leaveMs = find("recv", "END")->ms - find("recv", "BUZ03")->ms;
    EXPECT_GE(leaveMs, 950);
    EXPECT_LE(leaveMs, 1500);
    // The tool closed the port after leaving test mode.
    EXPECT_TRUE(m_sim.WaitFor([](const SimLine& l) { return l.Is("note", "port") && l.rest.starts_with("closed"); },
                              3000, static_cast<std::size_t>(find("recv", "END") - lines.begin())))
        << m_sim.TranscriptText();
}

// The loop test with the terminal in test mode: three queries, then twelve outputs in
// order, 500 ms apart on the terminal's clock.
TEST_F(EndToEnd, LoopTestTiming)
{
    StartSim({"--serial", "1234567890ABCDEF", "--revision", "REV2"});
    std::size_t mark = 0;
    RunProgram([&](CWindowDriver& d) {
        EnterTestMode(d, QStringLiteral("115200"));
        if (HasFatalFailure())
            return;
        mark = m_sim.Lines().size();
        ASSERT_TRUE(d.Click(ctl::LoopTest));
        EXPECT_EQ(d.Text(ctl::SwVersionText), kSwVersion);
        EXPECT_EQ(d.Text(ctl::VersionText), kVersion);
        EXPECT_EQ(d.Text(ctl::SerialText), "1234567890ABCDEF / REV2");
        EXPECT_TRUE(d.Enabled(ctl::LoopTest));
        EXPECT_TRUE(d.HasFocus(ctl::LoopTest));
        // The last output leaves microseconds before the window would close; what
        // closing does to bytes still on the line is ClosingTheWindowInTestModeLeavesIt's.
        EXPECT_TRUE(d.WaitUntil([&] { return Received(mark).size() >= 15; }, 3000));
    });

    const std::vector<std::string> expected = {
        "115200 SWV",   "115200 VER",   "115200 SN",    "115200 BUZ01", "115200 BUZ02",
        "115200 BUZ03", "115200 BUZ04", "115200 LED0*", "115200 LED00", "115200 LED0*",
        "115200 LED00", "115200 LED0*", "115200 LED00", "115200 LED0*", "115200 LED00"};
    // The simulator reads everything the program sent before it notes the close.
    m_sim.WaitFor([](const SimLine& l) { return l.Is("note", "port") && l.rest.starts_with("closed"); }, 5000, mark);
    std::vector<std::string> received = Received(mark);
    received.resize(std::min(received.size(), expected.size()));   // END from closing the window
    ASSERT_EQ(received, expected) << m_sim.TranscriptText();

    std::vector<long long> outputs;
    for (const SimLine& l : m_sim.Lines())
        if (l.direction == "recv" && (l.name.starts_with("BUZ") || l.name.starts_with("LED")))
            outputs.push_back(l.ms);
    ASSERT_EQ(outputs.size(), 12u);
    // 500 ms apart: never early; late only by what a loaded machine adds, well short
    // of a second wait.
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        EXPECT_GE(outputs[i] - outputs[i - 1], 450) << "between output " << i << " and " << i + 1;
        EXPECT_LT(outputs[i] - outputs[i - 1], 900) << "between output " << i << " and " << i + 1;
    }
}

// The other queries and card results, and data the terminal sends on its own.
TEST_F(EndToEnd, QueriesCardsAndUnsolicitedData)
{
    StartSim({"--serial", "SN-0042", "--revision", "B", "--card-delay", "300", "--fail-text", "NG 12"});
    RunProgram([&](CWindowDriver& d) {
        EnterTestMode(d, QStringLiteral("19200"));
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(d.Click(ctl::SerialNumber));
        EXPECT_EQ(d.Text(ctl::SerialText), "SN-0042 / B");
        ASSERT_TRUE(d.Click(ctl::SwVer));
        EXPECT_EQ(d.Text(ctl::SwVersionText), kSwVersion);

        // A failed magnetic card read: any reply but GOOD shows FAIL.
        m_sim.Command("fail");
        ASSERT_TRUE(m_sim.WaitFor([](const SimLine& l) { return l.Is("note", "next-card"); }, 3000));
        ASSERT_TRUE(d.Click(ctl::Msr));
        EXPECT_EQ(d.Text(ctl::MsResultText), "Wait MS Card...");
        EXPECT_GT(ShownFor(d, ctl::MsResultText, QStringLiteral("FAIL"), 5000, 5000), 0);
        EXPECT_EQ(d.Text(ctl::MsResultText), "");

        // No verdict at all: 30 reads of the link's receive wait, then Timeout.
        m_sim.Command("none");
        ASSERT_TRUE(m_sim.WaitFor([](const SimLine& l) { return l.Is("note", "next-card") && l.rest == "none"; },
                                  3000));
        QElapsedTimer wait;
        wait.start();
        ASSERT_TRUE(d.Click(ctl::Ifm));
        EXPECT_EQ(d.Text(ctl::IcResultText), "Wait IC Card...");
        ASSERT_TRUE(d.WaitUntil([&] { return d.Text(ctl::IcResultText) == "Timeout"; }, 30000));
        EXPECT_GE(wait.elapsed(), 10000);   // 30 x 500 ms
        EXPECT_TRUE(d.WaitUntil([&] { return d.Text(ctl::IcResultText) == ""; }, 3000));

        // Unsolicited data shows for about 500 ms, and the poll goes on afterwards.
        for (const char* text : {"HELLO", "AGAIN"}) {
            m_sim.Command("send "s + text);
            const qint64 shownMs = ShownFor(d, ctl::ReceivedText, QString::fromLatin1(text), 3000, 3000);
            EXPECT_GE(shownMs, 300) << text;
            EXPECT_LE(shownMs, 2000) << text;
            EXPECT_EQ(d.Text(ctl::ReceivedText), "") << text;
        }
    });

    std::vector<std::string> received = Received();
    const std::vector<std::string> expected = {"19200 ENTRY", "115200 SN", "115200 SWV", "115200 MSR",
                                               "115200 IFM"};
    received.resize(std::min(received.size(), expected.size()));
    EXPECT_EQ(received, expected) << m_sim.TranscriptText();
    for (const SimLine& l : m_sim.Lines()) {
        if (l.Is("recv", "SN")) {
            EXPECT_EQ(l.bytes, "SN\0"s);
        }
        if (l.Is("recv", "MSR")) {
            EXPECT_EQ(l.bytes, "MSR\0W"s);
        }
    }
}

// Closing the window in test mode takes the terminal out of it: "END" must be on the
// wire whole, at 115200, before the port's speed changes. The simulator garbles bytes
// whose line settings change while they are still being sent, as a real UART would.
TEST_F(EndToEnd, ClosingTheWindowInTestModeLeavesIt)
{
    StartSim();
    std::size_t mark = 0;
    RunProgram([&](CWindowDriver& d) {
        EnterTestMode(d, QStringLiteral("38400"));
        if (HasFatalFailure())
            return;
        mark = m_sim.Lines().size();
        // What the title bar's close button does: a close event, no click on END TEST MODE.
        d.Window().close();
        EXPECT_FALSE(d.Window().isVisible());
    });
    if (HasFatalFailure())
        return;

    EXPECT_TRUE(m_sim.WaitFor([](const SimLine& l) { return l.Is("note", "test-mode") && l.rest == "off"; }, 3000,
                              mark))
        << m_sim.TranscriptText();
    const std::vector<std::string> expected = {"115200 END"};
    EXPECT_EQ(Received(mark), expected) << m_sim.TranscriptText();
    for (const SimLine& l : m_sim.Lines())
        EXPECT_FALSE(l.Garbled()) << m_sim.TranscriptText();
}

// The terminal goes away mid-session: nothing hangs or crashes, and the next SET
// TEST MODE says the port cannot be opened.
TEST_F(EndToEnd, PortVanishesMidSession)
{
    StartSim();
    RunProgram([&](CWindowDriver& d) {
        EnterTestMode(d, QStringLiteral("57600"));
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(d.Click(ctl::Version));
        ASSERT_EQ(d.Text(ctl::VersionText), kVersion);

        ASSERT_EQ(m_sim.Quit(), 0);

        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(d.Click(ctl::Version));
        EXPECT_EQ(d.Text(ctl::VersionText), "");
        ASSERT_TRUE(d.Click(ctl::Ifm));
        EXPECT_TRUE(d.WaitUntil([&] { return d.Text(ctl::IcResultText) == "Timeout"; }, 20000));
        ASSERT_TRUE(d.Click(ctl::LedAllOn));
        ASSERT_TRUE(d.Click(ctl::EndTestMode));
        EXPECT_TRUE(d.WaitUntil([&] { return d.Enabled(ctl::SetTestMode); }, 5000));
        EXPECT_LT(clock.elapsed(), 25000);

        const QString message = d.CloseMessageBoxDuring([&] { d.Click(ctl::SetTestMode); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot open the serial port COM1"))) << message.toStdString();
        // Still idle: nothing to test with, ready to try again.
        EXPECT_TRUE(d.Enabled(ctl::SetTestMode));
        EXPECT_FALSE(d.Enabled(ctl::EndTestMode));
        EXPECT_EQ(d.TestMode(), 0);

        // The terminal comes back on the same port: the program can enter test mode again.
        CSimProcess back;
        ASSERT_FALSE(back.Start({}).empty());
        ::setenv("DORVA4_PORT_DIR", back.Dir().c_str(), 1);
        EnterTestMode(d, QStringLiteral("57600"));
        ASSERT_TRUE(d.Click(ctl::Version));
        EXPECT_EQ(d.Text(ctl::VersionText), kVersion);
    });
}

int main(int argc, char** argv)
{
    // No display on CI; the tool and the simulator use the terminal's factory code;
    // no line log in the user's folder (the tests of the log name a folder of their own).
    return RunTests<QApplication>(argc, argv, {.bFactoryEntryCode = true, .bNoLineLog = true});
}
