// The line monitor window, the results history taken from the main window's labels,
// and the log's problems as the user sees them.
#include "ControlIds.h"
#include "LineMonitor.h"
#include "LineMonitorWindow.h"
#include "LineTableModel.h"
#include "ScriptedLink.h"
#include "TestWindow.h"
#include "TimeZone.h"
#include "TimerIds.h"
#include "WindowUnitRecords.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QLabel>
#include <QTest>
#include <QToolTip>
#include <QHeaderView>
#include <QHelpEvent>

#include <gtest/gtest.h>

#include <sstream>

using namespace std::string_literals;

namespace {

CLineRow Row(CLineRow::Kind kind, long long ms, std::string bytes, std::string what = {})
{
    CLineRow row;
    row.kind = kind;
    row.nMs = ms;
    row.nWallMs = 1'800'000'000'000LL + ms;
    row.strPort = "COM1";
    row.nBaud = 115200;
    row.strBytes = std::move(bytes);
    row.strWhat = std::move(what);
    return row;
}

// The main window on a scripted link, with the line record attached as the
// application attaches it (log off).
struct CMonitored {
    CMonitored() : monitor(link, &err, std::nullopt), window((link.SetPorts({1}), monitor.Link()), "code")
    {
        monitor.Attach(window);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    CLineTableModel& Model() { return monitor.Model(); }
    std::vector<std::string> Texts(CLineRow::Kind kind)
    {
        monitor.FlushRows();
        std::vector<std::string> out;
        for (int i = 0; i < Model().rowCount(); ++i)
            if (Model().Row(i).kind == kind)
                out.push_back(Model().Row(i).Text());
        return out;
    }

    CScriptedLink link;
    std::ostringstream err;
    CLineMonitor monitor;
    CTestWindow window;
};

void Click(CTestWindow& window, int id)
{
    static_cast<QPushButton*>(window.Control(id))->click();
}

// The window's unit records into `folder`, wired as the application wires them: what
// cannot be kept is said in the monitor's status bar and on `err`.
struct CMonitoredUnits {
    CMonitoredUnits(CMonitored& m, const QString& folder)
        : units(m.window, m.monitor.Link(), CUnitRecord{}, std::filesystem::path(folder.toStdString()), &err)
    {
        QObject::connect(&units, &CWindowUnitRecords::recordNotWritten, &m.monitor, &CLineMonitor::ShowStatus);
    }
    std::ostringstream err;
    CWindowUnitRecords units;
};

// One unit: SET TEST MODE, BUZ 1, END TEST MODE.
void TestOneUnit(CMonitored& m)
{
    Click(m.window, ctl::SetTestMode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.window.Dialog().InTestMode(); }, 5000));
    Click(m.window, ctl::Buz1);
    Click(m.window, ctl::EndTestMode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.window.Dialog().InTestMode(); }, 5000));
}

}  // namespace

TEST(LineMonitor, OpensFromTheShortcutAndTheMenuAndClosingItLeavesTestingAlone)
{
    CMonitored m;
    EXPECT_EQ(m.monitor.Window(), nullptr) << "made when first asked for";
    QAction* entry = m.window.LineMonitorAction();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));

    m.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m.window));
    QTest::keyClick(&m.window, Qt::Key_M, Qt::ControlModifier);
    CLineMonitorWindow* monitor = m.monitor.Window();
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor));
    EXPECT_FALSE(monitor->isModal());
    EXPECT_EQ(monitor->parentWidget(), &m.window) << "usable beside the main window's modal run";
    EXPECT_EQ(monitor->LogStatus(), "Line log off (DORVA4_LOG_DIR=off)");

    monitor->close();
    EXPECT_FALSE(monitor->isVisible());
#ifndef Q_OS_WIN
    // Where there is no system menu, the entry sits in the context menu beside About.
    ASSERT_NE(m.window.ContextMenu(), nullptr);
    EXPECT_TRUE(m.window.ContextMenu()->actions().contains(m.window.AboutAction()));
    EXPECT_TRUE(m.window.ContextMenu()->actions().contains(entry));
#endif
    entry->trigger();
    EXPECT_EQ(m.monitor.Window(), monitor) << "the same window, with its rows";
    EXPECT_TRUE(monitor->isVisible());

    // The window still tests with the monitor closed.
    monitor->close();
    m.link.ScriptReply("BANNER");
    Click(m.window, ctl::SetTestMode);
    EXPECT_EQ(m.window.LabelBytes(ctl::SwVersionText), "BANNER");
    EXPECT_EQ(m.Texts(CLineRow::Kind::Received), std::vector<std::string>{"BANNER"});
}

