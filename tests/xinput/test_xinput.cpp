// The real program on a real X server, used as a technician uses it: real clicks and
// keys (XTest) and the window manager's close. What arrives while the window waits
// (the receive poll's 50 ms every 500 ms, the entry's waits, a card wait) must act
// when the wait is over, with no further input to wake it; a close must end the
// program with the terminal told to leave ("END" at 115200) and the port released.
#include "DialogTemplate.h"
#include "SimProcess.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QPoint>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kTitle = "DORVA4 Test";

// The centre of a control, in the window's pixels: the layout's dialog units
// scaled to the window's size.
QPoint ControlCentre(int id, const QRect& window)
{
    for (const CControlRow& row : kMainWindowControls)
        if (row.id == id) {
            const double sx = double(window.width()) / kMainWindowTemplate.width;
            const double sy = double(window.height()) / kMainWindowTemplate.height;
            return QPoint(int((row.x + row.w / 2.0) * sx), int((row.y + row.h / 2.0) * sy));
        }
    return {};
}

std::size_t Count(const std::vector<SimLine>& lines, const char* dir, const char* name)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const SimLine& l) { return l.Is(dir, name); }));
}

bool IsPortNote(const SimLine& l, const char* what)
{
    return l.Is("note", "port") && l.rest.find(what) != std::string::npos;
}

// The processes that have `device` open.
std::vector<int> HoldersOf(const std::string& device)
{
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code fdError;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(fd.path(), linkError).string() == device) {
                pids.push_back(std::stoi(name));
                break;
            }
        }
    }
    return pids;
}

// The program on the X server against the simulator.
class CToolOnX {
public:
    explicit CToolOnX(const CXSession& x) : m_x(x) {}
    ~CToolOnX()
    {
        if (m_tool.state() != QProcess::NotRunning) {
            m_tool.kill();
            m_tool.waitForFinished(5000);
        }
    }

