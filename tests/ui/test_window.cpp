// The main test window on Qt's offscreen platform: layout, texts, start state,
// routing, bindings, the window services and closing.
#include "ControlIds.h"
#include "DialogTestAccess.h"
#include "DialogTemplate.h"
#include "DialogUnits.h"
#include "RequestBytes.h"
#include "Requests.h"
#include "ScriptedLink.h"
#include "TerminalText.h"
#include "TestWindow.h"
#include "TimerIds.h"
#include "UiTestSupport.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <string>

using namespace std::string_literals;

namespace {

constexpr const char* kTestEntryCode = "ENTRY-CODE";

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { m_link.SetPorts({1, 3, 4}); }

    CTestWindow& Window()
    {
        if (!m_pWindow)
            m_pWindow = std::make_unique<CTestWindow>(m_link, kTestEntryCode);
        return *m_pWindow;
    }
    CTestWindow& ShownWindow()
    {
        Window().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window()));
        return Window();
    }
    QPushButton* Button(int id) { return qobject_cast<QPushButton*>(Window().Control(id)); }
    QLabel* Label(int id) { return qobject_cast<QLabel*>(Window().Control(id)); }
    QComboBox* Box(int id) { return qobject_cast<QComboBox*>(Window().Control(id)); }

    // Test mode the short way, for tests about what the controls send: the state
    // as after the reopen timer, without its one-second wait.
    void FakeTestMode()
    {
        CDialogTestAccess::SetInTestMode(Window().Dialog());
        Window().Dialog().SetTestControls(true);
        Window().KillTimer(TIMER_POLL);
    }
    // Test mode the real way: SET TEST MODE, then the reopen timer.
    void EnterTestMode()
    {
        QTest::mouseClick(Button(ctl::SetTestMode), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Window().Dialog().InTestMode(); }, 5000));
        Window().KillTimer(TIMER_POLL);   // the poll would take scripted replies
    }

    CScriptedLink m_link;
    std::unique_ptr<CTestWindow> m_pWindow;
};

TEST(DialogUnits, WindowsRoundingOfTheConversion)
{
    struct Case {
        int du, base, div, px;
    } cases[] = {
        {0, 7, 4, 0},     {4, 7, 4, 7},     {7, 7, 4, 12},   // 12.25
        {1, 6, 4, 2},     // 1.5 rounds up
        {102, 17, 8, 217},  // 216.75
        {375, 8, 4, 750}, {163, 16, 8, 326},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDialogUnits::MulDiv(c.du, c.base, c.div), c.px) << c.du << "*" << c.base << "/" << c.div;

    const CDialogUnits units(6, 13);
    EXPECT_EQ(units.Rect(7, 102, 86, 17), QRect(11, 166, 129, 28));
}

TEST(DialogUnits, BasesComeFromTheFontMetrics)
{
    const QFont font = CDialogUnits::DialogFont(11);
    EXPECT_EQ(font.pointSize(), 11);
    const CDialogUnits units(font);
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    EXPECT_LE(std::abs(units.BaseX() * 52 - letters), 26) << "base_x is the rounded average letter width";
    EXPECT_EQ(units.BaseY(), metrics.height());
    EXPECT_GT(CDialogUnits(CDialogUnits::DialogFont(9)).BaseY(), 0);
    EXPECT_LT(CDialogUnits(CDialogUnits::DialogFont(9)).BaseY(), units.BaseY());
}

