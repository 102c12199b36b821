// Windows only: the About entry in the window system's own menu of the main
// window, as Windows shows it and sends its command.
#include "DORVA4_TestApp.h"
#include "DialogTemplate.h"
#include "ScriptedLink.h"
#include "TestWindow.h"
#include "UiTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sstream>

// Last: its macros (MessageBox, min, max) must not rename anything above.
#include <windows.h>

namespace {

// The entry follows a separator at the end of the menu; choosing it
// (WM_SYSCOMMAND with its id, whose low four bits are the system's) asks for the
// About box, and the system's own commands still do what they do.
TEST(SystemMenu, AboutEntryAfterASeparator)
{
    CScriptedLink link;
    link.SetPorts({1});
    CTestWindow w(link, "ENTRY-CODE");
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QSignalSpy about(&w, &CTestWindow::aboutRequested);
    const HWND hwnd = reinterpret_cast<HWND>(w.winId());
    const HMENU menu = ::GetSystemMenu(hwnd, FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = ::GetMenuItemCount(menu);
    // ..., separator, About, Line monitor, Unit history, Checklist, Site overview.
    ASSERT_GE(count, 6);
    EXPECT_EQ(::GetMenuItemID(menu, count - 5), kIdmAboutBox);
    EXPECT_EQ(::GetMenuItemID(menu, count - 4), kIdmLineMonitor);
    EXPECT_EQ(::GetMenuItemID(menu, count - 3), kIdmHistory);
    EXPECT_EQ(::GetMenuItemID(menu, count - 2), kIdmChecklist);
    EXPECT_EQ(::GetMenuItemID(menu, count - 1), kIdmOverview);
    MENUITEMINFOW separator{};
    separator.cbSize = sizeof separator;
    separator.fMask = MIIM_FTYPE;
    ASSERT_TRUE(::GetMenuItemInfoW(menu, static_cast<UINT>(count - 6), TRUE, &separator));
    EXPECT_TRUE(separator.fType & MFT_SEPARATOR);
    wchar_t text[128] = {};
    ::GetMenuStringW(menu, kIdmAboutBox, text, 128, MF_BYCOMMAND);
    EXPECT_EQ(QString::fromWCharArray(text).toStdString(), kAboutEntryText);

    ::SendMessageW(hwnd, WM_SYSCOMMAND, kIdmAboutBox, 0);
    EXPECT_EQ(about.count(), 1);
    ::SendMessageW(hwnd, WM_SYSCOMMAND, kIdmAboutBox | 0x3, 0);
    EXPECT_EQ(about.count(), 2);

    // The line monitor's entry asks for the monitor, not the About box.
    QSignalSpy monitor(&w, &CTestWindow::lineMonitorRequested);
    ::SendMessageW(hwnd, WM_SYSCOMMAND, kIdmLineMonitor, 0);
    EXPECT_EQ(monitor.count(), 1);
    EXPECT_EQ(about.count(), 2);
    // The history's entry asks for the history, and for nothing else.
    QSignalSpy history(&w, &CTestWindow::historyRequested);
    ::SendMessageW(hwnd, WM_SYSCOMMAND, kIdmHistory, 0);
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(monitor.count(), 1);
    EXPECT_EQ(about.count(), 2);
    wchar_t historyText[128] = {};
    ::GetMenuStringW(menu, kIdmHistory, historyText, 128, MF_BYCOMMAND);
    EXPECT_EQ(QString::fromWCharArray(historyText).toStdString(), std::string(kHistoryEntryText) + "\tCtrl+H");
    // The checklist's entry asks for the checklist, and for nothing else.
    QSignalSpy checklist(&w, &CTestWindow::checklistRequested);
    ::SendMessageW(hwnd, WM_SYSCOMMAND, kIdmChecklist, 0);
    EXPECT_EQ(checklist.count(), 1);
    EXPECT_EQ(history.count(), 1);
    wchar_t checklistText[128] = {};
    ::GetMenuStringW(menu, kIdmChecklist, checklistText, 128, MF_BYCOMMAND);
    EXPECT_EQ(QString::fromWCharArray(checklistText).toStdString(), std::string(kChecklistEntryText) + "\tCtrl+K");
    // The overview's entry asks for the overview, and for nothing else.
    QSignalSpy overview(&w, &CTestWindow::overviewRequested);
    ::SendMessageW(hwnd, WM_SYSCOMMAND, kIdmOverview, 0);
    EXPECT_EQ(overview.count(), 1);
    EXPECT_EQ(checklist.count(), 1);
    wchar_t overviewText[128] = {};
    ::GetMenuStringW(menu, kIdmOverview, overviewText, 128, MF_BYCOMMAND);
    EXPECT_EQ(QString::fromWCharArray(overviewText).toStdString(), std::string(kOverviewEntryText) + "\tCtrl+Y");

    ::SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isMinimized(); }, 2000));
    EXPECT_EQ(about.count(), 2);
}

// The program: the entry, as the window system posts it, opens the About box
// over the main window.
TEST(SystemMenu, AboutEntryOpensTheAboutBox)
{
    CScriptedLink link;
    link.SetPorts({2});
    bool sawAbout = false;
    WhenModal(QStringLiteral("DORVA4_TestDlg"), [&](QWidget* window) {
        WhenModal(QStringLiteral("aboutBox"), [&, window](QWidget* box) {
            sawAbout = true;
            EXPECT_EQ(box->parentWidget(), window);
            QTest::keyClick(box, Qt::Key_Escape);
            QMetaObject::invokeMethod(window, "reject", Qt::QueuedConnection);
        });
        ::PostMessageW(reinterpret_cast<HWND>(window->winId()), WM_SYSCOMMAND, kIdmAboutBox, 0);
    });
    std::ostringstream err;
    CDORVA4_TestApp app(link, err);
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_TRUE(sawAbout);
}

}  // namespace