    ::testing::AssertionResult Start(const std::vector<std::string>& simArgs, const QString& logDir = QStringLiteral("off"))
    {
        if (sim.Start(simArgs).empty())
            return ::testing::AssertionFailure() << "the simulator did not start";
        QProcessEnvironment env = m_x.Environment();
        env.remove(QStringLiteral("DORVA4_ENTRY_CODE"));
        env.insert(QStringLiteral("DORVA4_PORT_DIR"), QString::fromStdString(sim.Dir()));
        env.insert(QStringLiteral("DORVA4_LOG_DIR"), logDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // The operator the checklist remembers goes to a settings folder of the test's own.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dirConfig.path());
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(DORVA4_CHECKLIST_PROBE));
        for (const auto& [name, value] : settings)
            env.insert(name, value);
        m_tool.setProcessEnvironment(env);
        m_tool.setProcessChannelMode(QProcess::MergedChannels);
        m_tool.start(QStringLiteral(DORVA4_TEST_PATH), {});
        if (!m_tool.waitForStarted(10000))
            return ::testing::AssertionFailure() << "the program did not start";
        window = m_x.FindWindow(QString::fromLatin1(kTitle), 30000);
        if (window == 0)
            return ::testing::AssertionFailure() << "no window: " << Output();
        const std::optional<QRect> geometry = m_x.Geometry(window);
        if (!geometry)
            return ::testing::AssertionFailure() << "no geometry";
        m_rcWindow = *geometry;
        // The keys go to the focused window.
        if (activate)
            m_x.Client(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                                    QString::number(window)});
        return ::testing::AssertionSuccess();
    }

    bool ClickControl(int id) const
    {
        const QPoint at = ControlCentre(id, m_rcWindow);
        return m_x.ClickAt(window, at.x(), at.y());
    }

    // Clicks SET TEST MODE and waits until the entry code went out.
    ::testing::AssertionResult BeginEntry()
    {
        if (!ClickControl(ctl::SetTestMode))
            return ::testing::AssertionFailure() << "click failed";
        if (!sim.WaitFor([](const SimLine& l) { return l.Is("recv", "ENTRY"); }, 10000))
            return ::testing::AssertionFailure() << "no entry code\n" << sim.TranscriptText();
        return ::testing::AssertionSuccess();
    }

    // Waits until the port was opened again at 115200 for test mode: the reopen's wait begins.
    ::testing::AssertionResult WaitForReopen()
    {
        const auto entry = sim.WaitFor([](const SimLine& l) { return l.Is("recv", "ENTRY"); }, 10000);
        const auto closed = entry ? sim.WaitFor([](const SimLine& l) { return IsPortNote(l, "closed"); }, 10000, *entry)
                                  : std::nullopt;
        const auto opened = closed ? sim.WaitFor([](const SimLine& l) { return IsPortNote(l, "opened"); }, 10000, *closed)
                                   : std::nullopt;
        if (!opened)
            return ::testing::AssertionFailure() << "no reopen\n" << sim.TranscriptText();
        return ::testing::AssertionSuccess();
    }

    // Enters test mode; returns once the reopen's wait (up to 1 s) is surely over.
    ::testing::AssertionResult EnterTestMode()
    {
        if (::testing::AssertionResult r = BeginEntry(); !r)
            return r;
        if (::testing::AssertionResult r = WaitForReopen(); !r)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        return ::testing::AssertionSuccess();
    }

    // Waits for the program to end; the milliseconds it took, or -1.
    long long WaitForExit(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        if (!m_tool.waitForFinished(timeoutMs))
            return -1;
        return clock.elapsed();
    }
    bool ExitedNormally() const { return m_tool.exitStatus() == QProcess::NormalExit && m_tool.exitCode() == 0; }
    int ExitCode() const { return m_tool.exitCode(); }
    // All the program has said so far.
    std::string Output()
    {
        m_strOut += m_tool.readAll().toStdString();
        return m_strOut;
    }
    // Where the checklist's control `name` is on the screen, as the probe last said.
    std::optional<QPoint> ChecklistControl(const std::string& name, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            const std::string out = Output();
            const std::string key = "at " + name + " ";
            const std::size_t at = out.rfind(key);
            if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
                const QStringList xy = QString::fromStdString(out.substr(at + key.size(), out.find('\n', at) - at - key.size()))
                                           .split(QLatin1Char(' '));
                if (xy.size() == 2)
                    return QPoint(xy[0].toInt(), xy[1].toInt());
            }
            m_tool.waitForReadyRead(100);
        } while (clock.elapsed() < timeoutMs);
        return std::nullopt;
    }
    qint64 Pid() const { return m_tool.processId(); }

    CSimProcess sim;
    unsigned long window = 0;
    // Settings (environment variables) for the program, beside the test's own.
    std::map<QString, QString> settings;
    // Start activates the test window (false: the window manager decides, as for a user).
    bool activate = true;

private:
    const CXSession& m_x;
    QProcess m_tool;
    QRect m_rcWindow;
    QTemporaryDir m_dirConfig;
    std::string m_strOut;
};

class XInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pX = new CXSession;
        QString error;
        if (!s_pX->Start(error))
            s_strError = error.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_pX;
        s_pX = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_strError.empty()) << s_strError; }

    static CXSession* s_pX;
    static std::string s_strError;
};
CXSession* XInput::s_pX = nullptr;
std::string XInput::s_strError;

}  // namespace

