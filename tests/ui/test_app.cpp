// The application's start-up, the About box and the screenshots for the manual.
#include "AboutDlg.h"
#include "ControlIds.h"
#include "DORVA4_TestApp.h"
#include "DialogUnits.h"
#include "EntryCode.h"
#include "ScriptedLink.h"
#include "TestWindow.h"
#include "TimerIds.h"
#include "UiTestSupport.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Sets an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name), m_old(qgetenv(name)), m_bHadOld(qEnvironmentVariableIsSet(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_bHadOld)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_bHadOld;
};

TEST(AboutBox, TextsLayoutAndIcon)
{
    CScriptedLink link;
    link.SetPorts({1});
    CTestWindow window(link, "code");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    CAboutDlg about(&window);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_EQ(about.windowTitle().toStdString(), "DORVA4_Test 정보");
    EXPECT_EQ(about.font().pointSize(), 9);
    const CDialogUnits units(about.font());
    EXPECT_EQ(about.size(), units.Size(170, 62));
    EXPECT_LE((about.frameGeometry().center() - window.frameGeometry().center()).manhattanLength(), 4)
        << "centred over the main window";

    auto* version = about.findChild<QLabel*>(QStringLiteral("aboutVersion"));
    auto* notice = about.findChild<QLabel*>(QStringLiteral("aboutNotice"));
    auto* icon = about.findChild<QLabel*>(QStringLiteral("aboutIcon"));
    auto* ok = about.findChild<QPushButton*>(QStringLiteral("aboutOk"));
    ASSERT_TRUE(version && notice && icon && ok);
    EXPECT_EQ(version->text().toStdString(), "DORVA4_Test, 버전 1.0");
    EXPECT_EQ(version->textFormat(), Qt::PlainText);
    EXPECT_EQ(version->geometry(), units.Rect(42, 14, 114, 8));
    EXPECT_FALSE(notice->text().isEmpty());
    EXPECT_EQ(ok->text().toStdString(), "확인");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->geometry(), units.Rect(113, 41, 50, 14));
    EXPECT_EQ(icon->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(icon->pos(), QPoint(units.X(14), units.Y(14)));
    // Nothing may be cut off: every text fits its control.
    for (QWidget* w : {static_cast<QWidget*>(version), static_cast<QWidget*>(notice)})
        EXPECT_LE(w->sizeHint().width(), w->width()) << static_cast<QLabel*>(w)->text().toStdString();

    QDir().mkpath(QFileInfo(ScreenshotPath(QStringLiteral("x"))).absolutePath());
    EXPECT_TRUE(about.grab().save(ScreenshotPath(QStringLiteral("about_box.png"))));

    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(about.result(), QDialog::Accepted);
    EXPECT_FALSE(about.isVisible());
}

// The program: one modal run of the main window; F1 opens the About box over it
// (closed with Escape); closing the window ends the run with exit code 0.
TEST(Application, OneModalRunWithTheAboutBox)
{
    ScopedEnv env(kEntryCodeSetting, nullptr);
    CScriptedLink link;
    link.SetPorts({2, 7});
    bool sawWindow = false, sawAbout = false;
    WhenModal(QStringLiteral("DORVA4_TestDlg"), [&](QWidget* widget) {
        sawWindow = true;
        auto* window = qobject_cast<CTestWindow*>(widget);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->PortBoxText(), "COM2");
        WhenModal(QStringLiteral("aboutBox"), [&, window](QWidget* about) {
            sawAbout = true;
            EXPECT_EQ(about->parentWidget(), window);
            QTest::keyClick(about, Qt::Key_Escape);
            EXPECT_FALSE(about->isVisible());
            QMetaObject::invokeMethod(window, "reject", Qt::QueuedConnection);
        });
        QTest::keyClick(window, Qt::Key_F1);
    });
    std::ostringstream err;
    CDORVA4_TestApp app(link, err);
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_TRUE(sawWindow);
    EXPECT_TRUE(sawAbout);
    EXPECT_TRUE(err.str().empty());
    EXPECT_EQ(link.ScanCalls(), 1);
}