TEST_F(WindowTest, EveryControlSitsWhereTheTableSays)
{
    CTestWindow& w = Window();
    EXPECT_EQ(w.font().pointSize(), kMainWindowTemplate.pointSize);
    // Dialog units by Windows' rule, from the window's font: base_x is the average
    // letter width rounded as (width / 26 + 1) / 2, base_y the line height; a unit
    // is a quarter of base_x across and an eighth of base_y down, halves rounded up.
    const QFontMetrics metrics(w.font());
    const int baseX =
        (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    const int baseY = metrics.height();
    EXPECT_EQ(w.Units().BaseX(), baseX);
    EXPECT_EQ(w.Units().BaseY(), baseY);
    const auto x = [baseX](int du) { return (2 * du * baseX + 4) / 8; };
    const auto y = [baseY](int du) { return (2 * du * baseY + 8) / 16; };

    const QSize size(x(kMainWindowTemplate.width), y(kMainWindowTemplate.height));
    EXPECT_EQ(w.size(), size);
    EXPECT_EQ(w.minimumSize(), size);
    EXPECT_EQ(w.maximumSize(), size);

    int checked = 0;
    for (const CControlRow& row : kMainWindowControls) {
        SCOPED_TRACE(row.id);
        QWidget* widget = row.id == kNoControlId ? w.findChild<QWidget*>(CTestWindow::ControlName(row.id))
                                                 : w.Control(row.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->objectName(), CTestWindow::ControlName(row.id));
        const QRect expected(x(row.x), y(row.y), x(row.w), y(row.h));
        if (row.kind == EControlKind::ComboList) {
            // Closed, a box takes its natural height; the table's is the dropped list's.
            EXPECT_EQ(widget->geometry().topLeft(), expected.topLeft());
            EXPECT_EQ(widget->width(), expected.width());
            EXPECT_EQ(widget->height(), widget->sizeHint().height());
            EXPECT_LT(widget->height(), expected.height());
            EXPECT_GE(static_cast<QComboBox*>(widget)->maxVisibleItems(), 4);
        } else {
            EXPECT_EQ(widget->geometry(), expected);
        }
        EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(widget->geometry())) << "inside the client area";
        ++checked;
    }
    EXPECT_EQ(checked, 29);
}

TEST_F(WindowTest, DroppedListsScrollVertically)
{
    CTestWindow& w = ShownWindow();
    for (int id : {ctl::PortBox, ctl::BaudBox}) {
        SCOPED_TRACE(id);
        auto* box = static_cast<QComboBox*>(w.Control(id));
        box->showPopup();
        EXPECT_EQ(box->view()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        box->hidePopup();
    }
}

TEST_F(WindowTest, CaptionTextsAndChrome)
{
    CTestWindow& w = ShownWindow();
    EXPECT_EQ(w.windowTitle().toStdString(), "DORVA4 Test  V1.02   115200bps");
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);

    const QRect screen = w.screen()->availableGeometry();
    ASSERT_TRUE(screen.contains(w.frameGeometry())) << "the window fits the test screen";
    if (RunningUnderWine())
        std::cout << "[  NOTE    ] centring not checked: Wine without a window manager draws no "
                     "title bar but counts it in the frame\n";
    else
        EXPECT_LE((w.frameGeometry().center() - screen.center()).manhattanLength(), 4) << "centred on the screen";

    struct Text {
        int id;
        const char* text;
    } buttons[] = {
        {ctl::Buz1, "BUZ1"},       {ctl::Buz2, "BUZ2"},        {ctl::Buz3, "BUZ3"},
        {ctl::Buz4, "BUZ4"},       {ctl::Led1, "LED1"},        {ctl::Led2, "LED2"},
        {ctl::Led3, "LED3"},       {ctl::Led4, "LED4"},        {ctl::Ifm, "IFM"},
        {ctl::Msr, "MSR"},         {ctl::SetTestMode, "SET TEST MODE"}, {ctl::WaitCancel, "Wait Cancel"},
        {ctl::LedAllOff, "LED ALL OFF"}, {ctl::LedAllOn, "LED ALL ON"}, {ctl::EndTestMode, "END TEST MODE"},
        {ctl::Version, "VERSION"}, {ctl::SerialNumber, "Serial Number"}, {ctl::RescanPorts, "*"},
        {ctl::SwVer, "SW Ver"},    {ctl::LoopTest, "LOOP TEST"},
    };
    // LOOP TEST is the default button whenever no other button has the focus.
    Box(ctl::PortBox)->setFocus();
    for (const Text& t : buttons) {
        ASSERT_NE(Button(t.id), nullptr) << t.id;
        EXPECT_EQ(Button(t.id)->text().toStdString(), t.text) << t.id;
        EXPECT_EQ(Button(t.id)->isDefault(), t.id == ctl::LoopTest) << t.id;
    }
    auto* portCaption = w.findChild<QLabel*>(QStringLiteral("ctlStatic"));
    ASSERT_NE(portCaption, nullptr);
    EXPECT_EQ(portCaption->text().toStdString(), "포트");

    // Sunken labels with their alignments; the two card results are plain.
    struct LabelStyle {
        int id;
        bool sunken;
        Qt::Alignment align;
    } labels[] = {
        {ctl::VersionText, true, Qt::AlignLeft | Qt::AlignVCenter},
        {ctl::SerialText, true, Qt::AlignLeft | Qt::AlignVCenter},
        {ctl::ReceivedText, true, Qt::AlignCenter},
        {ctl::SwVersionText, true, Qt::AlignCenter},
        {ctl::IcResultText, false, Qt::AlignLeft | Qt::AlignTop},
        {ctl::MsResultText, false, Qt::AlignLeft | Qt::AlignTop},
    };
    for (const LabelStyle& l : labels) {
        QLabel* label = Label(l.id);
        ASSERT_NE(label, nullptr) << l.id;
        EXPECT_EQ(label->frameShadow() == QFrame::Sunken && label->frameShape() != QFrame::NoFrame, l.sunken)
            << l.id;
        EXPECT_EQ(label->alignment(), l.align) << l.id;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << l.id;
    }

    const QList<QSize> sizes = w.windowIcon().availableSizes();
    for (int s : {16, 32, 48})
        EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
}