// Clicks spread over the receive poll's cycle (500 ms idle, then up to 50 ms of
// waiting for a reply): about one in ten lands inside the wait. Each must send
// BUZ01 promptly, with no later input to wake the window.
TEST_F(XInput, EveryClickDuringThePollReachesTheLineWithoutFurtherInput)
{
    CToolOnX tool(*s_pX);
    ASSERT_TRUE(tool.Start({}));
    ASSERT_TRUE(tool.EnterTestMode());
    const QRect geometry = *s_pX->Geometry(tool.window);
    const QPoint buz1 = ControlCentre(ctl::Buz1, geometry);
    // The pointer goes there once: after that each click is a press and a release only.
    ASSERT_TRUE(s_pX->Client(QStringLiteral("xdotool"), {QStringLiteral("mousemove"),
                                                         QStringLiteral("--window"), QString::number(tool.window),
                                                         QString::number(buz1.x()), QString::number(buz1.y())}));
    constexpr int kClicks = 40;
    std::vector<int> late;
    for (int i = 0; i < kClicks; ++i) {
        // Pauses of 150 to 590 ms, in steps that do not divide the poll's cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + (i * 97) % 443));
        const std::size_t before = Count(tool.sim.Lines(), "recv", "BUZ01");
        ASSERT_TRUE(s_pX->Click());
        QElapsedTimer clock;
        clock.start();
        while (Count(tool.sim.Lines(), "recv", "BUZ01") == before && clock.elapsed() < 1500)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Count(tool.sim.Lines(), "recv", "BUZ01") == before)
            late.push_back(i);
    }
    std::string which;
    for (int i : late)
        which += " " + std::to_string(i);
    EXPECT_TRUE(late.empty()) << late.size() << " of " << kClicks << " clicks sent nothing within 1.5 s:" << which
                              << "\n" << tool.sim.TranscriptText();
    EXPECT_EQ(Count(tool.sim.Lines(), "recv", "BUZ01"), std::size_t(kClicks));
}

// A card wait looks at the input that comes meanwhile (to see a close at once), but a
// click still runs only after the wait: BUZ01 follows the card's verdict, promptly.
TEST_F(XInput, AClickDuringACardWaitRunsAfterTheVerdict)
{
    CToolOnX tool(*s_pX);
    ASSERT_TRUE(tool.Start({"--card-delay", "2000"}));
    ASSERT_TRUE(tool.EnterTestMode());
    ASSERT_TRUE(tool.ClickControl(ctl::Ifm));
    ASSERT_TRUE(tool.sim.WaitFor([](const SimLine& l) { return l.Is("recv", "IFM"); }, 5000))
        << tool.sim.TranscriptText();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(tool.ClickControl(ctl::Buz1));
    const auto buz = tool.sim.WaitFor([](const SimLine& l) { return l.Is("recv", "BUZ01"); }, 5000);
    ASSERT_TRUE(buz) << tool.sim.TranscriptText();
    const std::vector<SimLine> lines = tool.sim.Lines();
    const auto verdict = std::find_if(lines.begin(), lines.end(), [](const SimLine& l) { return l.Is("send", "VERDICT"); });
    ASSERT_NE(verdict, lines.end()) << "BUZ01 went out inside the card wait\n" << tool.sim.TranscriptText();
    EXPECT_LT(verdict - lines.begin(), static_cast<std::ptrdiff_t>(*buz)) << tool.sim.TranscriptText();
    EXPECT_LT(lines[*buz].ms - verdict->ms, 1500) << tool.sim.TranscriptText();
    EXPECT_EQ(Count(lines, "recv", "BUZ01"), 1u) << tool.sim.TranscriptText();
}

