// The site overview window on the offscreen platform: opened from Ctrl+Y beside the
// test window, its charts from the figures read, filters, a Pareto bar's attempts and
// their unit's history, a hung read that holds nothing, a newer request that replaces
// an older one, charts saved as PNG; and its screenshot for the manual.
#include "DialogTemplate.h"
#include "HistoryWindow.h"
#include "OverviewWindow.h"
#include "ScriptedLink.h"
#include "TestWindow.h"
#include "UiTestSupport.h"
#include "YieldChart.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QTimer>
#include <QComboBox>
#include <QDateEdit>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// These tests drive the overview window through a fake loader instead of a database, so every
// expected label can be traced to a row of fixed figures. The harness attaches the loader to a
// real test window; opening the overview or refreshing it sends a filter and a list of requests to
// the loader, which records them and may be held before it answers. Tests therefore wait until
// Reading() is false before they look at charts or at the recorded requests. The recorded requests
// and the hold flag are shared with the reading side under one mutex.
CYieldTable Table(QStringList columns, std::vector<QVariantList> rows)
{
    CYieldTable table;
    table.columns = std::move(columns);
    table.rows = std::move(rows);
    return table;
}

// The figures of two days on two benches, as the queries give them.
CYieldReport KnownFigures()
{
    CYieldReport report;
    report.strSource = "the site database bench@db:5432/units";
    report.bFromSite = true;
    report.nWaiting = 2;
    // The labels expected below are built from these rows, so a changed number here needs its
    // label changed too. The row {"2026-12-15", "bench-2", 4, 3, 75} becomes "2026-12-15 bench-2 =
    // 75 % (3/4)".
    report.tables = {
        {EYieldQuery::FirstPassYield,
         Table({"day", "station", "units", "passed", "yield_percent"},
               {{"2026-12-14", "bench-1", 2LL, 1LL, 50LL}, {"2026-12-14", "bench-2", 1LL, 0LL, 0LL},
                {"2026-12-15", "bench-1", 2LL, 1LL, 50LL}, {"2026-12-15", "bench-2", 4LL, 3LL, 75LL}})},
        {EYieldQuery::AttemptsPerHour,
         Table({"hour", "station", "attempts", "set_apart"},
               {{"2026-12-14T09", "bench-1", 2LL, 0LL}, {"2026-12-15T10", "bench-2", 3LL, 1LL}})},
        {EYieldQuery::FailingSteps,
         Table({"step", "words", "failures"},
               {{"ifm", "FAIL E07", 3LL}, {"entry", "the terminal did not answer the entry code", 2LL},
                {"ifm", "카드 오류 E21", 1LL}})},
        {EYieldQuery::Retests,
         Table({"unit", "unit_key", "start", "station", "outcome"},
               {{"SN0001", "53 4E 30 30 30 31", "2026-12-14T09:10:00.000+09:00", "bench-1", "FAIL"},
                {"SN0001", "53 4E 30 30 30 31", "2026-12-15T10:20:00.000+09:00", "bench-2", "PASS"}})},
        {EYieldQuery::TestTime,
         Table({"plan", "from_s", "attempts"}, {{"EOL", 30LL, 4LL}, {"EOL", 60LL, 1LL}, {"full test", 120LL, 1LL}})},
    };
    return report;
}

// A loader that records each request and answers it, after a release when held.
struct CFakeFigures {
    CYieldReader::Loader Loader()
    {
        // The loader keeps a pointer to this object, so the object must outlive every read. While
        // held it blocks its caller, which is why it has to run off the window's thread: there,
        // the test could never reach Hold(false).
        return [this](const CYieldFilter& filter, const std::vector<CYieldRequest>& requests) {
            std::unique_lock<std::mutex> lock(mtx);
            // Recorded before the wait, so Asked() already counts a read that is still held.
            vecFilters.push_back(filter);
            vecRequests.push_back(requests);
            // Waiting gives up the mutex, so Asked() and Hold() can take it while a read is held.
            // The predicate lets a read pass at once when nothing is held.
            cv.wait(lock, [this] { return !bHeld; });
            // Only the first request picks the answer: a bar's click asks for FailedUnits alone,
            // and any other list gets the full set of figures. The list must not be empty.
            if (requests.front().query == EYieldQuery::FailedUnits) {
                CYieldReport units;
                units.tables = {{EYieldQuery::FailedUnits,
                                 Table({"unit", "unit_key", "start", "station", "operator", "outcome", "id"},
                                       {{"SN0001", "53 4E 30 30 30 31", "2026-12-14T09:10:00.000+09:00", "bench-1", "lee",
                                         "FAIL", "id-1"}})}};
                return units;
            }
            CYieldReport report = KnownFigures();
            // The station is echoed into the source line so that a test can tell which request's
            // answer is on show. Without a station only the added space remains, hence "units ;"
            // in the expected text of the first test.
            report.strSource += " " + filter.strStation.toStdString();
            return report;
        };
    }
    void Hold(bool held)
    {
        {
            // The flag changes under the mutex, so a read between its check and its sleep cannot
            // miss the wake-up. The lock ends before the notification, so a woken read need not
            // wait for it.
            const std::lock_guard<std::mutex> lock(mtx);
            bHeld = held;
        }
        cv.notify_all();
    }
    size_t Asked()
    {
        const std::lock_guard<std::mutex> lock(mtx);
        return vecFilters.size();
    }
    // Guards the two vectors and bHeld. Tests read the vectors without it only once the read they
    // ask about has finished.
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<CYieldFilter> vecFilters;
    std::vector<std::vector<CYieldRequest>> vecRequests;
    bool bHeld = false;
};