TEST(LineMonitor, ResultsHistoryHasEveryResultButNoWaitingTextOrClearing)
{
    CMonitored m;
    m.link.ScriptReply("BANNER");
    Click(m.window, ctl::SetTestMode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.window.Dialog().InTestMode(); }, 5000));
    // The poll is not under test: it must not take the replies scripted below.
    m.window.KillTimer(TIMER_POLL);

    m.link.ScriptReply("V1.02");
    Click(m.window, ctl::Version);
    m.link.ScriptReply("V1.02");
    Click(m.window, ctl::Version);   // the same text again is a new result
    m.link.ScriptReply("AB12\0\0\0\0\0\0\0\0\0\0\0\0REV2"s);
    Click(m.window, ctl::SerialNumber);
    m.link.ScriptReply("GOOD");
    Click(m.window, ctl::Ifm);
    EXPECT_EQ(m.window.LabelBytes(ctl::IcResultText), "Wait IC Card...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.window.LabelBytes(ctl::IcResultText) == "GOOD"; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.window.LabelBytes(ctl::IcResultText).empty(); }, 3000));
    m.window.KillTimer(TIMER_POLL);
    m.link.ScriptReply("BAD");
    Click(m.window, ctl::Msr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.window.LabelBytes(ctl::MsResultText) == "FAIL"; }, 3000));

    const std::vector<std::string> expected = {"SW version: BANNER", "Version: V1.02", "Version: V1.02",
                                               "Serial number: AB12 / REV2", "IC card: GOOD", "MS card: FAIL"};
    EXPECT_EQ(m.Texts(CLineRow::Kind::Result), expected);
    // Each result follows the reply it came from.
    const CLineTableModel& model = m.Model();
    for (int i = 1; i < model.rowCount(); ++i)
        if (model.Row(i).kind == CLineRow::Kind::Result) {
            EXPECT_EQ(model.Row(i - 1).kind, CLineRow::Kind::Received) << i;
            EXPECT_EQ(model.Row(i).strPort, "COM1");
        }
}

// A row's speed is the line's speed when it happened: the card wait's timeout on a
// line that failed after the switch to 115200 belongs to the 115200 session (it once
// took the 38400 of the entry's banner, the last bytes that had gone).
TEST(LineMonitor, AResultAfterTheLineFailedHasTheSessionsSpeed)
{
    CMonitored m;
    static_cast<QComboBox*>(m.window.Control(ctl::BaudBox))->setCurrentText(QStringLiteral("38400"));
    m.link.ScriptReply("BANNER");
    Click(m.window, ctl::SetTestMode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.window.Dialog().InTestMode(); }, 5000));
    m.window.KillTimer(TIMER_POLL);
    m.link.LinkClose();   // the adapter is pulled: every send and receive fails now
    Click(m.window, ctl::Ifm);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.window.LabelBytes(ctl::IcResultText) == "Timeout"; }, 5000));

    m.monitor.FlushRows();
    std::vector<std::string> rows;
    for (int i = 0; i < m.Model().rowCount(); ++i) {
        const CLineRow& row = m.Model().Row(i);
        rows.push_back(row.strPort + " " + row.Speed() + " " + row.Text());
    }
    const std::vector<std::string> expected = {"COM1 38400 (entry code, 4 bytes)", "COM1 38400 BANNER",
                                               "COM1 38400 SW version: BANNER", "COM1 115200 IC card: Timeout"};
    EXPECT_EQ(rows, expected);
}