TEST_F(WindowTest, StartState)
{
    CTestWindow& w = ShownWindow();
    const std::set<int> enabled = {ctl::SetTestMode, ctl::PortBox, ctl::BaudBox, ctl::RescanPorts};
    for (const CControlRow& row : kMainWindowControls) {
        if (row.id == kNoControlId)
            continue;
        QWidget* widget = w.Control(row.id);
        if (row.kind != EControlKind::Label) {
            EXPECT_EQ(widget->isEnabled(), enabled.count(row.id) == 1) << row.id;
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_TRUE(label->text().isEmpty()) << row.id;
            EXPECT_NE(label->text(), QStringLiteral("Static")) << row.id;
        }
    }
    EXPECT_TRUE(Button(ctl::WaitCancel)->isHidden());

    QComboBox* baud = Box(ctl::BaudBox);
    ASSERT_EQ(baud->count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(baud->itemText(i).toStdString(), kBaudRates[static_cast<std::size_t>(i)]);
    EXPECT_EQ(baud->currentText(), QStringLiteral("115200"));

    QComboBox* port = Box(ctl::PortBox);
    ASSERT_EQ(port->count(), 3);
    EXPECT_EQ(port->itemText(0), QStringLiteral("COM1"));
    EXPECT_EQ(port->itemText(2), QStringLiteral("COM4"));
    EXPECT_EQ(port->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(port->toolTip(), QStringLiteral("/dev/fake1"));
    // The messages say "refresh the port list"; "*" says it is the way.
    EXPECT_TRUE(Button(ctl::RescanPorts)->toolTip().startsWith(QStringLiteral("Refresh the port list")))
        << Button(ctl::RescanPorts)->toolTip().toStdString();
    EXPECT_EQ(m_link.ScanCalls(), 1);
    EXPECT_FALSE(w.Dialog().InTestMode());
    EXPECT_FALSE(w.Dialog().Polling());
    EXPECT_TRUE(m_link.Opens().empty());
}

TEST_F(WindowTest, TabOrderFollowsTheTableAndFocusStartsOnSetTestMode)
{
    CTestWindow& w = ShownWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(QApplication::focusWidget(), Button(ctl::SetTestMode));

    // The focus chain visits the focusable controls in table order.
    std::vector<QWidget*> expected;
    for (const CControlRow& row : kMainWindowControls)
        if (row.kind != EControlKind::Label)
            expected.push_back(w.Control(row.id));
    std::vector<QWidget*> chain;
    QWidget* next = expected.front();
    do {
        if (std::find(expected.begin(), expected.end(), next) != expected.end())
            chain.push_back(next);
        next = next->nextInFocusChain();
    } while (next != expected.front() && chain.size() <= expected.size());
    EXPECT_EQ(chain, expected);

    // Tab skips the disabled controls: from SET TEST MODE to the port box and on.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Box(ctl::PortBox));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Button(ctl::RescanPorts));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Box(ctl::BaudBox));
}

// Every button with a handler, clicked with the mouse, reaches it: the scripted
// link shows what went out.
TEST_F(WindowTest, ClicksReachTheirHandlers)
{
    ShownWindow();
    FakeTestMode();
    for (const CRequestBytes& c : kRequestBytes) {
        if (c.control == ctl::WaitCancel)
            continue;   // hidden: below
        m_link.ClearRecords();
        Window().KillTimer(TIMER_IC_WAIT);   // the card waits would read on their own
        Window().KillTimer(TIMER_MS_WAIT);
        QTest::mouseClick(Button(c.control), Qt::LeftButton);
        ASSERT_FALSE(m_link.SentBytes().empty()) << c.control;
        EXPECT_EQ(m_link.SentBytes().front(), c.bytes) << c.control;
    }

    // The hidden Wait Cancel cannot be clicked with the mouse; its click signal
    // still reaches the handler.
    m_link.ClearRecords();
    Button(ctl::WaitCancel)->setEnabled(true);
    Button(ctl::WaitCancel)->click();
    EXPECT_EQ(m_link.SentBytes(), std::vector<std::string>{"\x04"});

    m_link.ClearRecords();
    QTest::mouseClick(Button(ctl::RescanPorts), Qt::LeftButton);
    EXPECT_EQ(m_link.ScanCalls(), 1);
}

TEST_F(WindowTest, DisabledButtonsSendNothing)
{
    ShownWindow();
    CDialogTestAccess::SetInTestMode(Window().Dialog());   // the handler would send if it ran
    for (int id : {ctl::Buz1, ctl::Version, ctl::Ifm, ctl::LoopTest, ctl::EndTestMode})
        QTest::mouseClick(Button(id), Qt::LeftButton);
    EXPECT_TRUE(m_link.SentBytes().empty());
}

TEST_F(WindowTest, LoopTestClickRunsTheLoop)
{
    ShownWindow();
    FakeTestMode();
    m_link.ScriptNothing(3);
    QTest::mouseClick(Button(ctl::LoopTest), Qt::LeftButton);   // about 5.5 s of real waits
    const std::vector<std::string> sent = m_link.SentBytes();
    ASSERT_EQ(sent.size(), 15u);
    EXPECT_EQ(sent[0], "SWV");
    EXPECT_EQ(sent[3], "BUZ01");
    EXPECT_EQ(sent[14], "LED00");
    EXPECT_TRUE(Button(ctl::LoopTest)->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), Button(ctl::LoopTest));
}

// SET TEST MODE and END TEST MODE through the real timers and waits.
TEST_F(WindowTest, EnterAndLeaveTestModeThroughTheWindow)
{
    CTestWindow& w = ShownWindow();
    Box(ctl::BaudBox)->setCurrentText(QStringLiteral("38400"));
    m_link.ScriptReply("SW 2.10");
    EnterTestMode();
    EXPECT_EQ(m_link.OpeningStrings(),
              (std::vector<std::string>{"\\\\.\\COM1,38400,N,8,1", "\\\\.\\COM1,115200,N,8,1"}));
    EXPECT_EQ(m_link.SentBytes().front(), kTestEntryCode);
    EXPECT_EQ(Label(ctl::SwVersionText)->text(), QStringLiteral("SW 2.10"));
    EXPECT_FALSE(Button(ctl::SetTestMode)->isEnabled());
    EXPECT_TRUE(Button(ctl::EndTestMode)->isEnabled());
    EXPECT_TRUE(Button(ctl::Version)->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), Button(ctl::LoopTest));

    m_link.ClearRecords();
    QTest::mouseClick(Button(ctl::EndTestMode), Qt::LeftButton);   // two one-second waits
    EXPECT_EQ(m_link.SentBytes(), (std::vector<std::string>{"BUZ03", "END"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Dialog().InTestMode(); }, 5000));
    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_TRUE(Button(ctl::SetTestMode)->isEnabled());
    EXPECT_FALSE(Button(ctl::EndTestMode)->isEnabled());
    EXPECT_FALSE(Button(ctl::Version)->isEnabled());
    EXPECT_TRUE(Label(ctl::SwVersionText)->text().isEmpty());
}

