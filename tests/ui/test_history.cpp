// The unit history window: what it lists from the store's answer, which serial
// number it asks for, and its read off the window's thread.
#include "ControlIds.h"
#include "DialogTemplate.h"
#include "HistoryWindow.h"
#include "LineMonitor.h"
#include "ScriptedLink.h"
#include "TestPlan.h"
#include "TestWindow.h"
#include "TimerIds.h"
#include "UiTestSupport.h"
#include "WindowUnitRecords.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

CHistoryUnit Unit(std::string start, long long wallMs, std::string station, std::string op, std::string outcome,
                  std::vector<CHistoryStep> notPassed = {})
{
    CHistoryUnit unit;
    unit.strId = "6f1c0f4e-0000-4000-8000-00000000000" + std::to_string(wallMs % 10);
    unit.strStart = std::move(start);
    unit.nStartWallMs = wallMs;
    unit.strStation = std::move(station);
    unit.strOperator = std::move(op);
    unit.strOrigin = "window";
    unit.strOutcome = std::move(outcome);
    unit.strSerial = "D4A0012345";
    unit.strRevision = "2024-06-11";
    unit.vecNotPassed = std::move(notPassed);
    return unit;
}

// A known history: three units of one terminal, newest first.
CUnitHistory KnownHistory()
{
    CUnitHistory history;
    history.vecUnits = {
        Unit("2026-12-15T14:02:03.000+09:00", 1'797'310'923'000, "BENCH-2", "kim", "PASS"),
        Unit("2026-12-14T09:30:00.500+09:00", 1'797'208'200'500, "BENCH-1", "lee", "FAIL",
             {{"ifm", "FAIL", "FAIL", ""}, {"msr", "TIMEOUT", "Wait MS Card...", "no reply within 10 s"}}),
        Unit("2026-12-01T08:00:00.000+09:00", 1'796'079'600'000, "BENCH-1", "박", "ERROR",
             {{"serial", "ERROR", "", "the line was lost"}}),
    };
    return history;
}

QString ShownTime(long long wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::vector<QString> Columns(const QTreeWidgetItem* item)
{
    std::vector<QString> out;
    for (int column = 0; column < item->columnCount(); ++column)
        out.push_back(item->text(column));
    return out;
}

// A loader that records what it was asked and answers with `answer`, after waiting
// for a release when held.
struct CFakeStore {
    CHistoryWindow::Loader Loader()
    {
        return [this](const std::string& serial) {
            std::unique_lock<std::mutex> lock(mtx);
            vecAsked.push_back(serial);
            ++nStarted;
            cv.notify_all();
            cv.wait(lock, [this] { return !bHeld; });
            CUnitHistory out = answer;
            if (!out.vecUnits.empty())
                out.vecUnits.front().strSerial = serial;
            return out;
        };
    }
    void Hold()
    {
        const std::lock_guard<std::mutex> lock(mtx);
        bHeld = true;
    }
    void Release()
    {
        {
            const std::lock_guard<std::mutex> lock(mtx);
            bHeld = false;
        }
        cv.notify_all();
    }
    // Waits (the window's loop turning) until `count` reads have begun.
    bool WaitStarted(int count)
    {
        return QTest::qWaitFor([&] {
            const std::lock_guard<std::mutex> lock(mtx);
            return nStarted >= count;
        }, 10000);
    }
    std::vector<std::string> Asked()
    {
        const std::lock_guard<std::mutex> lock(mtx);
        return vecAsked;
    }

    std::mutex mtx;
    std::condition_variable cv;
    std::vector<std::string> vecAsked;
    int nStarted = 0;
    bool bHeld = false;
    CUnitHistory answer = KnownHistory();
};

bool WaitShown(const CHistoryWindow& window)
{
    return QTest::qWaitFor([&] { return !window.Reading(); }, 10000);
}

}  // namespace

