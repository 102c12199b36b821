// Faults on the line, with the real window, the real link and the simulated
// terminal: odd bytes in replies, a flood of unsolicited data, and the port going
// away mid-session and coming back.
#include "TestMain.h"
#include "ControlIds.h"
#include "LineMonitor.h"
#include "NativeSerialLink.h"
#include "ProgramName.h"
#include "SimProcess.h"
#include "TestWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

using namespace std::string_literals;

namespace {

constexpr const char* kEntryCode = "@@@5193@@@";

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentBytes()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Runs the event loop for `ms`, as the window's own exec() would.
void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        Pump(20);
    }
    return true;
}

// The window on the simulator, linked as COM1 through DORVA4_PORT_DIR.
class LineFaults : public ::testing::Test {
protected:
    void SetUp() override { StartWindow({"--version", "FIRST"}); }

    void TearDown() override
    {
        m_window.reset();
        m_monitor.reset();
        unsetenv("DORVA4_PORT_DIR");
    }

    // The window on the real link, with the line record attached as the program
    // attaches it (log off).
    void StartWindow(const std::vector<std::string>& simArgs)
    {
        m_window.reset();
        m_monitor.reset();
        m_sim = std::make_unique<CSimProcess>();
        ASSERT_FALSE(m_sim->Start(simArgs).empty());
        setenv("DORVA4_PORT_DIR", m_sim->Dir().c_str(), 1);
        m_monitor = std::make_unique<CLineMonitor>(m_link, &m_err, std::nullopt);
        m_window = std::make_unique<CTestWindow>(m_monitor->Link(), kEntryCode);
        m_monitor->Attach(*m_window);
        m_window->show();
        Pump(50);
        ASSERT_EQ(m_window->PortBoxText(), "COM1");
    }

    // Clicks like the user: the handler runs to its end before this returns.
    void Click(int id) { static_cast<QAbstractButton*>(m_window->Control(id))->click(); }
    bool Enabled(int id) const { return m_window->Control(id)->isEnabled(); }
    std::string Label(int id) const { return m_window->LabelBytes(id); }

    // VERSION and what came back. A poll that falls due between the request and its
    // read takes the reply to the received-data label; that is how the tool works,
    // so the reply is looked for there too.
    std::string QueryVersion()
    {
        Click(ctl::Version);
        const std::string shown = Label(ctl::VersionText);
        return shown.empty() ? Label(ctl::ReceivedText) : shown;
    }

    bool EnterTestMode()
    {
        Click(ctl::SetTestMode);
        return PumpUntil([this] { return m_window->Dialog().InTestMode(); }, 10000);
    }

    CNativeSerialLink m_link;
    std::ostringstream m_err;
    std::unique_ptr<CSimProcess> m_sim;
    std::unique_ptr<CLineMonitor> m_monitor;
    std::unique_ptr<CTestWindow> m_window;
};

}  // namespace

TEST_F(LineFaults, OddRepliesAreShownExactlyAsReceived)
{
    // Bytes a terminal might send that a tty, a text codec or a rich-text label could
    // eat, turn into something else, or read past: raw mode and plain text keep them.
    const std::string control = "\x01\x03\x04\x11\x13\r\n\x1a\x1b[1m\x7f"s;
    const std::string notUtf8 = "\xff\xfe\xc3(\xa0\xe2\x82"s;
    const std::string sixtyFour(64, 'V');
    struct Case {
        const char* what;
        std::string escaped;   // as the simulator's "send" takes it
        std::string shown;
    } cases[] = {
        {"control bytes", "\\x01\\x03\\x04\\x11\\x13\\r\\n\\x1a\\x1b[1m\\x7f", control},
        {"not UTF-8", "\\xff\\xfe\\xc3(\\xa0\\xe2\\x82", notUtf8},
        {"markup", "<b>bold</b>", "<b>bold</b>"},
        {"ampersands", "&&", "&&"},
        {"zero byte ends the text", "AB\\0CD", "AB"},
        {"64 bytes, no zero", sixtyFour, sixtyFour},
    };
    ASSERT_TRUE(EnterTestMode());
    auto* received = static_cast<QLabel*>(m_window->Control(ctl::ReceivedText));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unsolicited data: the poll shows it in the received-data label.
        ASSERT_TRUE(PumpUntil([&] { return Label(ctl::ReceivedText).empty(); }, 3000));
        m_sim->Command("send " + c.escaped);
        ASSERT_TRUE(PumpUntil([&] { return !Label(ctl::ReceivedText).empty(); }, 3000));
        EXPECT_EQ(Label(ctl::ReceivedText), c.shown);
        EXPECT_EQ(received->text(), QString::fromLocal8Bit(c.shown.data(), qsizetype(c.shown.size())));
        EXPECT_EQ(received->textFormat(), Qt::PlainText);
    }
}