TEST(LineMonitor, CopyClearAndSaveAs)
{
    CMonitored m;
    m.monitor.Show();
    CLineMonitorWindow* monitor = m.monitor.Window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor));
    CLineTableModel& model = m.Model();
    model.Append(Row(CLineRow::Kind::Sent, 1, "VER"));
    model.Append(Row(CLineRow::Kind::Received, 2, "V1,\"2\""));
    model.Append(Row(CLineRow::Kind::Result, 3, "V1,\"2\"", "Version"));

    // Copy: the selected rows as plain lines, in table order.
    monitor->View()->selectRow(2);
    monitor->View()->selectionModel()->select(model.index(0, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    monitor->CopyAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              model.Row(0).PlainLine() + "\n" + model.Row(2).PlainLine() + "\n");

    // Save as, through the dialog: CSV with a header, or plain text. Both give every
    // row its date and time (here in UTC); the CSV is UTF-8 with a byte-order mark
    // and CRLF line ends, for a spreadsheet on Windows, and keeps its formula guard.
    model.Append(Row(CLineRow::Kind::Received, 4, "=1+2"));
    CTimeZone utc("UTC0");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QString file;
        bool plain;
        std::string content;
    } cases[] = {
        {dir.filePath(QStringLiteral("run.csv")), false,
         "\xEF\xBB\xBFtime,port,speed,direction,hex,text\r\n"
         "2027-01-15T08:00:00.001+00:00,COM1,115200,→ sent,56 45 52,VER\r\n"
         "2027-01-15T08:00:00.002+00:00,COM1,115200,← received,56 31 2C 22 32 22,\"V1,\"\"2\"\"\"\r\n"
         "2027-01-15T08:00:00.003+00:00,COM1,115200,★ result,56 31 2C 22 32 22,\"Version: V1,\"\"2\"\"\"\r\n"
         "2027-01-15T08:00:00.004+00:00,COM1,115200,← received,3D 31 2B 32,'=1+2\r\n"},
        {dir.filePath(QStringLiteral("run.txt")), true,
         "2027-01-15T08:00:00.001+00:00\tCOM1\t115200\t→ sent\t56 45 52\tVER\n"
         "2027-01-15T08:00:00.002+00:00\tCOM1\t115200\t← received\t56 31 2C 22 32 22\tV1,\"2\"\n"
         "2027-01-15T08:00:00.003+00:00\tCOM1\t115200\t★ result\t56 31 2C 22 32 22\tVersion: V1,\"2\"\n"
         "2027-01-15T08:00:00.004+00:00\tCOM1\t115200\t← received\t3D 31 2B 32\t=1+2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        QString suggested;
        WhenModal(QStringLiteral("saveDialog"), [&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            suggested = dialog->selectedFiles().value(0);
            const QStringList filters = dialog->nameFilters();
            ASSERT_EQ(filters.size(), 2);
            dialog->selectNameFilter(filters[c.plain ? 1 : 0]);
            dialog->selectFile(c.file);
            // selectFile() leaves the name field alone while it has the keyboard
            // focus (as it may by now): type the name there, as a user would.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QFileInfo(c.file).fileName());
            QMetaObject::invokeMethod(dialog, "accept");
        });
        monitor->SaveAction()->trigger();
        QFile saved(c.file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll().toStdString(), c.content);
        EXPECT_EQ(monitor->statusBar()->currentMessage(),
                  QStringLiteral("Saved 4 rows to %1").arg(QDir::toNativeSeparators(c.file)));

        // The dialog offered line-<date>-<time>.csv in the documents folder.
        const QFileInfo offered(suggested);
        EXPECT_EQ(offered.absolutePath(), QDir(CLineMonitorWindow::SaveFolder()).absolutePath());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^line-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.csv$"))
                        .match(offered.fileName())
                        .hasMatch())
            << offered.fileName().toStdString();
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_EQ(CLineMonitorWindow::SaveFolder(), QDir(documents).exists() ? documents : QDir::homePath());
    EXPECT_EQ(CLineMonitorWindow::SuggestedFileName(QDateTime(QDate(2026, 12, 5), QTime(9, 3, 4, 512))),
              QStringLiteral("line-2026-12-05-090304.csv"));

    // A failed save says so, with the path as the system writes it, until Clear.
    const QString nowhere = dir.filePath(QStringLiteral("no/such/folder/x.csv"));
    QString error;
    EXPECT_FALSE(monitor->SaveTo(nowhere, CLineMonitorWindow::Format::Csv, &error));
    EXPECT_FALSE(error.isEmpty());
    WhenModal(QStringLiteral("saveDialog"), [&](QWidget* w) {
        auto* name = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(nowhere);
        QMetaObject::invokeMethod(w, "accept");
    });
    monitor->SaveAction()->trigger();
    EXPECT_EQ(monitor->statusBar()->currentMessage(),
              QStringLiteral("Not saved: %1: %2").arg(QDir::toNativeSeparators(nowhere), error));

    monitor->ClearAction()->trigger();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(monitor->statusBar()->currentMessage(), QString()) << "no word of rows that are gone";
    model.Append(Row(CLineRow::Kind::Sent, 4, "END"));
    EXPECT_EQ(model.rowCount(), 1);

    monitor->View()->selectAll();
    monitor->grab().save(ScreenshotPath(QStringLiteral("line_monitor_window.png")));
}