TEST(HistoryWindow, ListsTheUnitsNewestFirstWithTheStepsThatDidNotPass)
{
    CFakeStore store;
    CHistoryWindow window(store.Loader(), nullptr, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.ShowSerial(QStringLiteral("D4A0012345"));
    EXPECT_TRUE(window.Reading());
    ASSERT_TRUE(WaitShown(window));
    EXPECT_EQ(store.Asked(), std::vector<std::string>{"D4A0012345"});

    const QTreeWidget* units = window.Units();
    ASSERT_EQ(units->topLevelItemCount(), 3);
    const std::vector<std::vector<QString>> expected = {
        {ShownTime(1'797'310'923'000), "BENCH-2", "kim", "PASS", ""},
        {ShownTime(1'797'208'200'500), "BENCH-1", "lee", "FAIL", "ifm, msr"},
        {ShownTime(1'796'079'600'000), "BENCH-1", QStringLiteral("박"), "ERROR", "serial"},
    };
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(Columns(units->topLevelItem(row)), expected[row]) << "row " << row;
    // The steps that did not pass, under their unit, in the order they ran: what
    // their label showed and why.
    EXPECT_EQ(units->topLevelItem(0)->childCount(), 0);
    const QTreeWidgetItem* failed = units->topLevelItem(1);
    ASSERT_EQ(failed->childCount(), 2);
    EXPECT_EQ(Columns(failed->child(0)), (std::vector<QString>{"ifm", "", "", "FAIL", "FAIL"}));
    EXPECT_EQ(Columns(failed->child(1)),
              (std::vector<QString>{"msr", "", "", "TIMEOUT", "Wait MS Card... (no reply within 10 s)"}));
    EXPECT_TRUE(failed->isExpanded());
    EXPECT_EQ(Columns(units->topLevelItem(2)->child(0)),
              (std::vector<QString>{"serial", "", "", "ERROR", "the line was lost"}));
    // The rest of a unit is a tooltip away.
    const QString tip = failed->toolTip(0);
    EXPECT_TRUE(tip.contains("2026-12-14T09:30:00.500+09:00")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("revision 2024-06-11")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("tested from the window")) << tip.toStdString();
    EXPECT_EQ(window.Source()->text(), "D4A0012345: 3 units, newest first. From this bench's own store.");
    EXPECT_TRUE(window.grab().save(ScreenshotPath(QStringLiteral("history_window.png"))));
}

// Where the list came from, a note beside it, an error, and a serial number nothing
// is known of, each said plainly.
TEST(HistoryWindow, SaysWhereTheListCameFromAndWhatWentWrong)
{
    CUnitHistory site = KnownHistory();
    site.bFromSite = true;
    CUnitHistory local = KnownHistory();
    local.strNote = "the site database could not be reached: timeout expired; the bench's own units";
    CUnitHistory failed;
    failed.strError = "units.sqlite: unable to open database file";
    failed.strNote = "not shown beside an error";
    CUnitHistory none;
    CUnitHistory noneFromSite;
    noneFromSite.bFromSite = true;
    CUnitHistory one;
    one.vecUnits = {KnownHistory().vecUnits.front()};
    const struct {
        const char* what;
        CUnitHistory answer;
        QString text;
        int rows;
    } cases[] = {
        {"site", site, "SN-1: 3 units, newest first. From the site database.", 3},
        {"note", local,
         "SN-1: 3 units, newest first. the site database could not be reached: timeout expired; the bench's own units",
         3},
        {"error", failed, "The history of SN-1 could not be read: units.sqlite: unable to open database file", 0},
        {"none", none, "No unit with serial number SN-1 has been stored. From this bench's own store.", 0},
        {"none at the site", noneFromSite, "No unit with serial number SN-1 has been stored. From the site database.", 0},
        {"one", one, "SN-1: 1 unit. From this bench's own store.", 1},
    };
    for (const auto& c : cases) {
        CFakeStore store;
        store.answer = c.answer;
        CHistoryWindow window(store.Loader(), nullptr, nullptr);
        window.ShowSerial(QStringLiteral("SN-1"));
        ASSERT_TRUE(WaitShown(window)) << c.what;
        EXPECT_EQ(window.Source()->text(), c.text) << c.what;
        EXPECT_EQ(window.Units()->topLevelItemCount(), c.rows) << c.what;
    }
}

TEST(HistoryWindow, ReadsTheSerialTypedIn)
{
    CFakeStore store;
    CHistoryWindow window(store.Loader(), [] { return QString(); }, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Nothing on screen: the box waits for a serial number; nothing is read.
    window.ShowSerialOnScreen();
    EXPECT_EQ(window.Source()->text(), "No serial number on screen: type one and press Enter.");
    EXPECT_TRUE(window.SerialBox()->hasFocus());
    window.ShowButton()->click();
    EXPECT_EQ(window.Source()->text(), "Type a serial number and press Enter.");
    QTest::qWait(50);
    EXPECT_TRUE(store.Asked().empty());

    // Enter in the box; the spaces around a typed number are not part of it.
    QTest::keyClicks(window.SerialBox(), QStringLiteral("  AB-9 "));
    QTest::keyClick(window.SerialBox(), Qt::Key_Return);
    ASSERT_TRUE(WaitShown(window));
    // The Show button, with a number in the terminal's own letters.
    window.SerialBox()->setText(QStringLiteral("가나-7"));
    QTest::mouseClick(window.ShowButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitShown(window));
    EXPECT_EQ(store.Asked(), (std::vector<std::string>{"AB-9", "가나-7"}));
    EXPECT_TRUE(window.Source()->text().startsWith(QStringLiteral("가나-7: 3 units")));
}

TEST(HistoryWindow, SerialOnScreenIsTheLabelsFirstField)
{
    const struct {
        QString label;
        QString serial;
    } cases[] = {
        {"D4A0012345 / 2024-06-11", "D4A0012345"},
        {"AB12 / ", "AB12"},
        {" / REV2", ""},
        {"", ""},
        {"가나 / REV2", QStringLiteral("가나")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CHistoryWindow::SerialFromLabel(c.label), c.serial) << c.label.toStdString();
}

// A slow store: the window keeps working, the newest request wins, and an answer
// that comes after the window has gone goes nowhere.
TEST(HistoryWindow, ASlowReadNeitherBlocksTheWindowNorOutlivesIt)
{
    CFakeStore store;
    store.Hold();
    auto* window = new CHistoryWindow(store.Loader(), nullptr, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->ShowSerial(QStringLiteral("OLD"));
    ASSERT_TRUE(store.WaitStarted(1));
    EXPECT_TRUE(window->Reading());
    EXPECT_EQ(window->Source()->text(), "Reading the history of OLD...");
    // The window answers while the read hangs: a newer request, then a newest.
    window->ShowSerial(QStringLiteral("NEWER"));
    window->ShowSerial(QStringLiteral("NEWEST"));
    EXPECT_EQ(window->Source()->text(), "Reading the history of NEWEST...");
    QSignalSpy shown(window, &CHistoryWindow::historyShown);
    store.Release();
    ASSERT_TRUE(WaitShown(*window));
    // The old answer was dropped, the request it superseded was never read.
    EXPECT_EQ(store.Asked(), (std::vector<std::string>{"OLD", "NEWEST"}));
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.front().front().toString(), "NEWEST");
    EXPECT_TRUE(window->Source()->text().startsWith("NEWEST: 3 units"));

    // Closed in the middle of a read: it hides at once; the answer lands in the
    // hidden window.
    store.Hold();
    window->ShowSerial(QStringLiteral("CLOSED"));
    ASSERT_TRUE(store.WaitStarted(3));
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    store.Release();
    ASSERT_TRUE(WaitShown(*window));
    EXPECT_TRUE(window->Source()->text().startsWith("CLOSED: 3 units"));

    // Destroyed in the middle of a read (the program ends): it waits for the read,
    // and its answer is never delivered.
    store.Hold();
    window->ShowSerial(QStringLiteral("GONE"));
    ASSERT_TRUE(store.WaitStarted(4));
    std::thread release([&store] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        store.Release();
    });
    delete window;
    release.join();
    QTest::qWait(50);   // a stray queued answer would run (and crash) here
    EXPECT_EQ(store.Asked().back(), "GONE");
}

// A store that throws is said as an error, and the window reads again afterwards.
TEST(HistoryWindow, AThrowingStoreIsAnError)
{
    int calls = 0;
    CHistoryWindow window(
        [&calls](const std::string&) -> CUnitHistory {
            if (++calls == 1)
                throw std::runtime_error("driver not loaded");
            return KnownHistory();
        },
        nullptr, nullptr);
    window.ShowSerial(QStringLiteral("X1"));
    ASSERT_TRUE(WaitShown(window));
    EXPECT_EQ(window.Source()->text(), "The history of X1 could not be read: driver not loaded");
    window.ShowSerial(QStringLiteral("X1"));
    ASSERT_TRUE(WaitShown(window));
    EXPECT_EQ(window.Units()->topLevelItemCount(), 3);
}

namespace {

// The test window with the history attached as the application attaches it.
struct CWithHistory {
    CWithHistory() : window((link.SetPorts({1}), link), "code")
    {
        AttachHistoryWindow(window, store.Loader());
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void ReadSerial(std::string reply)
    {
        link.ScriptReply("BANNER");
        static_cast<QPushButton*>(window.Control(ctl::SetTestMode))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.Dialog().InTestMode(); }, 5000));
        window.KillTimer(TIMER_POLL);   // the poll must not take the reply below
        link.ScriptReply(std::move(reply));
        static_cast<QPushButton*>(window.Control(ctl::SerialNumber))->click();
    }

    CFakeStore store;
    CScriptedLink link;
    CTestWindow window;
};

}  // namespace