TEST_F(LineFaults, ReplyLongerThanTheBufferShowsItsFirst64BytesAndDropsTheRest)
{
    std::string reply;
    for (int i = 0; i < 70; ++i)
        reply += char('0' + i % 43);
    StartWindow({"--version", reply});
    ASSERT_TRUE(EnterTestMode());
    ASSERT_TRUE(PumpUntil([&] { return Label(ctl::ReceivedText).empty(); }, 3000));

    Click(ctl::Version);
    const std::string version = Label(ctl::VersionText);
    // The six bytes beyond the buffer are the same reply's: read and dropped, so no
    // poll shows them and the next query's reply comes alone. (Should a poll fall
    // due right after the request, it takes the reply, shows its first 64 bytes,
    // and the query gets nothing.)
    std::set<std::string> shown;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { shown.insert(Label(ctl::ReceivedText)); });
    look.start(20);
    Pump(1500);
    look.stop();
    if (version.size() == 64) {
        EXPECT_EQ(version, reply.substr(0, 64));
    } else {
        EXPECT_EQ(version, "");
        EXPECT_EQ(shown.count(reply.substr(0, 64)), 1u);
    }
    EXPECT_EQ(shown.count(reply.substr(64)), 0u);
    Click(ctl::SerialNumber);
    EXPECT_EQ(Label(ctl::SerialText), "SIM0000000000001 / REV2");

    // The monitor shows the rest as dropped.
    m_monitor->FlushRows();
    std::vector<std::string> dropped;
    for (int i = 0; i < m_monitor->Model().rowCount(); ++i)
        if (m_monitor->Model().Row(i).kind == CLineRow::Kind::Dropped)
            dropped.push_back(m_monitor->Model().Row(i).strBytes);
    EXPECT_EQ(dropped, std::vector<std::string>{reply.substr(64)});
}