// Labels show bytes in the 8-bit code page, as plain text, and give back exactly
// the bytes they were given.
TEST_F(WindowTest, LabelsShowBytesLiterallyAndReadBackLosslessly)
{
    CTestWindow& w = ShownWindow();
    CDORVA4_TestDlg& dlg = w.Dialog();
    // Linux: UTF-8; Windows: the ANSI code page (949 in Korea, 1252 under Wine's default).
    const bool utf8 = QString::fromLocal8Bit("\xea\xb0\x80") == QStringLiteral("\uAC00");
    struct Case {
        std::string CDORVA4_TestDlg::*field;
        int id;
        std::string bytes;
        QString shown;
    } cases[] = {
        {&CDORVA4_TestDlg::m_strVersion, ctl::VersionText, "<b>bold</b>", QStringLiteral("<b>bold</b>")},
        {&CDORVA4_TestDlg::m_strSerial, ctl::SerialText, "A&&B & C", QStringLiteral("A&&B & C")},
        // Shown as the system's 8-bit code page decodes them (here: UTF-8 on Linux).
        {&CDORVA4_TestDlg::m_strReceived, ctl::ReceivedText, "\xff\xfe" "abc\x80",
         utf8 ? QStringLiteral("\uFFFD\uFFFDabc\uFFFD") : QString()},
        {&CDORVA4_TestDlg::m_strSwVersion, ctl::SwVersionText, "버전 \xed\xa0\x80!", QString()},
        {&CDORVA4_TestDlg::m_strIcResult, ctl::IcResultText, "GOOD", QStringLiteral("GOOD")},
        {&CDORVA4_TestDlg::m_strMsResult, ctl::MsResultText, "\x01\x7f" "FAIL", QStringLiteral("\x01\x7f" "FAIL")},
    };
    for (const Case& c : cases)
        dlg.*c.field = c.bytes;
    w.RefreshDisplay();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Label(c.id)->text(), c.shown.isNull() ? QString::fromLocal8Bit(c.bytes.c_str()) : c.shown);
        EXPECT_EQ(w.LabelBytes(c.id), c.bytes);
        dlg.*c.field = "changed";
    }
    // A surrogate encoded in UTF-8 is invalid: it shows as replacement characters,
    // and what follows still shows.
    if (utf8) {
        EXPECT_TRUE(Label(ctl::SwVersionText)->text().startsWith(QStringLiteral("버전 ")));
        EXPECT_TRUE(Label(ctl::SwVersionText)->text().endsWith(QStringLiteral("\uFFFD!")));
    }

    w.ReadControls();
    for (const Case& c : cases)
        EXPECT_EQ(dlg.*c.field, c.bytes) << c.id;
    // A second refresh after the round trip changes nothing.
    w.RefreshDisplay();
    EXPECT_EQ(w.LabelBytes(ctl::ReceivedText), "\xff\xfe" "abc\x80");

    // Drawn literally: "&&" is two characters wide, never a mnemonic's one.
    QLabel one, two;
    for (QLabel* l : {&one, &two}) {
        l->setFont(Label(ctl::SerialText)->font());
        l->setTextFormat(Qt::PlainText);
    }
    one.setText(QStringLiteral("&"));
    two.setText(QStringLiteral("&&"));
    EXPECT_GT(two.sizeHint().width(), one.sizeHint().width());
    EXPECT_EQ(Label(ctl::SerialText)->buddy(), nullptr);
}