// Ctrl+H as typed on a real keyboard opens the unit history beside the test window;
// Escape closes it and testing goes on; the program still ends as it always does
// with the history open.
TEST_F(XInput, CtrlHOpensTheUnitHistoryBesideTheTestWindow)
{
    CToolOnX tool(*s_pX);
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    ASSERT_TRUE(tool.Start({}, logs.path()));
    ASSERT_TRUE(tool.EnterTestMode());
    ASSERT_TRUE(tool.ClickControl(ctl::SerialNumber));
    ASSERT_TRUE(tool.sim.WaitFor([](const SimLine& l) { return l.Is("recv", "SN"); }, 5000))
        << tool.sim.TranscriptText();
    const auto shown = [&] {
        const std::optional<QString> found =
            s_pX->Client(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--name"), QStringLiteral("^Unit history")});
        return found && !found->trimmed().isEmpty();
    };
    const auto waitShown = [&](bool wanted) {
        QElapsedTimer clock;
        clock.start();
        while (shown() != wanted && clock.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return shown() == wanted;
    };

    ASSERT_TRUE(s_pX->Key(QStringLiteral("ctrl+h")));
    ASSERT_TRUE(waitShown(true)) << tool.Output();
    ASSERT_TRUE(s_pX->Key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitShown(false)) << tool.Output();
    ASSERT_TRUE(tool.ClickControl(ctl::Buz1));
    ASSERT_TRUE(tool.sim.WaitFor([](const SimLine& l) { return l.Is("recv", "BUZ01"); }, 5000))
        << "testing goes on\n" << tool.sim.TranscriptText();

    ASSERT_TRUE(s_pX->Key(QStringLiteral("ctrl+h")));
    ASSERT_TRUE(waitShown(true)) << tool.Output();
    ASSERT_TRUE(s_pX->CloseWindow(tool.window));
    ASSERT_GE(tool.WaitForExit(8000), 0) << "the program is still running\n" << tool.sim.TranscriptText();
    EXPECT_TRUE(tool.ExitedNormally()) << tool.ExitCode() << tool.Output();
    ASSERT_TRUE(tool.sim.WaitFor([](const SimLine& l) { return l.Is("recv", "END"); }, 2000))
        << "no END\n" << tool.sim.TranscriptText();
    EXPECT_EQ(Count(tool.sim.Lines(), "recv", "END"), 1u) << tool.sim.TranscriptText();
}

namespace {

enum class Moment { EntryWait, ReopenWait, CardWait };
enum class Way { Escape, WindowManager };

struct CloseCase {
    Moment moment;
    Way way;
};

std::string Name(const CloseCase& c)
{
    const char* moment = c.moment == Moment::EntryWait ? "EntryWait" : c.moment == Moment::ReopenWait ? "ReopenWait" : "CardWait";
    return std::string(c.way == Way::Escape ? "Escape" : "WindowManager") + "In" + moment;
}

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << Name(c);
}

class XInputClose : public XInput, public ::testing::WithParamInterface<CloseCase> {};

}  // namespace

// A close in any wait of entering test mode, or in a card wait, ends the program:
// "END" at 115200 is the last thing the terminal hears (a card wait's cancel byte
// just before it), the port is closed and the process is gone.
TEST_P(XInputClose, EndsTheProgramWithEndOnTheLine)
{
    const CloseCase& c = GetParam();
    CToolOnX tool(*s_pX);
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    // The card's verdict would come long after the program should have ended.
    ASSERT_TRUE(tool.Start({"--card-delay", "30000"}, logs.path()));
    switch (c.moment) {
    case Moment::EntryWait:
        // The entry code is answered at once; then the window waits a second.
        ASSERT_TRUE(tool.BeginEntry());
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        break;
    case Moment::ReopenWait:
        // Reopened at 115200, the window waits up to a second for a reply that
        // this terminal does not send.
        ASSERT_TRUE(tool.BeginEntry());
        ASSERT_TRUE(tool.WaitForReopen());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        break;
    case Moment::CardWait:
        ASSERT_TRUE(tool.EnterTestMode());
        ASSERT_TRUE(tool.ClickControl(ctl::Ifm));
        ASSERT_TRUE(tool.sim.WaitFor([](const SimLine& l) { return l.Is("recv", "IFM"); }, 5000))
            << tool.sim.TranscriptText();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        break;
    }
    ASSERT_TRUE(c.way == Way::Escape ? s_pX->Key(QStringLiteral("Escape")) : s_pX->CloseWindow(tool.window));

    // After the wait (at most a second), in a card wait at its next read (0.5 s);
    // the rest is margin for a loaded machine. Without the close acted on, the
    // program would run on (a card wait: 15 s).
    const long long ms = tool.WaitForExit(c.moment == Moment::CardWait ? 5000 : 8000);
    ASSERT_GE(ms, 0) << "the program is still running\n" << tool.sim.TranscriptText();
    EXPECT_TRUE(tool.ExitedNormally()) << tool.ExitCode() << tool.Output();

    ASSERT_TRUE(tool.sim.WaitFor([](const SimLine& l) { return l.Is("recv", "END"); }, 2000))
        << "no END\n" << tool.sim.TranscriptText();
    EXPECT_EQ(HoldersOf(tool.sim.Device()), std::vector<int>()) << "the port is still open";
    std::vector<SimLine> recv;
    for (const SimLine& l : tool.sim.Lines())
        if (l.direction == "recv")
            recv.push_back(l);
    ASSERT_FALSE(recv.empty());
    const SimLine& end = recv.back();
    EXPECT_TRUE(end.Is("recv", "END")) << "END is the last thing the terminal hears\n" << tool.sim.TranscriptText();
    EXPECT_EQ(end.baud, 115200);
    EXPECT_FALSE(end.Garbled() || end.Ignored()) << tool.sim.TranscriptText();
    EXPECT_EQ(Count(recv, "recv", "END"), 1u) << tool.sim.TranscriptText();
    if (c.moment == Moment::CardWait) {
        ASSERT_GE(recv.size(), 2u);
        EXPECT_TRUE(recv[recv.size() - 2].Is("recv", "CANCEL")) << "the cancel byte goes just before END\n"
                                                                << tool.sim.TranscriptText();
        EXPECT_EQ(Count(tool.sim.Lines(), "send", "VERDICT"), 0u) << tool.sim.TranscriptText();
        // The card step got no verdict: its record says it was cut, not that the reader timed out.
        std::vector<std::string> outcomes;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logs.path().toStdString()))
            if (entry.path().extension() == ".json") {
                QFile file(QString::fromStdString(entry.path().string()));
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                const QJsonObject unit = QJsonDocument::fromJson(file.readAll()).object();
                outcomes.push_back(unit.value(QStringLiteral("outcome")).toString().toStdString());
                for (const QJsonValue step : unit.value(QStringLiteral("steps")).toArray())
                    outcomes.push_back(step.toObject().value(QStringLiteral("name")).toString().toStdString() + ' ' +
                                       step.toObject().value(QStringLiteral("outcome")).toString().toStdString());
            }
        EXPECT_EQ(outcomes, (std::vector<std::string>{"ABORTED", "ifm ABORTED"})) << tool.Output();
    } else {
        EXPECT_EQ(Count(recv, "recv", "CANCEL"), 0u) << tool.sim.TranscriptText();
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, XInputClose,
                         ::testing::Values(CloseCase{Moment::EntryWait, Way::Escape},
                                           CloseCase{Moment::EntryWait, Way::WindowManager},
                                           CloseCase{Moment::ReopenWait, Way::Escape},
                                           CloseCase{Moment::ReopenWait, Way::WindowManager},
                                           CloseCase{Moment::CardWait, Way::Escape},
                                           CloseCase{Moment::CardWait, Way::WindowManager}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return Name(info.param); });