TEST(HistoryWindow, OpensFromCtrlHAndTheMenuOnceWithTheSerialOnScreen)
{
    CWithHistory h;
    h.ReadSerial("D4A0012345\0\0\0\0\0\0" "2024-06-11\0"s);
    ASSERT_EQ(static_cast<QLabel*>(h.window.Control(ctl::SerialText))->text(), "D4A0012345 / 2024-06-11");
    std::vector<std::string> sent = h.link.SentBytes();

    QAction* entry = h.window.HistoryAction();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
    EXPECT_EQ(entry->text().toStdString(), kHistoryEntryText);
    EXPECT_EQ(HistoryWindowOf(h.window), nullptr) << "made when first asked for";
    h.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
    QTest::keyClick(&h.window, Qt::Key_H, Qt::ControlModifier);
    QPointer<CHistoryWindow> history = HistoryWindowOf(h.window);
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
    EXPECT_FALSE(history->isModal());
    EXPECT_EQ(history->parentWidget(), &h.window) << "usable beside the main window's modal run";
    ASSERT_TRUE(WaitShown(*history));
    EXPECT_EQ(h.store.Asked(), std::vector<std::string>{"D4A0012345"});
    EXPECT_EQ(h.link.SentBytes(), sent) << "nothing of it reaches the line";
    EXPECT_EQ(history->SerialBox()->text(), "D4A0012345");
    EXPECT_EQ(history->Units()->topLevelItemCount(), 3);

    history->close();
#ifndef Q_OS_WIN
    // Where there is no system menu, the entry follows the line monitor's in the context menu.
    ASSERT_NE(h.window.ContextMenu(), nullptr);
    const QList<QAction*> actions = h.window.ContextMenu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[1], h.window.LineMonitorAction());
    EXPECT_EQ(actions[2], entry);