// The member order matters: members are destroyed in reverse, so the window goes first, while the
// link it talks to and the figures its loader points at still exist.
struct COverviewHarness {
    // The port is there before the window looks for it.
    COverviewHarness() : window((link.SetPorts({1}), link), "code")
    {
        AttachOverviewWindow(window, figures.Loader());
        // Each unit's history is empty here; the tests only check that the history window opens
        // for the right serial number.
        AttachHistoryWindow(window, [](const std::string&) { return CUnitHistory(); });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Opens the overview and waits for its first answer. Do not call it while the figures are
    // held: the wait would run its full 10 seconds and fail. The null check in the wait keeps a
    // missing window a test failure rather than a crash.
    COverviewWindow* Open()
    {
        window.OverviewAction()->trigger();
        COverviewWindow* overview = OverviewWindowOf(window);
        EXPECT_NE(overview, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return overview && !overview->Reading(); }, 10000));
        return overview;
    }
    CFakeFigures figures;
    CScriptedLink link;
    CTestWindow window;
};

QStringList Labels(const CYieldChart* chart)
{
    QStringList labels;
    for (const CYieldBar& bar : chart->Bars())
        labels << bar.strLabel + QStringLiteral(" = ") + bar.strText;
    return labels;
}

}  // namespace

TEST(OverviewWindow, OpensFromCtrlYBesideTheTestWindowWithTheFigures)
{
    COverviewHarness h;
    // Taken before the overview opens, to compare with the bytes sent once its figures are shown.
    const auto sent = h.link.SentBytes();
    EXPECT_EQ(h.window.OverviewAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Y));
#ifndef Q_OS_WIN
    EXPECT_EQ(h.window.ContextMenu()->actions().back(), h.window.OverviewAction());
#endif
    QTest::keyClick(&h.window, Qt::Key_Y, Qt::ControlModifier);
    COverviewWindow* overview = OverviewWindowOf(h.window);
    ASSERT_NE(overview, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overview->Reading(); }, 10000));
    EXPECT_TRUE(overview->isVisible());
    ExpectBeside(overview->frameGeometry(), h.window.frameGeometry(), h.window.screen()->availableGeometry());
    EXPECT_TRUE(h.window.screen()->availableGeometry().contains(overview->geometry()));
    // Where they come from, and what waits.
    EXPECT_EQ(overview->Source()->text().toStdString(),
              "Figures from the site database bench@db:5432/units ; 2 unit(s) of this bench still waiting for the site, "
              "not counted.");
    EXPECT_EQ(Labels(overview->Chart(EYieldQuery::FirstPassYield)),
              (QStringList{"2026-12-14 bench-1 = 50 % (1/2)", "2026-12-14 bench-2 = 0 % (0/1)",
                           "2026-12-15 bench-1 = 50 % (1/2)", "2026-12-15 bench-2 = 75 % (3/4)"}));
    // The benches differ by their look, not by colour alone.
    EXPECT_NE(overview->Chart(EYieldQuery::FirstPassYield)->Bars()[0].nSeries,
              overview->Chart(EYieldQuery::FirstPassYield)->Bars()[1].nSeries);
    // The hour "2026-12-15T10" is shortened to "12-15 10h". Attempts set apart are added in
    // brackets only when there are some: bench-2 has 1, bench-1 has 0 and shows just its count.
    EXPECT_EQ(Labels(overview->Chart(EYieldQuery::AttemptsPerHour)),
              (QStringList{"12-14 09h bench-1 = 2", "12-15 10h bench-2 = 3 (+1 set apart)"}));
    EXPECT_EQ(Labels(overview->Chart(EYieldQuery::FailingSteps)),
              (QStringList{"ifm: FAIL E07 = 3", "entry: the terminal did not answer the entry code = 2",
                           "ifm: 카드 오류 E21 = 1"}));
    // from_s is the start of a ten-second span, so 30 reads as 30–39 s and 120 as 120–129 s.
    EXPECT_EQ(Labels(overview->Chart(EYieldQuery::TestTime)),
              (QStringList{"EOL 30–39 s = 4", "EOL 60–69 s = 1", "full test 120–129 s = 1"}));
    EXPECT_EQ(overview->Retests()->topLevelItemCount(), 2);
    EXPECT_EQ(h.link.SentBytes(), sent) << "nothing of it reaches the line";
    // Today by default, and one window however often it is asked for.
    ASSERT_EQ(h.figures.Asked(), 1u);
    EXPECT_EQ(h.figures.vecFilters[0].strFrom, QDate::currentDate().toString(Qt::ISODate));
    EXPECT_EQ(h.figures.vecFilters[0].strTo, QDate::currentDate().toString(Qt::ISODate));
    // Closing must only hide the window: the next request has to bring back the same object, not a
    // second one.
    overview->close();
    emit h.window.overviewRequested();
    EXPECT_EQ(OverviewWindowOf(h.window), overview);
    EXPECT_EQ(h.window.findChildren<COverviewWindow*>().size(), 1);
    EXPECT_TRUE(overview->isVisible());
}