// A Korean terminal's CP949 text with DORVA4_TEXT_ENCODING=cp949: its letters show,
// and the label still gives back the bytes.
TEST_F(WindowTest, LabelsShowTheTerminalsTextInTheEncodingSet)
{
    ASSERT_TRUE(SetTextEncoding("cp949"));
    CTestWindow& w = ShownWindow();
    w.Dialog().m_strSerial = "\xB0\xA1\xB3\xAA / REV2";
    w.RefreshDisplay();
    EXPECT_EQ(Label(ctl::SerialText)->text(), QStringLiteral("가나 / REV2"));
    EXPECT_EQ(w.LabelBytes(ctl::SerialText), "\xB0\xA1\xB3\xAA / REV2");
    ASSERT_TRUE(SetTextEncoding(""));
}

// Refresh selects, in each box, the first item that begins with the bound text,
// ignoring case; no match (or an empty text) leaves the selection alone.
TEST_F(WindowTest, BoxesSelectTheFirstItemBeginningWithTheirText)
{
    struct Case {
        std::vector<std::uint8_t> ports;
        int pickBefore;   // index chosen by the user before the refresh
        std::string port;
        const char* selected;
    } cases[] = {
        {{9, 10, 11}, 0, "COM1", "COM10"},   // COM1 is gone: COM10 begins with it
        {{1, 3}, 0, "com3", "COM3"},         // case-insensitive
        {{1, 3, 4}, 2, "COM3", "COM3"},      // the user's choice is put back
        {{1, 3, 4}, 1, "COM7", "COM3"},      // no match: unchanged
        {{1, 3, 4}, 2, "", "COM4"},          // empty: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        m_link.SetPorts(c.ports);
        m_pWindow.reset();
        CTestWindow& w = Window();
        Box(ctl::PortBox)->setCurrentIndex(c.pickBefore);
        w.Dialog().m_strPort = c.port;
        w.RefreshDisplay();
        EXPECT_EQ(Box(ctl::PortBox)->currentText().toStdString(), c.selected);
        EXPECT_EQ(Box(ctl::PortBox)->toolTip().toStdString(), m_link.PortDevice(c.selected));
    }

    // A rescan selects its first item, and the refresh after it the bound port.
    m_link.SetPorts({9, 10, 11});
    m_pWindow.reset();
    Window().Dialog().m_strPort = "COM1";
    QTest::mouseClick(Button(ctl::RescanPorts), Qt::LeftButton);
    EXPECT_EQ(Box(ctl::PortBox)->currentText(), QStringLiteral("COM10"));

    struct BaudCase {
        std::string baud;
        int pickBefore;
        const char* selected;
    } bauds[] = {{"384", 0, "38400"}, {"57600", 3, "57600"}, {"9600", 1, "57600"}, {"", 2, "38400"}};
    for (const BaudCase& c : bauds) {
        Box(ctl::BaudBox)->setCurrentIndex(c.pickBefore);
        Window().Dialog().m_strBaud = c.baud;
        Window().RefreshDisplay();
        EXPECT_EQ(Box(ctl::BaudBox)->currentText().toStdString(), c.selected) << c.baud;
    }

    // Reading the controls takes both selections.
    Box(ctl::PortBox)->setCurrentIndex(2);
    Box(ctl::BaudBox)->setCurrentIndex(3);
    Window().ReadControls();
    EXPECT_EQ(Window().Dialog().m_strPort, "COM11");
    EXPECT_EQ(Window().Dialog().m_strBaud, "19200");
    EXPECT_EQ(Window().PortBoxText(), "COM11");
}