// The display goes away under the program in test mode (a session ending without
// a signal first): the terminal still hears "END" and the session's unit record is
// written before the program exits.
TEST(XInputDisplay, LostDisplayLeavesTestModeAndWritesTheUnitRecord)
{
    CXSession x;   // its own server, to take away
    QString error;
    ASSERT_TRUE(x.Start(error)) << error.toStdString();
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    CToolOnX tool(x);
    ASSERT_TRUE(tool.Start({}, logs.path()));
    ASSERT_TRUE(tool.EnterTestMode());
    // One step, so the session is a unit with something in it.
    ASSERT_TRUE(tool.ClickControl(ctl::Buz1));
    ASSERT_TRUE(tool.sim.WaitFor([](const SimLine& l) { return l.Is("recv", "BUZ01"); }, 5000))
        << tool.sim.TranscriptText();

    x.KillServer();
    const long long ms = tool.WaitForExit(10000);
    const std::string said = tool.Output();
    ASSERT_GE(ms, 0) << "the program is still running\n" << said;
    const auto end = tool.sim.WaitFor([](const SimLine& l) { return l.Is("recv", "END"); }, 2000);
    ASSERT_TRUE(end) << tool.sim.TranscriptText() << said;
    EXPECT_EQ(tool.sim.Lines()[*end].baud, 115200);

    std::vector<std::filesystem::path> records;
    const std::filesystem::path units = std::filesystem::path(logs.path().toStdString()) / "units";
    if (std::filesystem::exists(units))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(units))
            if (entry.path().extension() == ".json")
                records.push_back(entry.path());
    EXPECT_EQ(records.size(), 1u) << said;
    bool csv = false;
    for (const auto& entry : std::filesystem::directory_iterator(logs.path().toStdString()))
        csv = csv || entry.path().filename().string().rfind("units-", 0) == 0;
    EXPECT_TRUE(csv) << said;
}