// The filters become the reads' filters: 7 and 30 days end today, From - to its dates.
TEST(OverviewWindow, FiltersAreTheReadsFilters)
{
    COverviewHarness h;
    COverviewWindow* overview = h.Open();
    const QDate today = QDate::currentDate();
    // Today counts as one of the days, so 7 days reach back 6: on 2026-12-15 they start at
    // 2026-12-09, and 30 days at 2026-11-16.
    overview->RangeBox()->setCurrentIndex(COverviewWindow::Days7);
    EXPECT_EQ(overview->Filter().strFrom, today.addDays(-6).toString(Qt::ISODate));
    overview->RangeBox()->setCurrentIndex(COverviewWindow::Days30);
    EXPECT_EQ(overview->Filter().strFrom, today.addDays(-29).toString(Qt::ISODate));
    EXPECT_EQ(overview->Filter().strTo, today.toString(Qt::ISODate));
    overview->RangeBox()->setCurrentIndex(COverviewWindow::FromTo);
    overview->FromDate()->setDate(QDate(2026, 12, 14));
    overview->ToDate()->setDate(QDate(2026, 12, 15));
    // The spaces around the name are deliberate: the filter must carry "bench-2" without them.
    overview->StationBox()->setText(QStringLiteral(" bench-2 "));
    overview->OperatorBox()->setText(QStringLiteral("김민수"));
    overview->PlanBox()->setText(QStringLiteral("EOL"));
    overview->Refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overview->Reading(); }, 10000));
    // Opening the window has already recorded a read for today, so the filter under test is the
    // last one, not the first.
    const CYieldFilter last = h.figures.vecFilters.back();
    EXPECT_EQ(last.strFrom, "2026-12-14");
    EXPECT_EQ(last.strTo, "2026-12-15");
    EXPECT_EQ(last.strStation, "bench-2");
    EXPECT_EQ(last.strOperator, "김민수");
    EXPECT_EQ(last.strPlan, "EOL");
    EXPECT_TRUE(overview->Source()->text().contains(QStringLiteral("units bench-2")));
}

// A read that hangs holds neither window: the test window still answers, and a
// newer request replaces the one still running (its answer is dropped).
TEST(OverviewWindow, AHungReadHoldsNothingAndTheNewestRequestWins)
{
    COverviewHarness h;
    // Held before the window opens, because opening starts the first read. For the same reason
    // Open(), which waits for that read to end, is not used here.
    h.figures.Hold(true);
    h.window.OverviewAction()->trigger();
    COverviewWindow* overview = OverviewWindowOf(h.window);
    // The first read must be inside the loader before the refreshes below. If it had not begun, a
    // newer request could replace it and the count of two at the end would not hold.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.figures.Asked() == 1; }, 10000));
    EXPECT_TRUE(overview->Reading());
    // The test window's own work goes on meanwhile.
    QTimer tick;
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 2000));
    overview->StationBox()->setText(QStringLiteral("bench-9"));
    overview->Refresh();
    overview->StationBox()->setText(QStringLiteral("bench-7"));
    overview->Refresh();
    h.figures.Hold(false);
    // Reading() must stay true until the newest request is answered, not just the first. The first
    // answer has no station in its source line, so "bench-7" proves which one is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overview->Reading(); }, 10000));
    EXPECT_TRUE(overview->Source()->text().contains(QStringLiteral("units bench-7"))) << overview->Source()->text().toStdString();
    // The first and the newest were read; the one between was replaced before it began.
    EXPECT_EQ(h.figures.Asked(), 2u);
    EXPECT_EQ(h.figures.vecFilters.back().strStation, "bench-7");
}

