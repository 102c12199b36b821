// The line monitor window, the results history taken from the main window's labels,
// and the log's problems as the user sees them.
#include "ControlIds.h"
#include "LineMonitor.h"
#include "LineMonitorWindow.h"
#include "LineTableModel.h"
#include "ScriptedLink.h"
#include "TestWindow.h"
#include "TimerIds.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.window.Dialog().m_nTestMode == 1; }, 5000));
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

    // Save as, through the dialog: CSV with a header, or plain text.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QString file;
        bool plain;
        std::string content;
    } cases[] = {
        {dir.filePath(QStringLiteral("run.csv")), false,
         LineCsvHeader() + "\r\n" + model.Row(0).CsvLine() + "\r\n" + model.Row(1).CsvLine() + "\r\n" +
             model.Row(2).CsvLine() + "\r\n"},
        {dir.filePath(QStringLiteral("run.txt")), true,
         model.Row(0).PlainLine() + "\n" + model.Row(1).PlainLine() + "\n" + model.Row(2).PlainLine() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        WhenModal(QStringLiteral("saveDialog"), [&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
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
    }

    QString error;
    EXPECT_FALSE(monitor->SaveTo(dir.filePath(QStringLiteral("no/such/folder/x.csv")),
                                 CLineMonitorWindow::Format::Csv, &error));
    EXPECT_FALSE(error.isEmpty());

    monitor->ClearAction()->trigger();
    EXPECT_EQ(model.rowCount(), 0);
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

    bar->setValue(bar->maximum() / 2);
    const int kept = bar->value();
    model.Append(Row(CLineRow::Kind::Sent, total + 1, "more"));
    QCoreApplication::processEvents();
    EXPECT_LE(std::abs(bar->value() - kept), 1) << "a user who scrolled up keeps the place";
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
    EXPECT_NE(text.find("Line log off: cannot create " + folder.string()), std::string::npos) << text;
    monitor.Show();
    EXPECT_EQ(monitor.Window()->LogStatus().toStdString() + "\n", text.substr(text.find("Line log off")));
}