TEST_F(LineFaults, FloodOfUnsolicitedDataKeepsMemoryFlatAndTheWindowResponsive)
{
    ASSERT_TRUE(EnterTestMode());

    // Twice what 115200 bit/s can carry, for ten seconds.
    std::atomic<bool> flooding = true;
    CSimProcess* sim = m_sim.get();
    std::thread flood([sim, &flooding] {
        for (int n = 0; flooding; ++n) {
            sim->Command("send FLOOD " + std::to_string(n) + " " + std::string(50, 'x'));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    // A timer of our own stands for the user: it must keep firing between polls.
    int ticks = 0;
    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    std::set<std::string> shown;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        longestGapMs = std::max(longestGapMs, sinceTick.restart());
        shown.insert(Label(ctl::ReceivedText));
    });
    tick.start(20);

    Pump(2000);
    const long settled = ResidentBytes();
    const int ticksBefore = ticks;
    Pump(8000);
    const long grown = ResidentBytes() - settled;
    const int ticksDuring = ticks - ticksBefore;
    flooding = false;
    flood.join();
    tick.stop();

    // Flat, with room for caches and allocator slack: a backlog kept in small pieces
    // grows by megabytes within these seconds.
    EXPECT_LT(grown, 4L << 20) << "resident memory grew by " << grown << " bytes in 8 s";
    EXPECT_GE(ticksDuring, 40) << "of about 400 possible";
    EXPECT_LT(longestGapMs, 2000);
    EXPECT_GE(shown.size(), 4u) << "the received-data label should show the flood as it comes";
    EXPECT_TRUE(m_window->Dialog().InTestMode());

    // Still in charge of the terminal: leaving test mode reaches it.
    const std::size_t from = m_sim->Lines().size();
    Click(ctl::EndTestMode);
    EXPECT_TRUE(m_sim->WaitFor([](const SimLine& l) { return l.Is("recv", "END"); }, 5000, from, Pump));
}

TEST_F(LineFaults, PortVanishingMidSessionAndComingBack)
{
    ASSERT_TRUE(EnterTestMode());
    ASSERT_EQ(QueryVersion(), "FIRST");

    // The terminal goes away: its device and its link disappear.
    ASSERT_EQ(m_sim->Quit(), 0);

    // The poll goes on against the dead port: no busy loop, no long block.
    int ticks = 0;
    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        longestGapMs = std::max(longestGapMs, sinceTick.restart());
    });
    tick.start(20);
    const double cpuBefore = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    Pump(4000);
    const double cpu = CpuSeconds() - cpuBefore;
    const double seconds = wall.elapsed() / 1000.0;
    tick.stop();
    EXPECT_LT(cpu, 0.25 * seconds) << cpu << " s of CPU in " << seconds << " s polling a dead port";
    EXPECT_LT(longestGapMs, 1500);
    EXPECT_GE(ticks, 20);

    // The user is told once, with the port's name and the reason, without a
    // message box: in the window's title, on standard error, and as a row of the
    // line record.
    const std::string lost = "COM1 (" + m_sim->Dir() + "/COM1) was disconnected";
    EXPECT_EQ(m_err.str(), ProgramMessage(lost));
    EXPECT_TRUE(m_window->windowTitle().endsWith(QString::fromStdString(lost))) << m_window->windowTitle().toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    m_monitor->FlushRows();
    int notes = 0;
    for (int i = 0; i < m_monitor->Model().rowCount(); ++i)
        if (m_monitor->Model().Row(i).kind == CLineRow::Kind::Note) {
            ++notes;
            EXPECT_EQ(m_monitor->Model().Row(i).Text(), lost);
            EXPECT_EQ(m_monitor->Model().Row(i).strPort, "COM1");
        }
    EXPECT_EQ(notes, 1);

    // A query on the dead port ends without hanging and leaves the window alive.
    QElapsedTimer query;
    query.start();
    Click(ctl::Version);
    EXPECT_LT(query.elapsed(), 3000);

    // Leaving test mode works on a dead port too.
    Click(ctl::EndTestMode);
    ASSERT_TRUE(PumpUntil([this] { return Enabled(ctl::SetTestMode); }, 5000));
    Pump(100);

    // The terminal comes back as COM1: test mode can be entered again and it answers.
    auto back = std::make_unique<CSimProcess>();
    ASSERT_FALSE(back->Start({"--version", "BACK AGAIN"}).empty());
    setenv("DORVA4_PORT_DIR", back->Dir().c_str(), 1);
    m_sim = std::move(back);
    ASSERT_TRUE(EnterTestMode());
    EXPECT_TRUE(m_sim->WaitFor([](const SimLine& l) { return l.Is("recv", "ENTRY"); }, 1000, 0, Pump))
        << m_sim->TranscriptText();
    EXPECT_EQ(QueryVersion(), "BACK AGAIN");
    // Bytes on the line again: the title is the caption alone.
    EXPECT_EQ(m_window->windowTitle().toStdString(), "DORVA4 Test  V1.02   115200bps");
    EXPECT_EQ(m_err.str(), ProgramMessage(lost)) << "told once";
}

int main(int argc, char** argv)
{
    return RunTests<QApplication>(argc, argv, {.bForcePlatform = true});
}