TEST(LineMonitor, KeepsTheNewestRowsAndFollowsThemUnlessScrolledUp)
{
    CLineTableModel model;
    CLineMonitorWindow monitor(model, nullptr);
    monitor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
    const int total = CLineTableModel::kMaxRows + 50;
    for (int i = 0; i < total; ++i)
        model.Append(Row(CLineRow::Kind::Received, i, "R" + std::to_string(i)));
    EXPECT_EQ(model.rowCount(), 10000);
    EXPECT_EQ(model.Row(0).nMs, 50) << "the oldest rows went first";
    EXPECT_EQ(model.Row(9999).nMs, total - 1);
    // A batch larger than the bound keeps its own newest rows.
    std::vector<CLineRow> batch;
    for (int i = 0; i < total; ++i)
        batch.push_back(Row(CLineRow::Kind::Sent, 100000 + i, "B"));
    model.Append(batch);
    EXPECT_EQ(model.rowCount(), 10000);
    EXPECT_EQ(model.Row(0).nMs, 100050);
    EXPECT_EQ(model.Row(9999).nMs, 100000 + total - 1);

    QScrollBar* bar = monitor.View()->verticalScrollBar();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum()) << "following the newest row";
    model.Append(Row(CLineRow::Kind::Sent, total, "next"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());

    // A user who scrolled up keeps reading the same rows while the oldest go, one
    // at a time or in a batch (they once moved up a row with every new row).
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    const auto topRow = [&] { return model.Row(monitor.View()->rowAt(0)).nMs; };
    const long long top = topRow();
    long long next = total + 1;
    for (int i = 0; i < 3; ++i) {
        model.Append(Row(CLineRow::Kind::Sent, next++, "more"));
        QCoreApplication::processEvents();
        EXPECT_EQ(topRow(), top) << i;
    }
    std::vector<CLineRow> more;
    for (int i = 0; i < 20; ++i)
        more.push_back(Row(CLineRow::Kind::Received, next++, "more"));
    model.Append(more);
    QCoreApplication::processEvents();
    EXPECT_EQ(topRow(), top);
    EXPECT_LT(bar->value(), bar->maximum()) << "not following the newest row";
    // At the very top the rows in view are the ones that go: the view stays at the top.
    bar->setValue(0);
    model.Append(Row(CLineRow::Kind::Sent, next++, "more"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    // Back at the bottom, it follows again.
    bar->setValue(bar->maximum());
    model.Append(Row(CLineRow::Kind::Sent, next++, "last"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(model.Row(monitor.View()->rowAt(monitor.View()->viewport()->height() - 2)).nMs, next - 1);
}

TEST(LineMonitor, EscapeAndCtrlWCloseItAndTheTooltipsNameTheShortcuts)
{
    CMonitored m;
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {{Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_W, Qt::ControlModifier}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        m.monitor.Show();
        CLineMonitorWindow* monitor = m.monitor.Window();
        // (isActiveWindow() is true already while its owner is active.)
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == monitor; }, 5000));
        QTest::keyClick(monitor->View(), c.key, c.modifiers);
        EXPECT_FALSE(monitor->isVisible());
        EXPECT_TRUE(m.window.isVisible()) << "the test window stays open";
    }
    CLineMonitorWindow* monitor = m.monitor.Window();
    const QString save = QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText);
    const QString copy = QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText);
    EXPECT_TRUE(monitor->SaveAction()->toolTip().endsWith(QStringLiteral(" (%1)").arg(save)))
        << monitor->SaveAction()->toolTip().toStdString();
    EXPECT_TRUE(monitor->CopyAction()->toolTip().endsWith(QStringLiteral(" (%1)").arg(copy)))
        << monitor->CopyAction()->toolTip().toStdString();
    EXPECT_TRUE(monitor->CloseAction()->toolTip().contains(QStringLiteral("Esc")));
#ifndef Q_OS_MACOS
    EXPECT_EQ(save, QStringLiteral("Ctrl+S"));