// The message boxes: owned by the window, titled with the executable's name, plain
// text, exclamation for warnings; at start-up before the window is shown.
TEST_F(WindowTest, NoPortMessageAtStartAndOpenFailureMessage)
{
    m_link.SetPorts({});
    bool seen = false;
    WhenModal(QStringLiteral("messageBox"), [&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->text(), QStringLiteral("do not exist serial port"));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("test_ui"));
        EXPECT_EQ(box->windowTitle(), CTestWindow::AppTitle());
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        ASSERT_NE(box->parentWidget(), nullptr);
        EXPECT_FALSE(box->parentWidget()->isVisible()) << "shown before the main window";
        box->button(QMessageBox::Ok)->click();
    });
    CTestWindow& w = Window();
    EXPECT_TRUE(seen);
    EXPECT_EQ(Box(ctl::PortBox)->count(), 0);

    m_link.SetPorts({5});
    QTest::mouseClick(Button(ctl::RescanPorts), Qt::LeftButton);
    ASSERT_EQ(Box(ctl::PortBox)->count(), 1);

    m_link.FailNextOpen({"COM5", "/dev/fake5", "Permission denied <dialout>"});
    QString text;
    WhenModal(QStringLiteral("messageBox"), [&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        text = box->text();
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        box->button(QMessageBox::Ok)->click();
    });
    w.show();
    QTest::mouseClick(Button(ctl::SetTestMode), Qt::LeftButton);
    EXPECT_TRUE(text.contains(QStringLiteral("COM5")));
    EXPECT_TRUE(text.contains(QStringLiteral("<dialout>")));
    EXPECT_FALSE(w.Dialog().InTestMode());
}