#endif
    // Another terminal on screen: the entry reads its history in the same window.
    h.link.ScriptReply("D4A0099999\0\0\0\0\0\0" "REV3"s);
    static_cast<QPushButton*>(h.window.Control(ctl::SerialNumber))->click();
    sent = h.link.SentBytes();
    entry->trigger();
    EXPECT_EQ(HistoryWindowOf(h.window), history.data());
    EXPECT_EQ(h.window.findChildren<CHistoryWindow*>().size(), 1);
    EXPECT_TRUE(history->isVisible());
    ASSERT_TRUE(WaitShown(*history));
    EXPECT_EQ(h.store.Asked(), (std::vector<std::string>{"D4A0012345", "D4A0099999"}));
    // The typed-in way and the on-screen button, in the attached window.
    history->ShowSerial(QStringLiteral("TYPED"));
    ASSERT_TRUE(WaitShown(*history));
    history->OnScreenButton()->click();
    ASSERT_TRUE(WaitShown(*history));
    EXPECT_EQ(h.store.Asked().back(), "D4A0099999");
    EXPECT_EQ(h.link.SentBytes(), sent);
}

// The program ends (the test window goes) while a read hangs: the history window
// goes with it, and nothing is left to call into it.
TEST(HistoryWindow, TheTestWindowClosingInAReadIsSafe)
{
    CFakeStore store;
    store.Hold();
    std::thread release;
    {
        CScriptedLink link;
        link.SetPorts({1});
        CTestWindow window(link, "code");
        AttachHistoryWindow(window, store.Loader());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        emit window.historyRequested();
        QPointer<CHistoryWindow> history = HistoryWindowOf(window);
        ASSERT_NE(history, nullptr);
        history->ShowSerial(QStringLiteral("SN-1"));
        ASSERT_TRUE(store.WaitStarted(1));
        window.reject();
        release = std::thread([&store] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            store.Release();
        });
    }
    release.join();
    QTest::qWait(50);
    EXPECT_EQ(store.Asked(), std::vector<std::string>{"SN-1"});
}