#endif
}

// The monitor offers today's unit records: off with the log, else the day's folder
// (named in its tooltip), with a note when no unit has been recorded yet.
TEST(LineMonitor, TodaysUnitsEntryNamesTheDaysFolder)
{
    {
        CMonitored m;
        m.monitor.SetTodayUnits(nullptr);   // the log is off
        m.monitor.Show();
        EXPECT_FALSE(m.monitor.Window()->UnitsAction()->isEnabled());
    }
    CMonitored m;
    const std::filesystem::path day = std::filesystem::temp_directory_path() / "dorva4-no-such" / "units" / "2026-12-15";
    m.monitor.SetTodayUnits([&] { return std::optional(day); });
    m.monitor.Show();
    CLineMonitorWindow* monitor = m.monitor.Window();
    QAction* units = monitor->UnitsAction();
    EXPECT_TRUE(units->isEnabled());
    // The entry names and opens the folder of the day's CSV, which holds the records too.
    const QString native = QDir::toNativeSeparators(
        QString::fromStdWString((std::filesystem::temp_directory_path() / "dorva4-no-such").wstring()));
    EXPECT_TRUE(units->toolTip().contains(native)) << units->toolTip().toStdString();
    units->trigger();
    EXPECT_TRUE(monitor->statusBar()->currentMessage().startsWith(QStringLiteral("No unit recorded today")))
        << monitor->statusBar()->currentMessage().toStdString();
}

// With no program to open folders (the offscreen platform has none, as Linux without a
// desktop), the status bar says where today's units are.
TEST(LineMonitor, TodaysUnitsWithoutAFileOpenerNamesTheFolder)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows always has a program that opens folders";
#endif
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    const std::filesystem::path day = std::filesystem::path(logs.path().toStdWString()) / "units" / "2026-12-15";
    std::filesystem::create_directories(day);
    CMonitored m;
    m.monitor.SetTodayUnits([&] { return std::optional(day); });
    m.monitor.Show();
    CLineMonitorWindow* monitor = m.monitor.Window();
    monitor->UnitsAction()->trigger();
    const QString message = monitor->statusBar()->currentMessage();
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(QDir::cleanPath(logs.path())))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("2026-12-15"))) << message.toStdString();
}

// A hex or text cell cut short ("…") shows its whole value in a tooltip; one that
// shows whole needs none.
TEST(LineMonitor, CutCellsShowTheirWholeValueAsATooltip)
{
    CLineTableModel model;
    CLineMonitorWindow monitor(model, nullptr);
    monitor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
    std::string bytes;
    for (int i = 0; i < 40; ++i)
        bytes += static_cast<char>('A' + i % 26);
    model.Append(Row(CLineRow::Kind::Received, 1, "VER"));
    model.Append(Row(CLineRow::Kind::Received, 2, bytes));
    QCoreApplication::processEvents();

    const auto tipAt = [&](int row, int column) {
        QTableView* view = monitor.View();
        const QPoint at = view->visualRect(model.index(row, column)).center();
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(0, 4), QString()) << "VER's hex fits its cell";
    EXPECT_EQ(tipAt(1, 4).toStdString(),
              "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50\n"
              "51 52 53 54 55 56 57 58 59 5A 41 42 43 44 45 46\n"
              "47 48 49 4A 4B 4C 4D 4E");
    // The text column takes the rest of the width; narrowed, its cut text shows too.
    monitor.View()->horizontalHeader()->setStretchLastSection(false);
    monitor.View()->horizontalHeader()->resizeSection(5, 40);
    QCoreApplication::processEvents();
    EXPECT_EQ(tipAt(1, 5).toStdString(), bytes);

    // A flood's dropped row holds kilobytes: its cells hold no more than a screen has
    // room for (the view measures all of a cell's text each time it paints), cut
    // short as the view shows it; the tooltip still has every byte.
    const std::string flood(6000, 'x');
    model.Append(Row(CLineRow::Kind::Dropped, 3, flood));
    QCoreApplication::processEvents();
    for (const int column : {4, 5}) {
        const QString shown = model.index(2, column).data().toString();
        EXPECT_LE(shown.size(), 1001) << column;
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << column;
        EXPECT_TRUE(model.index(2, column).data(Qt::AccessibleTextRole).toString().startsWith(shown.chopped(1)));
    }
    EXPECT_EQ(tipAt(2, 5).remove(u'\n').toStdString(), flood);
    QToolTip::hideText();
}