namespace {

unsigned long ActiveWindow(const CXSession& x)
{
    const std::optional<QString> active = x.Client(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    return active ? active->trimmed().toULong() : 0;
}

bool WindowShown(const CXSession& x, const QString& title)
{
    const std::optional<QString> found = x.Client(
        QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^") + title});
    return found && !found->trimmed().isEmpty();
}

bool WaitShown(const CXSession& x, const QString& title, bool wanted)
{
    QElapsedTimer clock;
    clock.start();
    while (WindowShown(x, title) != wanted && clock.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return WindowShown(x, title) == wanted;
}

// A real click (XTest) at a point of the screen.
bool ClickAtScreen(const CXSession& x, const QPoint& at)
{
    return x.Client(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

// The units the program recorded in `folder`: the outcome, each step's name and
// outcome, and the label.
std::vector<std::string> RecordedUnits(const QString& folder)
{
    std::vector<std::string> out;
    const std::filesystem::path units = std::filesystem::path(folder.toStdString()) / "units";
    if (!std::filesystem::exists(units))
        return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(units)) {
        if (entry.path().extension() != ".json")
            continue;
        QFile file(QString::fromStdString(entry.path().string()));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject unit = QJsonDocument::fromJson(file.readAll()).object();
        out.push_back("unit " + unit.value(QStringLiteral("outcome")).toString().toStdString() + " label " +
                      unit.value(QStringLiteral("label_serial")).toString().toStdString());
        for (const QJsonValue step : unit.value(QStringLiteral("steps")).toArray())
            out.push_back(step.toObject().value(QStringLiteral("name")).toString().toStdString() + ' ' +
                          step.toObject().value(QStringLiteral("outcome")).toString().toStdString());
    }
    return out;
}

}  // namespace

// The checklist opens with the program beside the test window, inside the screen,
// and the window manager leaves the focus with the test window: Enter, as typed,
// clicks SET TEST MODE, its first focus.
TEST_F(XInput, TheChecklistOpensBesideTheTestWindowWhichKeepsTheFocus)
{
    CToolOnX tool(*s_pX);
    tool.activate = false;
    ASSERT_TRUE(tool.Start({}));
    const unsigned long checklist = s_pX->FindWindow(QStringLiteral("Checklist"), 10000);
    ASSERT_NE(checklist, 0u) << tool.Output();
    ASSERT_TRUE(tool.ChecklistControl("checklistYes")) << "the checklist is placed";
    QElapsedTimer clock;
    clock.start();
    while (ActiveWindow(*s_pX) != tool.window && clock.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ActiveWindow(*s_pX), tool.window) << "the checklist took the focus";
    const std::optional<QRect> test = s_pX->Geometry(tool.window);
    const std::optional<QRect> beside = s_pX->Geometry(checklist);
    ASSERT_TRUE(test && beside);
    const auto text = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    EXPECT_FALSE(beside->intersects(*test)) << "over the test window: " << text(*beside) << " on " << text(*test);
    EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(*beside)) << "off the screen";

    ASSERT_TRUE(s_pX->Key(QStringLiteral("Return")));
    EXPECT_TRUE(tool.sim.WaitFor([](const SimLine& l) { return l.Is("recv", "ENTRY"); }, 10000))
        << "Enter did not click SET TEST MODE\n" << tool.sim.TranscriptText();
}

// The same clicks on the test window with the checklist closed, and open and answered
// (Yes by a click, No by the key N, a label scanned with its Enter): the terminal
// hears the same requests at the same speeds, and only the records differ, by the
// answers and the label.
TEST_F(XInput, AnsweringTheChecklistLeavesTheLineAsItWas)
{
    struct CRun {
        std::vector<std::string> heard;
        std::vector<std::string> units;
    };
    const auto run = [](bool checklist, CRun& out) {
        CToolOnX tool(*s_pX);
        QTemporaryDir logs;
        ASSERT_TRUE(logs.isValid());
        if (!checklist)
            tool.settings[QStringLiteral("DORVA4_CHECKLIST")] = QStringLiteral("off");
        ASSERT_TRUE(tool.Start({}, logs.path()));
        ASSERT_TRUE(tool.EnterTestMode());
        const auto clickAndHear = [&tool](int id, const char* request) {
            const std::size_t from = tool.sim.Lines().size();
            ASSERT_TRUE(tool.ClickControl(id));
            ASSERT_TRUE(tool.sim.WaitFor([&](const SimLine& l) { return l.Is("recv", request); }, 5000, from))
                << request << "\n" << tool.sim.TranscriptText();
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        };
        clickAndHear(ctl::Version, "VER");
        clickAndHear(ctl::Buz1, "BUZ01");
        if (checklist) {
            const std::optional<QPoint> yes = tool.ChecklistControl("checklistYes");
            ASSERT_TRUE(yes) << tool.Output();
            ASSERT_TRUE(ClickAtScreen(*s_pX, *yes));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        clickAndHear(ctl::Led1, "LED01");
        if (checklist) {
            const unsigned long window = s_pX->FindWindow(QStringLiteral("Checklist"), 5000);
            ASSERT_TRUE(s_pX->Client(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"),
                                                                 QStringLiteral("--sync"), QString::number(window)}));
            ASSERT_TRUE(s_pX->Key(QStringLiteral("n")));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        clickAndHear(ctl::Buz2, "BUZ02");
        if (checklist) {
            // A scanner types into the field that has the focus, then Enter.
            const std::optional<QPoint> label = tool.ChecklistControl("checklistLabel");
            ASSERT_TRUE(label);
            ASSERT_TRUE(ClickAtScreen(*s_pX, *label));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_TRUE(s_pX->Client(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("TB0001")}));
            ASSERT_TRUE(s_pX->Key(QStringLiteral("Return")));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        clickAndHear(ctl::EndTestMode, "END");
        ASSERT_TRUE(s_pX->CloseWindow(tool.window));
        ASSERT_GE(tool.WaitForExit(8000), 0) << "the program is still running\n" << tool.sim.TranscriptText();
        for (const SimLine& l : tool.sim.Lines())
            if (l.direction == "recv")
                out.heard.push_back(l.name + " " + std::to_string(l.baud) + " " + l.bytes +
                                    (l.Garbled() || l.Ignored() ? " !" : ""));
        out.units = RecordedUnits(logs.path());
    };
    CRun closed, open;
    ASSERT_NO_FATAL_FAILURE(run(false, closed));
    ASSERT_NO_FATAL_FAILURE(run(true, open));
    EXPECT_EQ(open.heard, closed.heard);
    EXPECT_GE(closed.heard.size(), 6u);   // the entry code, VER, BUZ01, LED01, BUZ02, END
    EXPECT_EQ(closed.units, (std::vector<std::string>{"unit INCOMPLETE label ", "version PASS", "buz1 SENT", "led1 SENT",
                                                      "buz2 SENT"}));
    EXPECT_EQ(open.units, (std::vector<std::string>{"unit FAIL label TB0001", "version PASS", "buz1 PASS", "led1 FAIL",
                                                    "buz2 SENT"}));
}

// Kept closed (DORVA4_CHECKLIST=off), the checklist opens on Ctrl+K as typed, and
// Escape closes it; the program ends as always with it open.
TEST_F(XInput, CtrlKOpensTheChecklistKeptClosed)
{
    CToolOnX tool(*s_pX);
    tool.settings[QStringLiteral("DORVA4_CHECKLIST")] = QStringLiteral("off");
    ASSERT_TRUE(tool.Start({}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(WindowShown(*s_pX, QStringLiteral("Checklist")));
    ASSERT_TRUE(s_pX->Key(QStringLiteral("ctrl+k")));
    ASSERT_TRUE(WaitShown(*s_pX, QStringLiteral("Checklist"), true)) << tool.Output();
    ASSERT_TRUE(s_pX->Key(QStringLiteral("Escape")));
    ASSERT_TRUE(WaitShown(*s_pX, QStringLiteral("Checklist"), false)) << tool.Output();
    ASSERT_TRUE(s_pX->Client(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                                         QString::number(tool.window)}));
    ASSERT_TRUE(s_pX->Key(QStringLiteral("ctrl+k")));
    ASSERT_TRUE(WaitShown(*s_pX, QStringLiteral("Checklist"), true)) << tool.Output();
    ASSERT_TRUE(s_pX->CloseWindow(tool.window));
    ASSERT_GE(tool.WaitForExit(8000), 0) << "the program is still running";
    EXPECT_TRUE(tool.ExitedNormally()) << tool.ExitCode() << tool.Output();
}

// Ctrl+Y as typed on a real keyboard opens the site overview beside the test window,
// which keeps the focus: the next clicks go out as before, and the program ends as it
// always does with the overview open.
TEST_F(XInput, CtrlYOpensTheOverviewBesideTheTestWindowWhichKeepsTheFocus)
{
    CToolOnX tool(*s_pX);
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    ASSERT_TRUE(tool.Start({}, logs.path()));
    ASSERT_TRUE(tool.EnterTestMode());
    ASSERT_TRUE(s_pX->Key(QStringLiteral("ctrl+y")));
    const unsigned long overview = s_pX->FindWindow(QStringLiteral("Site overview"), 10000);
    ASSERT_NE(overview, 0u) << tool.Output();
    QElapsedTimer clock;
    clock.start();
    while (ActiveWindow(*s_pX) != tool.window && clock.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ActiveWindow(*s_pX), tool.window) << "the overview took the focus";
    const std::optional<QRect> test = s_pX->Geometry(tool.window);
    const std::optional<QRect> beside = s_pX->Geometry(overview);
    ASSERT_TRUE(test && beside);
    const auto text = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    EXPECT_FALSE(beside->contains(test->center())) << "over the test window's middle: " << text(*beside);
    // Placed below, where openbox takes the position asked for as its frame's and so
    // lowers the window by its title bar: its top left is on the screen.
    EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(beside->topLeft())) << "off the screen: " << text(*beside)
                                                                     << " beside " << text(*test);

    ASSERT_TRUE(tool.ClickControl(ctl::Buz1));
    ASSERT_TRUE(tool.sim.WaitFor([](const SimLine& l) { return l.Is("recv", "BUZ01"); }, 5000))
        << "testing goes on\n" << tool.sim.TranscriptText();
    ASSERT_TRUE(s_pX->CloseWindow(tool.window));
    ASSERT_GE(tool.WaitForExit(8000), 0) << "the program is still running\n" << tool.sim.TranscriptText();
    EXPECT_TRUE(tool.ExitedNormally()) << tool.ExitCode() << tool.Output();
    EXPECT_EQ(Count(tool.sim.Lines(), "recv", "END"), 1u) << tool.sim.TranscriptText();
}