namespace {

// DORVA4_LOG_DIR for one test (the tests run with it off).
class CLogDirSetting {
public:
    explicit CLogDirSetting(const QString& folder) : m_old(qgetenv("DORVA4_LOG_DIR"))
    {
        qputenv("DORVA4_LOG_DIR", folder.toLocal8Bit());
    }
    ~CLogDirSetting() { qputenv("DORVA4_LOG_DIR", m_old); }

private:
    QByteArray m_old;
};

}  // namespace

// Through the bench's own store, as the application wires it: a terminal tested
// once and back on the bench shows its first visit, with the step that failed.
TEST(HistoryWindow, ShowsWhatTheBenchsStoreKeptOfTheTerminalOnScreen)
{
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    const CLogDirSetting setting(logs.path());
    CScriptedLink link;
    link.SetPorts({1});
    std::ostringstream err;
    CLineMonitor monitor(link, &err, std::nullopt);
    CTestWindow window(monitor.Link(), "code");
    monitor.Attach(window);
    CUnitRecord base;
    base.strStation = "BENCH-7";
    base.strOperator = "kim";
    CWindowUnitRecords units(window, monitor.Link(), base, std::filesystem::path(logs.path().toStdString()),
                            &err);
    AttachHistoryWindow(window, ReadUnitHistory);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto click = [&window](int id) { static_cast<QPushButton*>(window.Control(id))->click(); };
    const auto session = [&] {
        link.ScriptReply("BANNER");
        click(ctl::SetTestMode);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.Dialog().InTestMode(); }, 5000));
        window.KillTimer(TIMER_POLL);   // the poll must not take the replies below
        link.ScriptReply("D4A0012345\0\0\0\0\0\0" "REV2"s);
        click(ctl::SerialNumber);
        ASSERT_EQ(window.LabelBytes(ctl::SerialText), "D4A0012345 / REV2");
    };

    // The first visit: its card reader failed.
    session();
    link.ScriptReply("BAD");
    click(ctl::Msr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.LabelBytes(ctl::MsResultText) == "FAIL"; }, 3000));
    window.KillTimer(TIMER_POLL);
    click(ctl::EndTestMode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Dialog().InTestMode(); }, 5000));
    // Stored beside the window, a moment later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(logs.filePath(QStringLiteral("units.sqlite"))); }, 10000))
        << err.str();

    // Back on the bench: Ctrl+H shows the first visit.
    session();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_H, Qt::ControlModifier);
    CHistoryWindow* history = HistoryWindowOf(window);
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(WaitShown(*history));
    EXPECT_EQ(history->Source()->text(), "D4A0012345: 1 unit. From this bench's own store.") << err.str();
    ASSERT_EQ(history->Units()->topLevelItemCount(), 1);
    const QTreeWidgetItem* unit = history->Units()->topLevelItem(0);
    EXPECT_EQ(unit->text(1), "BENCH-7");
    EXPECT_EQ(unit->text(2), "kim");
    EXPECT_EQ(unit->text(3), "FAIL");
    EXPECT_EQ(unit->text(4), "msr");
    ASSERT_EQ(unit->childCount(), 1);
    // The reader's own words beside what its label showed.
    EXPECT_EQ(Columns(unit->child(0)), (std::vector<QString>{"msr", "", "", "FAIL", "FAIL (BAD)"}));

    // A serial number the store has never seen is no error.
    history->ShowSerial(QStringLiteral("NEVER-SEEN"));
    ASSERT_TRUE(WaitShown(*history));
    EXPECT_EQ(history->Source()->text(),
              "No unit with serial number NEVER-SEEN has been stored. From this bench's own store.");
    window.KillTimer(TIMER_POLL);
    click(ctl::EndTestMode);
}