// Closing the window while the loop test runs ends the program at once, with
// "END" on the line, not after the loop's remaining waits (5.5 s).
TEST(Application, ClosingDuringTheLoopTestEndsTheRunPromptly)
{
    ScopedEnv env(kEntryCodeSetting, nullptr);
    CScriptedLink link;
    link.SetPorts({2});
    QElapsedTimer sinceClose;
    bool loopRan = false;
    WhenModal(QStringLiteral("DORVA4_TestDlg"), [&](QWidget* widget) {
        auto* window = qobject_cast<CTestWindow*>(widget);
        ASSERT_NE(window, nullptr);
        QTest::mouseClick(window->Control(ctl::SetTestMode), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return window->Dialog().InTestMode(); }, 5000)) {
            ADD_FAILURE() << "test mode not entered";
            window->reject();
            return;
        }
        link.ClearRecords();
        // The user's close waits in the queue; the loop's first query gives it its turn.
        QMetaObject::invokeMethod(
            window,
            [&sinceClose, window] {
                sinceClose.start();
                window->close();
            },
            Qt::QueuedConnection);
        QTest::mouseClick(window->Control(ctl::LoopTest), Qt::LeftButton);
        // The loop disabled the group and, closing, did not enable it again.
        loopRan = !window->Control(ctl::Buz1)->isEnabled();
    });
    std::ostringstream err;
    CDORVA4_TestApp app(link, err);
    EXPECT_EQ(app.InitInstance(), 0);
    ASSERT_TRUE(sinceClose.isValid()) << "the window was not closed";
    // Below the 5.5 s the loop's remaining waits take alone. The window's end (END's
    // wait, the unit's record and store, the windows beside it) takes about 1 s on
    // Linux and up to 4 s under Wine.
    EXPECT_LT(sinceClose.elapsed(), 5000);
    EXPECT_TRUE(loopRan) << "the close was handled before the loop started";
    EXPECT_EQ(link.SentBytes(), std::vector<std::string>{"END"});
    EXPECT_FALSE(link.IsOpen());
}

// A bad entry-code setting stops the start: message box and standard error name
// the setting but never show its value; the exit code is not zero.
TEST(Application, InvalidEntryCodeIsReportedWithoutItsValue)
{
    const char* badValue = "secret\x01value";
    ScopedEnv env(kEntryCodeSetting, badValue);
    CScriptedLink link;
    link.SetPorts({1});
    QString text, title;
    WhenModal(QStringLiteral("messageBox"), [&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        text = box->text();
        title = box->windowTitle();
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        box->button(QMessageBox::Ok)->click();
    });
    std::ostringstream err;
    CDORVA4_TestApp app(link, err);
    EXPECT_EQ(app.InitInstance(), CDORVA4_TestApp::kExitBadSetting);
    EXPECT_TRUE(text.contains(QLatin1String(kEntryCodeSetting)));
    EXPECT_FALSE(text.contains(QStringLiteral("secret")));
    EXPECT_EQ(title, CTestWindow::AppTitle());
    EXPECT_NE(err.str().find(kEntryCodeSetting), std::string::npos);
    EXPECT_EQ(err.str().find("secret"), std::string::npos);
    EXPECT_EQ(link.ScanCalls(), 0) << "no window was built";
}

// The main window in test mode after the three queries, for people to look at.
TEST(Screenshots, MainWindowInTestMode)
{
    CScriptedLink link;
    link.SetPorts({1, 3, 33});
    CTestWindow window(link, "code");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.grab().save(ScreenshotPath(QStringLiteral("main_window_start.png"))));

    link.ScriptReply("DORVA4 SW 2.10");
    QTest::mouseClick(static_cast<QPushButton*>(window.Control(ctl::SetTestMode)), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Dialog().InTestMode(); }, 5000));
    window.KillTimer(TIMER_POLL);
    link.ScriptReply("DORVA4 V1.02");
    QTest::mouseClick(static_cast<QPushButton*>(window.Control(ctl::Version)), Qt::LeftButton);
    link.ScriptReply(std::string("D4A0012345\0\0\0\0\0\0" "2024-06-11\0", 27));
    QTest::mouseClick(static_cast<QPushButton*>(window.Control(ctl::SerialNumber)), Qt::LeftButton);
    window.Dialog().m_strReceived = "Card inserted";
    window.RefreshDisplay();
    EXPECT_EQ(static_cast<QLabel*>(window.Control(ctl::VersionText))->text(), QStringLiteral("DORVA4 V1.02"));
    EXPECT_EQ(static_cast<QLabel*>(window.Control(ctl::SerialText))->text(),
              QStringLiteral("D4A0012345 / 2024-06-11"));
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(shot.size(), window.size() * shot.devicePixelRatio());
    EXPECT_TRUE(shot.save(ScreenshotPath(QStringLiteral("main_window.png"))));
}

}  // namespace
