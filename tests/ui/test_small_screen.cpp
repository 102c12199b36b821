// A large font on a small screen: the window's dialog unit shrinks until the window
// fits, with the template's layout and every control on screen; the line monitor
// and the unit history open inside the screen too.
#include "DialogTemplate.h"
#include "DialogUnits.h"
#include "HistoryWindow.h"
#include "LineMonitor.h"
#include "ScriptedLink.h"
#include "ScreenFit.h"
#include "TestWindow.h"
#include "UiTestSupport.h"

#include <QComboBox>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QSize TemplateSize(const QFont& font)
{
    return CDialogUnits(font).Size(kMainWindowTemplate.width, kMainWindowTemplate.height);
}

// A window with its frame inside the screen's available area.
void ExpectInside(const QWidget& shown, const QRect& available)
{
    const QSize room = available.size() - WindowFrameAllowance();
    EXPECT_LE(shown.width(), room.width());
    EXPECT_LE(shown.height(), room.height());
    EXPECT_TRUE(available.contains(shown.frameGeometry()))
        << shown.frameGeometry().x() << "," << shown.frameGeometry().y() << " " << shown.width() << "x"
        << shown.height() << " on " << available.width() << "x" << available.height();
}

}  // namespace

TEST(SmallScreen, WindowFitsWithTheTemplatesLayout)
{
    // Qt scales the whole window by 192 / 96: a 1280x1024 screen is 640x512 for it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    ASSERT_EQ(available.size() * screen->devicePixelRatio(), QSize(DORVA4_SMALL_SCREEN_WIDTH, DORVA4_SMALL_SCREEN_HEIGHT));
    const QFont templateFont = CDialogUnits::DialogFont(kMainWindowTemplate.pointSize);
    ASSERT_GT(TemplateSize(templateFont).width(), available.width()) << "the font is not large enough to test";

    CScriptedLink link;
    link.SetPorts({1});
    CTestWindow window(link, "ENTRY-CODE");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    window.grab().save(ScreenshotPath(QStringLiteral("small_screen_window.png")));
    EXPECT_LT(window.font().pointSizeF(), templateFont.pointSizeF());
    EXPECT_EQ(window.size(), window.Units().Size(kMainWindowTemplate.width, kMainWindowTemplate.height));
    ExpectInside(window, available);
    for (const CControlRow& row : kMainWindowControls) {
        QWidget* control = window.Control(row.id);
        if (control == nullptr)
            continue;
        const QRect expected = window.Units().Rect(row.x, row.y, row.w, row.h);
        // A drop-down list keeps its natural height when closed.
        const QRect actual = control->geometry();
        EXPECT_EQ(actual.topLeft(), expected.topLeft()) << row.text;
        EXPECT_EQ(actual.width(), expected.width()) << row.text;
        if (!qobject_cast<QComboBox*>(control)) {
            EXPECT_EQ(actual.height(), expected.height()) << row.text;
        }
        EXPECT_TRUE(window.rect().contains(actual)) << row.text << " is outside the window";
    }
    // The top row's boxes end above LOOP TEST (a closed box takes its natural height).
    const QRect loop = window.Control(ctl::LoopTest)->geometry();
    for (int id : {ctl::PortBox, ctl::BaudBox})
        EXPECT_LT(window.Control(id)->geometry().bottom(), loop.top()) << CTestWindow::ControlName(id).toStdString();
}

// The line monitor's size grows with the font: it opens inside the screen all the same.
TEST(SmallScreen, LineMonitorOpensInsideTheScreen)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    CScriptedLink link;
    link.SetPorts({1});
    CLineMonitor monitor(link, nullptr, std::nullopt);
    CTestWindow window(monitor.Link(), "ENTRY-CODE");
    monitor.Attach(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    monitor.Show();
    CLineMonitorWindow* shown = monitor.Window();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    shown->grab().save(ScreenshotPath(QStringLiteral("small_screen_monitor.png")));
    ExpectInside(*shown, available);
}

// The unit history's size grows with the font too.
TEST(SmallScreen, HistoryWindowOpensInsideTheScreen)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    CScriptedLink link;
    link.SetPorts({1});
    CTestWindow window(link, "ENTRY-CODE");
    AttachHistoryWindow(window, [](const std::string&) { return CUnitHistory{}; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    emit window.historyRequested();
    CHistoryWindow* shown = HistoryWindowOf(window);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    shown->grab().save(ScreenshotPath(QStringLiteral("small_screen_history.png")));
    ExpectInside(*shown, available);
}

// The font is the largest (in quarter points) that fits; a font that fits stays.
TEST(SmallScreen, FitDialogFontTakesTheLargestSizeThatFits)
{
    const QFont font = CDialogUnits::DialogFont(kMainWindowTemplate.pointSize);
    const QSize natural = TemplateSize(font);
    const int w = kMainWindowTemplate.width, h = kMainWindowTemplate.height;

    EXPECT_EQ(FitDialogFont(font, w, h, natural).pointSizeF(), font.pointSizeF());
    EXPECT_EQ(FitDialogFont(font, w, h, natural + QSize(100, 100)).pointSizeF(), font.pointSizeF());

    for (const QSize available : {QSize(natural.width() - 1, natural.height()), QSize(natural.width(), natural.height() / 2),
                                  QSize(800, 600), QSize(640, 480)}) {
        const QFont fitted = FitDialogFont(font, w, h, available);
        const QSize size = TemplateSize(fitted);
        EXPECT_LE(size.width(), available.width()) << available.width() << "x" << available.height();
        EXPECT_LE(size.height(), available.height()) << available.width() << "x" << available.height();
        QFont larger = fitted;
        larger.setPointSizeF(fitted.pointSizeF() + 0.25);
        const QSize largerSize = TemplateSize(larger);
        EXPECT_TRUE(largerSize.width() > available.width() || largerSize.height() > available.height())
            << fitted.pointSizeF() << " pt is not the largest that fits";
    }
    // No room at all: the smallest size, not a loop.
    EXPECT_EQ(FitDialogFont(font, w, h, QSize(10, 10)).pointSizeF(), 4.0);
}