TEST(LineMonitor, UnwritableLogFolderIsReportedOnceAndTestingGoesOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::filesystem::path folder = std::filesystem::path(dir.path().toStdString()) / "file" / "logs";

    CScriptedLink link;
    link.SetPorts({1});
    std::ostringstream err;
    CLineMonitor monitor(link, &err, folder);
    CTestWindow window(monitor.Link(), "code");
    monitor.Attach(window);
    link.ScriptReply("BANNER");
    Click(window, ctl::SetTestMode);
    EXPECT_EQ(window.LabelBytes(ctl::SwVersionText), "BANNER");
    // The rows reach the table a moment later, after the window's labels.
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.Model().rowCount() == 3; }, 2000))
        << "entry code, reply and result";

    const std::string text = err.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // The folder as the system writes it (on Windows '\\', though it came with '/').
    const std::string shown = QDir::toNativeSeparators(QString::fromStdWString(folder.wstring())).toStdString();
    EXPECT_NE(text.find("Line log off: cannot create " + shown), std::string::npos) << text;
    monitor.Show();
    EXPECT_EQ(monitor.Window()->LogStatus().toStdString() + "\n", text.substr(text.find("Line log off")));
}

// A unit record that cannot be written is said in the monitor's status bar, also when
// the monitor opens later, and on standard error once; testing goes on.
TEST(LineMonitor, AUnitRecordNotWrittenIsShownInTheStatusBar)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath(QStringLiteral("units")));   // a file where the records' folder goes
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    CMonitored m;
    CMonitoredUnits u(m, dir.path());
    m.link.ScriptReply("BANNER");
    TestOneUnit(m);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !u.err.str().empty(); }, 3000));
    EXPECT_NE(u.err.str().find("unit record not written: cannot make"), std::string::npos) << u.err.str();

    m.monitor.Show();
    const QString status = m.monitor.Window()->statusBar()->currentMessage();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Unit record not written: cannot make"))) << status.toStdString();
}

// The site's state is one line at the status bar's end, kept until the monitor
// opens, with a long reason whole in its tooltip; none hides it.
TEST(LineMonitor, TheSitesStateIsOneLineInTheStatusBar)
{
    CMonitored m;
    const QString reason = QStringLiteral("Site: 3 unit(s) waiting: the site database bench@db/units cannot be "
                                          "reached:\nconnection refused ") + QString(200, u'x');
    m.monitor.SetSiteStatus(reason);
    m.monitor.Show();
    const auto* label = m.monitor.Window()->findChild<QLabel*>(QStringLiteral("siteStatus"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("Site: 3 unit(s) waiting: the site database"))) << label->text().toStdString();
    EXPECT_FALSE(label->text().contains(u'\n'));
    EXPECT_LE(label->text().size(), 120);
    EXPECT_EQ(label->toolTip(), QString(reason).replace(u'\n', u' '));
    m.monitor.SetSiteStatus(QString());
    EXPECT_FALSE(label->isVisible());
}

// A unit that cannot be stored in the unit store is said the same way: in the
// monitor's status bar and on standard error once; its record files are still written.
TEST(LineMonitor, AUnitNotStoredIsShownInTheStatusBar)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("units.sqlite")));   // a folder where the store goes

    CMonitored m;
    CMonitoredUnits u(m, dir.path());
    m.link.ScriptReply("BANNER");
    for (int unit = 0; unit < 2; ++unit) {
        TestOneUnit(m);
        ASSERT_FALSE(HasFatalFailure());
    }
    const std::string store = QDir::toNativeSeparators(dir.filePath(QStringLiteral("units.sqlite"))).toStdString();
    // The store is written beside the window: its answer comes a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return u.err.str().find("unit not stored") != std::string::npos; }, 10000));
    QTest::qWait(200);   // and the second unit's too
    EXPECT_EQ(u.err.str().find("DORVA4_Test: unit not stored: unit store " + store + ": "), 0u) << u.err.str();
    EXPECT_EQ(u.err.str().find('\n'), u.err.str().size() - 1) << "once: " << u.err.str();
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("units"))).exists()) << "the records are written all the same";

    m.monitor.Show();
    const QString status = m.monitor.Window()->statusBar()->currentMessage();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Unit not stored: unit store "))) << status.toStdString();
}