// The filters narrow the list by date range (this PC's days), station and operator,
// and the line above it says how many of how many are shown.
TEST(HistoryWindow, FiltersByDatesStationAndOperator)
{
    CFakeStore store;
    CHistoryWindow window(store.Loader(), nullptr, nullptr);
    window.ShowSerial(QStringLiteral("D4A0012345"));
    ASSERT_TRUE(WaitShown(window));
    const auto shown = [&window] {
        std::vector<QString> stations;
        for (int row = 0; row < window.Units()->topLevelItemCount(); ++row)
            if (!window.Units()->topLevelItem(row)->isHidden())
                stations.push_back(window.Units()->topLevelItem(row)->text(2));
        return stations;
    };
    ASSERT_EQ(window.StationFilter()->count(), 3);   // any, BENCH-1, BENCH-2
    EXPECT_EQ(window.StationFilter()->itemText(1), "BENCH-1");
    const QDate day = QDateTime::fromMSecsSinceEpoch(1'797'208'200'500).toLocalTime().date();
    const struct {
        const char* what;
        QString station;
        QString op;
        bool dates;
        QDate from, to;
        std::vector<QString> operators;
    } cases[] = {
        {"none", {}, {}, false, {}, {}, {"kim", "lee", QStringLiteral("박")}},
        {"station", "BENCH-1", {}, false, {}, {}, {"lee", QStringLiteral("박")}},
        {"station and operator", "BENCH-1", "lee", false, {}, {}, {"lee"}},
        {"one day", {}, {}, true, day, day, {"lee"}},
        {"a range", {}, {}, true, day.addDays(-20), day, {"lee", QStringLiteral("박")}},
        {"nothing", "BENCH-2", "lee", false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        window.StationFilter()->setCurrentIndex(c.station.isEmpty() ? 0 : window.StationFilter()->findText(c.station));
        window.OperatorFilter()->setCurrentIndex(c.op.isEmpty() ? 0 : window.OperatorFilter()->findText(c.op));
        window.DatesFilter()->setChecked(c.dates);
        if (c.dates) {
            window.FromDate()->setDate(c.from);
            window.ToDate()->setDate(c.to);
        }
        EXPECT_EQ(shown(), c.operators) << c.what;
        const QString said = window.Source()->text();
        if (std::string(c.what) == "none") {
            EXPECT_EQ(said, "D4A0012345: 3 units, newest first. From this bench's own store.");
        } else {
            EXPECT_TRUE(said.endsWith(QStringLiteral(" %1 of 3 shown by the filters.").arg(c.operators.size())))
                << c.what << ": " << said.toStdString();
        }
    }
    // A choice made stays across a new read.
    window.StationFilter()->setCurrentIndex(window.StationFilter()->findText("BENCH-2"));
    window.OperatorFilter()->setCurrentIndex(0);
    window.DatesFilter()->setChecked(false);
    window.ShowSerial(QStringLiteral("D4A0012345"));
    ASSERT_TRUE(WaitShown(window));
    EXPECT_EQ(window.StationFilter()->currentText(), "BENCH-2");
    EXPECT_EQ(shown(), std::vector<QString>{"kim"});
}

// A long reason shows whole: its tooltip holds all of it, as rich text, which wraps
// (a plain tooltip is one line, cut at the screen's edge).
TEST(HistoryWindow, ShowsALongReasonWhole)
{
    CFakeStore store;
    std::string reason;
    for (int i = 0; i < 40; ++i)
        reason += "word" + std::to_string(i) + ' ';
    store.answer.vecUnits[1].vecNotPassed[1].strError = "the reader said " + reason + "& <more>";
    CHistoryWindow window(store.Loader(), nullptr, nullptr);
    window.ShowSerial(QStringLiteral("SN-1"));
    ASSERT_TRUE(WaitShown(window));
    const QTreeWidgetItem* step = window.Units()->topLevelItem(1)->child(1);
    const QString whole = QStringLiteral("Wait MS Card... (the reader said %1& <more>)").arg(QString::fromStdString(reason));
    EXPECT_EQ(step->text(4), whole);
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(step->toolTip(column), QStringLiteral("<qt>%1</qt>").arg(whole.toHtmlEscaped())) << column;
}

// The unit in hand: shown above its history as "testing now" with its steps so far,
// following the clicks; after END TEST MODE the store's own row replaces it, and
// "On screen" still means that unit although the labels are empty. The window opens
// beside the test window, inside the screen.
TEST(HistoryWindow, ShowsTheUnitInHandWhileItIsTested)
{
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    const CLogDirSetting setting(logs.path());
    CScriptedLink link;
    link.SetPorts({1});
    std::ostringstream err;
    CLineMonitor monitor(link, &err, std::nullopt);
    CTestWindow window(monitor.Link(), "code");
    monitor.Attach(window);
    CUnitRecord base;
    base.strStation = "BENCH-7";
    base.strOperator = "kim";
    CWindowUnitRecords units(window, monitor.Link(), base, std::filesystem::path(logs.path().toStdString()), &err);
    units.Session().SetPlan(FullTestPlan());
    AttachHistoryWindow(window, ReadUnitHistory, &units);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto click = [&window](int id) { static_cast<QPushButton*>(window.Control(id))->click(); };
    link.ScriptReply("BANNER");
    click(ctl::SetTestMode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Dialog().InTestMode(); }, 5000));
    window.KillTimer(TIMER_POLL);
    link.ScriptReply("D4A0012345\0\0\0\0\0\0" "REV2"s);
    click(ctl::SerialNumber);

    emit window.historyRequested();
    CHistoryWindow* history = HistoryWindowOf(window);
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(WaitShown(*history));
    const QRect screen = window.screen()->availableGeometry();
    ExpectBeside(history->frameGeometry(), window.frameGeometry(), screen);
    EXPECT_TRUE(screen.contains(history->geometry()))
        << history->geometry().x() << "," << history->geometry().y() << " " << history->geometry().width() << "x"
        << history->geometry().height() << " test window " << window.frameGeometry().x() << ","
        << window.frameGeometry().y() << " " << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    EXPECT_EQ(history->Source()->text(), "D4A0012345: testing now; none stored before. From this bench's own store.");
    ASSERT_EQ(history->Units()->topLevelItemCount(), 1);
    const auto inHand = [&] {
        QCoreApplication::processEvents();
        return history->Units()->topLevelItem(0);
    };
    EXPECT_EQ(inHand()->text(1), "BENCH-7");
    EXPECT_EQ(inHand()->text(3), "testing now");
    ASSERT_EQ(inHand()->childCount(), 1);
    EXPECT_EQ(Columns(inHand()->child(0)), (std::vector<QString>{"serial", "", "", "PASS", "D4A0012345 / REV2"}));

    // The next click shows in the row as it happens.
    link.ScriptReply("BAD");
    click(ctl::Msr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.LabelBytes(ctl::MsResultText) == "FAIL"; }, 3000));
    window.KillTimer(TIMER_POLL);
    ASSERT_EQ(inHand()->childCount(), 2);
    EXPECT_EQ(Columns(inHand()->child(1)), (std::vector<QString>{"msr", "", "", "FAIL", "FAIL (BAD)"}));
    EXPECT_EQ(inHand()->text(4), "msr");

    // Ended: the store has it, and the list says so once read again.
    click(ctl::EndTestMode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Dialog().InTestMode(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history->Reading() && history->Units()->topLevelItemCount() == 1 &&
                                             history->Units()->topLevelItem(0)->text(3) == "FAIL"; }, 5000))
        << history->Source()->text().toStdString() << err.str();
    EXPECT_EQ(history->Source()->text(), "D4A0012345: 1 unit. From this bench's own store.");
    EXPECT_EQ(window.LabelBytes(ctl::SerialText), "") << "END TEST MODE cleared the labels";
    history->ShowSerial(QStringLiteral("OTHER"));
    ASSERT_TRUE(WaitShown(*history));
    history->OnScreenButton()->click();
    EXPECT_EQ(history->SerialBox()->text(), "D4A0012345") << "the last unit's serial number stays on screen";
    ASSERT_TRUE(WaitShown(*history));
    EXPECT_EQ(history->Units()->topLevelItemCount(), 1);
}