// A second SET TEST MODE click during entering, on a port that has gone meanwhile:
// one box, though the earlier entry's reopen falls due while it is open.
TEST_F(WindowTest, VanishedPortDuringEnteringShowsOneBox)
{
    CTestWindow& w = ShownWindow();
    m_link.SucceedNextOpen();
    for (int i = 0; i < 3; ++i)
        m_link.FailNextOpen({"COM1", "/dev/fake1", "The device is gone."});

    // Each box is counted as it opens and dismisses itself 300 ms later, long after
    // the reopen was due; a stacked box would show as two open at once.
    std::set<QWidget*> seen;
    int mostOpen = 0;
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        int open = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible())
                continue;
            ++open;
            if (seen.insert(box).second)
                QTimer::singleShot(300, box, [box] { box->done(QMessageBox::Ok); });
        }
        mostOpen = std::max(mostOpen, open);
    });
    watcher.start();

    // The second click waits in the queue while the first entry blocks.
    QMetaObject::invokeMethod(Button(ctl::SetTestMode), "click", Qt::QueuedConnection);
    QTest::mouseClick(Button(ctl::SetTestMode), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 5000));
    QTest::qWait(600);
    watcher.stop();

    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(mostOpen, 1);
    EXPECT_EQ(m_link.Opens().size(), 2u) << "the replaced entry's reopen ran";
    EXPECT_FALSE(w.Dialog().InTestMode());
    EXPECT_TRUE(Button(ctl::SetTestMode)->isEnabled());
    EXPECT_FALSE(Button(ctl::EndTestMode)->isEnabled());
    EXPECT_FALSE(Button(ctl::LoopTest)->isEnabled());
}

TEST_F(WindowTest, TimersAreOneShotAndRearmingRestarts)
{
    CTestWindow& w = Window();
    CDialogTestAccess::SetInTestMode(w.Dialog());
    // TIMER_CLOSE's handler closes the link: one close per firing.
    w.SetTimer(TIMER_CLOSE, 50);
    w.SetTimer(TIMER_CLOSE, 1500);
    QTest::qWait(300);
    EXPECT_TRUE(m_link.Closes().empty()) << "re-arming restarted the timer";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_link.Closes().empty(); }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(m_link.Closes().size(), 1u);
    EXPECT_FALSE(w.Dialog().InTestMode());

    w.SetTimer(TIMER_CLOSE, 20);
    w.KillTimer(TIMER_CLOSE);
    QTest::qWait(150);
    EXPECT_EQ(m_link.Closes().size(), 1u) << "a killed timer does not fire";

    // Sleep blocks without handling anything; DrainEvents then runs the due timer
    // and returns without waiting for one that is not due.
    w.SetTimer(TIMER_CLOSE, 0);
    w.SetTimer(TIMER_REOPEN, 60000);
    w.Sleep(50);
    EXPECT_EQ(m_link.Closes().size(), 1u);
    QElapsedTimer clock;
    clock.start();
    w.DrainEvents();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(m_link.Closes().size(), 2u);
    EXPECT_TRUE(m_link.Opens().empty()) << "the reopen timer is not due";
}