// A Pareto bar's click lists the attempts that failed there; activating one opens its
// unit's history. Tooltips hold the exact figures.
TEST(OverviewWindow, AParetoBarListsItsAttemptsAndAUnitOpensItsHistory)
{
    COverviewHarness h;
    COverviewWindow* overview = h.Open();
    overview->Tabs()->setCurrentIndex(2);
    CYieldChart* pareto = overview->Chart(EYieldQuery::FailingSteps);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overview));
    // Bar 0 is the first row of the failing steps: ifm, "FAIL E07", 3 failures.
    const QPoint bar = pareto->BarRow(0).center();
    QHelpEvent help(QEvent::ToolTip, bar, pareto->mapToGlobal(bar));
    QApplication::sendEvent(pareto, &help);
    EXPECT_EQ(QToolTip::text(), "ifm: FAIL E07: 3");
    QTest::mouseClick(pareto, Qt::LeftButton, {}, bar);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overview->FailedUnits()->topLevelItemCount() == 1; }, 10000));
    const std::vector<CYieldRequest> asked = h.figures.vecRequests.back();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].query, EYieldQuery::FailedUnits);
    // The step and its words travel as two separate arguments, not as the joined label "ifm: FAIL
    // E07" that the bar shows.
    EXPECT_EQ(asked[0].args, (QVariantList{QStringLiteral("ifm"), QStringLiteral("FAIL E07")}));
    QTreeWidgetItem* unit = overview->FailedUnits()->topLevelItem(0);
    EXPECT_EQ(unit->text(0), "SN0001");
    EXPECT_EQ(unit->text(3), "bench-1");
    // The signal is emitted directly because whether a single or a double click activates an item
    // depends on the platform's style.
    emit overview->FailedUnits()->itemActivated(unit, 0);
    CHistoryWindow* history = HistoryWindowOf(h.window);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->SerialBox()->text(), "SN0001");
}

// Each chart saves as PNG; at twice the font (192 dpi) its rows grow with it. And the
// manual's picture.
TEST(OverviewWindow, ChartsSaveAsPngAndGrowWithTheFont)
{
    COverviewHarness h;
    COverviewWindow* overview = h.Open();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("yield.png"));
    ASSERT_TRUE(overview->SaveChartPng(0, file));
    const QImage image(file);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.height(), 4 * overview->fontMetrics().height());
    CYieldChart* chart = overview->Chart(EYieldQuery::FirstPassYield);
    // Measured before the font changes, as the base for the comparison below.
    const int row = chart->BarRow(1).height();
    QFont big = chart->font();
    big.setPointSizeF(big.pointSizeF() * 2);
    chart->setFont(big);
    // Half as much again is enough, since parts of a row such as its padding need not double with
    // the font: a 20-pixel row must reach 30, not 40.
    EXPECT_GE(chart->BarRow(1).height(), row * 3 / 2);
    // The chart has four bars, so its size hint must have room for four of the taller rows.
    EXPECT_GE(chart->sizeHint().height(), 4 * chart->BarRow(1).height());
    // Back to the window's own font, so that the picture below shows the chart at its usual size.
    chart->setFont(overview->font());

    overview->Tabs()->setCurrentIndex(0);
    // The larger of hint and minimum is taken for width and height separately: a hint of 1000 by
    // 400 gives 1000 by 520.
    overview->resize(overview->sizeHint().expandedTo(QSize(900, 520)));
    // Lets the resize and the new layout be processed before the window is grabbed.
    QTest::qWait(50);
    const QString shots = QStringLiteral(DORVA4_SCREENSHOT_DIR);
    // Saving an image does not create missing folders, so the folder is made first; one that
    // already exists is fine.
    QDir().mkpath(shots);
    EXPECT_TRUE(overview->grab().save(shots + QStringLiteral("/overview_window.png")));
}