// While DrainEvents runs, Tab, Enter and Escape are no dialog keys; queued clicks
// run. Outside it the same keys act as usual.
TEST_F(WindowTest, DrainEventsSuspendsDialogKeys)
{
    CTestWindow& w = ShownWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QPushButton* set = Button(ctl::SetTestMode);
    ASSERT_EQ(QApplication::focusWidget(), set);
    QSignalSpy finished(&w, &QDialog::finished);

    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QCoreApplication::postEvent(set, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        QCoreApplication::postEvent(set, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
    }
    QMetaObject::invokeMethod(Button(ctl::RescanPorts), "click", Qt::QueuedConnection);
    const int scans = m_link.ScanCalls();
    w.DrainEvents();
    EXPECT_EQ(m_link.ScanCalls(), scans + 1) << "the queued click ran inside DrainEvents";
    EXPECT_EQ(QApplication::focusWidget(), set) << "Tab moved the focus";
    EXPECT_TRUE(m_link.Opens().empty()) << "Enter clicked SET TEST MODE";
    EXPECT_EQ(finished.count(), 0) << "Escape ended the run";
    EXPECT_TRUE(w.isVisible());

    // The same keys outside DrainEvents.
    QTest::keyClick(set, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Box(ctl::PortBox));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
}

// A right click as the window system delivers it: press and release on the
// window at that point, so Qt picks the widget under the mouse and sends it the
// context-menu event.
[[maybe_unused]] void RightClickOn(QWidget* window, QWidget* target)
{
    const QPoint at = target->mapTo(window, target->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
}

TEST_F(WindowTest, AboutEntryIsTheContextMenuAndF1)
{
    CTestWindow& w = ShownWindow();
    QSignalSpy about(&w, &CTestWindow::aboutRequested);

    ASSERT_NE(w.AboutAction(), nullptr);
    EXPECT_EQ(w.AboutAction()->text().toStdString(), "DORVA4_Test 정보(&A)...");
#ifndef Q_OS_WIN   // on Windows the entry is in the system menu instead
    QMenu* menu = w.ContextMenu();
    ASSERT_NE(menu, nullptr);
    // About, the line monitor, the unit history, the checklist, the site overview.
    ASSERT_EQ(menu->actions().size(), 5);
    EXPECT_EQ(menu->actions().front(), w.AboutAction());
    EXPECT_EQ(menu->actions().at(1), w.LineMonitorAction());
    EXPECT_EQ(menu->actions().at(2), w.HistoryAction());
    EXPECT_EQ(menu->actions().at(3), w.ChecklistAction());
    EXPECT_EQ(menu->actions().back(), w.OverviewAction());

    // Anywhere on the window, in Idle too, where most of it is disabled: disabled
    // widgets and the combo boxes do not pass the event on by themselves.
    ASSERT_FALSE(Button(ctl::Buz1)->isEnabled());
    ASSERT_FALSE(Button(ctl::LoopTest)->isEnabled());
    const struct {
        const char* what;
        QWidget* target;
    } places[] = {
        {"disabled button", Button(ctl::Buz1)},
        {"disabled default button", Button(ctl::LoopTest)},
        {"enabled button", Button(ctl::SetTestMode)},
        {"port box", Box(ctl::PortBox)},
        {"baud box", Box(ctl::BaudBox)},
        {"label", Label(ctl::VersionText)},
        {"window background", &w},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        if (place.target == &w)
            QTest::mouseClick(w.windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(3, w.height() - 3));
        else
            RightClickOn(&w, place.target);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
        EXPECT_FALSE(Box(ctl::PortBox)->view()->isVisible()) << "the click dropped a box's list";
        EXPECT_FALSE(Box(ctl::BaudBox)->view()->isVisible()) << "the click dropped a box's list";
        menu->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 2000));
    }

    // Its entry asks for the About box.
    RightClickOn(&w, Button(ctl::Buz1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    menu->actions().front()->trigger();
    menu->close();
    EXPECT_EQ(about.count(), 1);
    about.clear();
#endif

    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_F1);
    EXPECT_EQ(about.count(), 1);
}

// Closing ends the run; in test mode it first sends "END" and closes the link.
TEST_F(WindowTest, ClosingInTestModeSendsEnd)
{
    struct Case {
        const char* how;
        bool testMode;
    } cases[] = {{"escape", true}, {"title bar", true}, {"escape", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + (c.testMode ? " in test mode" : " idle"));
        m_pWindow.reset();
        m_link.ClearRecords();
        CTestWindow& w = ShownWindow();
        if (c.testMode)
            EnterTestMode();
        m_link.ClearRecords();
        w.SetTimer(TIMER_POLL, 100);   // a pending timer that must die with the window
        QSignalSpy finished(&w, &QDialog::finished);
        if (std::string(c.how) == "escape")
            QTest::keyClick(&w, Qt::Key_Escape);
        else
            w.close();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(w.isVisible());
        if (c.testMode) {
            EXPECT_EQ(m_link.SentBytes(), std::vector<std::string>{"END"});
            EXPECT_EQ(m_link.Closes().size(), 1u);
        } else {
            EXPECT_TRUE(m_link.SentBytes().empty());
        }
        EXPECT_FALSE(m_link.IsOpen());
        // No timer runs a handler after the close.
        const std::size_t receives = m_link.Receives().size();
        QTest::qWait(700);
        EXPECT_EQ(m_link.Receives().size(), receives);
    }
}

}  // namespace
