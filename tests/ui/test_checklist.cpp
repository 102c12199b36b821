// The checklist beside the test window: the plan's steps as the unit goes, the
// operator's answers, the label and the operator, the outcome; where it opens, and
// that it neither takes the focus nor reaches the line.
#include "ChecklistWindow.h"
#include "ControlIds.h"
#include "DialogTemplate.h"
#include "LineMonitor.h"
#include "ScreenFit.h"
#include "ScriptedLink.h"
#include "TestPlan.h"
#include "TestWindow.h"
#include "TimerIds.h"
#include "UiTestSupport.h"
#include "WindowUnitRecords.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The test window on a scripted link with its unit session and the checklist
// attached as the application attaches them (opened with the window).
struct CChecked {
    explicit CChecked(CTestPlan plan = FullTestPlan(), bool openWithWindow = true)
        : monitor(link, &err, std::nullopt),
          window((link.SetPorts({1}), monitor.Link()), "code"),
          units(window, monitor.Link(), Base(), std::nullopt, &err)
    {
        monitor.Attach(window);
        units.Session().SetPlan(std::move(plan));
        AttachChecklistWindow(
            window, units, [this](const std::string& name) { remembered.push_back(name); }, openWithWindow);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (openWithWindow) {
            EXPECT_TRUE(QTest::qWaitFor([this] { return Checklist() && Checklist()->isVisible(); }, 5000));
        }
    }
    static CUnitRecord Base()
    {
        CUnitRecord base;
        base.strStation = "BENCH-3";
        base.strOperator = "login";
        return base;
    }
    CChecklistWindow* Checklist() const { return ChecklistWindowOf(window); }
    void Click(int id) { static_cast<QPushButton*>(window.Control(id))->click(); }
    void Enter()
    {
        link.ScriptReply("BANNER");
        Click(ctl::SetTestMode);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.Dialog().InTestMode(); }, 5000));
        window.KillTimer(TIMER_POLL);   // the poll must not take the replies below
    }
    void End()
    {
        window.KillTimer(TIMER_POLL);
        Click(ctl::EndTestMode);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Dialog().InTestMode(); }, 5000));
    }
    // The checklist as it stands once the posted refresh has run.
    CChecklistWindow& Shown()
    {
        QCoreApplication::processEvents();
        return *Checklist();
    }
    // The state column of a step's row ("BUZ1").
    QString State(const QString& caption)
    {
        const QTreeWidget* steps = Shown().Steps();
        for (int i = 0; i < steps->topLevelItemCount(); ++i)
            if (steps->topLevelItem(i)->text(0) == caption)
                return steps->topLevelItem(i)->text(1);
        return QStringLiteral("(no row)");
    }
    QString Shown(const QString& caption)
    {
        const QTreeWidget* steps = Shown().Steps();
        for (int i = 0; i < steps->topLevelItemCount(); ++i)
            if (steps->topLevelItem(i)->text(0) == caption)
                return steps->topLevelItem(i)->text(2);
        return QStringLiteral("(no row)");
    }

    CScriptedLink link;
    std::ostringstream err;
    CLineMonitor monitor;
    CTestWindow window;
    CWindowUnitRecords units;
    std::vector<std::string> remembered;
};

CTestPlan Plan(std::string name, std::vector<std::string> steps)
{
    CTestPlan plan;
    plan.strName = std::move(name);
    plan.steps = std::move(steps);
    return plan;
}

}  // namespace

// It opens with the test window, beside it and inside the screen, without taking the
// focus: the test window stays active with its first focus on SET TEST MODE, and
// Enter there still clicks it.
TEST(Checklist, OpensBesideTheTestWindowWithoutTakingTheFocus)
{
    CChecked c;
    CChecklistWindow* checklist = c.Checklist();
    ASSERT_NE(checklist, nullptr);
    EXPECT_EQ(checklist->parentWidget(), &c.window) << "usable beside the test window's modal run";
    EXPECT_FALSE(checklist->isModal());
    EXPECT_EQ(checklist->windowTitle(), "Checklist");
    // Shown without being activated: the offscreen platform activates every window it
    // shows, and the test window gets the activation back (tests/xinput checks it with
    // a real window manager). The test window keeps its first focus.
    EXPECT_TRUE(checklist->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &c.window; }, 2000));
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activeWindow(), &c.window);
    EXPECT_EQ(c.window.focusWidget(), c.window.Control(ctl::SetTestMode));

    const QRect screen = c.window.screen()->availableGeometry();
    const QRect test = c.window.frameGeometry();
    const QRect beside = checklist->frameGeometry();
    ExpectBeside(beside, test, screen);
    EXPECT_TRUE(screen.contains(checklist->geometry())) << "off the screen";

    // No default button: Enter in the checklist clicks nothing, and its buttons say
    // what they are to a screen reader.
    for (QPushButton* button : checklist->findChildren<QPushButton*>())
        EXPECT_FALSE(button->isDefault() || button->autoDefault()) << button->text().toStdString();
    EXPECT_EQ(checklist->YesButton()->accessibleName(), "Yes");
    EXPECT_EQ(checklist->NoButton()->accessibleName(), "No");
    EXPECT_EQ(checklist->LabelBox()->accessibleName(), "Label");
    EXPECT_EQ(checklist->OperatorBox()->accessibleName(), "Operator");

    // Enter in the test window clicks its focused button, SET TEST MODE.
    c.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&c.window));
    c.link.ScriptReply("BANNER");
    QTest::keyClick(c.window.focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.window.Dialog().InTestMode(); }, 5000));
    EXPECT_EQ(QApplication::activeWindow(), &c.window);
    c.End();
}

// DORVA4_CHECKLIST=off: closed until Ctrl+K or the menu entry opens it (then it is
// the window the operator asked for, so it is activated).
TEST(Checklist, OpensFromCtrlKAndTheMenuWhenKeptClosed)
{
    CChecked c(FullTestPlan(), false);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.Checklist(), nullptr);
    QAction* entry = c.window.ChecklistAction();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->shortcut(), QKeySequence(QStringLiteral("Ctrl+K")));
    EXPECT_EQ(entry->text().toStdString(), kChecklistEntryText);
    c.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&c.window));
    QTest::keyClick(&c.window, Qt::Key_K, Qt::ControlModifier);
    ASSERT_NE(c.Checklist(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowActive(c.Checklist()));
    ExpectBeside(c.Checklist()->frameGeometry(), c.window.frameGeometry(), c.window.screen()->availableGeometry());
    c.Checklist()->close();
    entry->trigger();
    EXPECT_TRUE(c.Checklist()->isVisible());
    EXPECT_EQ(c.window.findChildren<CChecklistWindow*>().size(), 1);
#ifndef Q_OS_WIN
    const QList<QAction*> actions = c.window.ContextMenu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[2], c.window.HistoryAction());
    EXPECT_EQ(actions[3], entry);
#endif
}

// The plan's steps as the unit goes, the question after an output's click answered
// by click and by key, and the outcome at the end with what is missing. None of it
// sends a byte.
TEST(Checklist, FollowsTheUnitAndTakesTheOperatorsAnswers)
{
    CChecked c;
    CChecklistWindow& shown = c.Shown();
    EXPECT_EQ(shown.PlanName()->text(), "Plan: full test");
    EXPECT_TRUE(shown.PlanError()->isHidden());
    ASSERT_EQ(shown.Steps()->topLevelItemCount(), 16);
    EXPECT_EQ(c.State("VERSION"), "not yet");
    EXPECT_EQ(c.State("LED ALL OFF"), "not yet");
    EXPECT_EQ(shown.Outcome()->text(), "");
    EXPECT_FALSE(shown.YesButton()->isEnabled());

    c.Enter();
    EXPECT_EQ(c.Shown().Outcome()->text(), "Testing");
    c.link.ScriptReply("DORVA4 V1.02");
    c.Click(ctl::Version);
    EXPECT_EQ(c.State("VERSION"), "PASS");
    EXPECT_EQ(c.Shown("VERSION"), "DORVA4 V1.02");

    // BUZ1, answered Yes by a click.
    std::vector<std::string> sent = c.link.SentBytes();
    c.Click(ctl::Buz1);
    ASSERT_EQ(c.link.SentBytes().size(), sent.size() + 1);
    sent = c.link.SentBytes();
    EXPECT_EQ(c.State("BUZ1"), "waiting for the operator");
    EXPECT_EQ(c.Shown().Question()->text(), "BUZ1: did the terminal sound buzzer signal 1?");
    ASSERT_TRUE(c.Shown().YesButton()->isEnabled());
    QTest::mouseClick(c.Shown().YesButton(), Qt::LeftButton);
    EXPECT_EQ(c.State("BUZ1"), "PASS");
    EXPECT_EQ(c.Shown().Question()->text(), "Nothing to answer now.");
    EXPECT_FALSE(c.Shown().YesButton()->isEnabled());

    // LED1, answered N by key with the checklist active and its list focused; a Y
    // typed into the Label field is text, not an answer.
    c.Click(ctl::Led1);
    sent = c.link.SentBytes();
    CChecklistWindow* checklist = c.Checklist();
    checklist->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(checklist));
    checklist->LabelBox()->setFocus();
    QTest::keyClick(checklist->LabelBox(), Qt::Key_Y);
    EXPECT_EQ(checklist->LabelBox()->text(), "y");
    EXPECT_EQ(c.State("LED1"), "waiting for the operator");
    checklist->LabelBox()->clear();
    checklist->Steps()->setFocus();
    QTest::keyClick(checklist->Steps(), Qt::Key_N);
    EXPECT_EQ(c.State("LED1"), "FAIL");
    EXPECT_EQ(c.Shown("LED1"), "the operator answered no");
    // A second key with nothing asked changes nothing.
    QTest::keyClick(checklist->Steps(), Qt::Key_Y);
    EXPECT_EQ(c.State("LED1"), "FAIL");
    // LED2 answered Y by key on the focused Yes button: once the buttons are
    // disabled, the focus goes to the list, never to a text field.
    c.Click(ctl::Led2);
    QCoreApplication::processEvents();
    checklist->YesButton()->setFocus();
    QTest::keyClick(checklist->YesButton(), Qt::Key_Y);
    EXPECT_EQ(c.State("LED2"), "PASS");
    EXPECT_FALSE(checklist->LabelBox()->hasFocus());
    EXPECT_EQ(checklist->LabelBox()->text(), "");
    EXPECT_EQ(c.link.SentBytes().size(), sent.size() + 1) << "only LED2's request went out";

    // An output not answered before the next click stays unconfirmed.
    c.Click(ctl::Buz2);
    c.link.ScriptReply("SW 2.15");
    c.Click(ctl::SwVer);
    EXPECT_EQ(c.State("BUZ2"), "not confirmed");
    EXPECT_EQ(c.Shown().Question()->text(), "Nothing to answer now.");

    c.End();
    CChecklistWindow& ended = c.Shown();
    EXPECT_EQ(ended.Outcome()->text(), "FAIL");
    EXPECT_TRUE(ended.Outcome()->styleSheet().contains(QStringLiteral("#b31b1b"))) << "red";
    EXPECT_EQ(c.State("LED1"), "FAIL") << "the ended unit stays on show";
    EXPECT_TRUE(ended.Missing()->isHidden());
    EXPECT_TRUE(ended.grab().save(ScreenshotPath(QStringLiteral("checklist.png"))));
}

// The outcome, large and coloured, for each way a session ends; INCOMPLETE says
// what is missing.
TEST(Checklist, ShowsTheOutcomeWithWhatIsMissing)
{
    {
        CChecked c(Plan("two steps", {"version", "buz1"}));
        c.Enter();
        c.link.ScriptReply("DORVA4 V1.02");
        c.Click(ctl::Version);
        c.Click(ctl::Buz1);
        c.End();
        EXPECT_EQ(c.Shown().Outcome()->text(), "INCOMPLETE");
        EXPECT_TRUE(c.Shown().Outcome()->styleSheet().contains(QStringLiteral("#b86e00"))) << "amber";
        EXPECT_EQ(c.Shown().Missing()->text(), "not confirmed: buz1");
        EXPECT_EQ(c.State("BUZ1"), "not confirmed");
    }
    {
        CChecked c(Plan("two steps", {"version", "buz1"}));
        c.Enter();
        c.link.ScriptReply("DORVA4 V1.02");
        c.Click(ctl::Version);
        c.Click(ctl::Buz1);
        c.Shown().YesButton()->click();
        c.End();
        EXPECT_EQ(c.Shown().Outcome()->text(), "PASS");
        EXPECT_TRUE(c.Shown().Outcome()->styleSheet().contains(QStringLiteral("#1b7f2a"))) << "green";
        EXPECT_TRUE(c.Shown().Missing()->isHidden());
    }
}

// A plan that could not be loaded is said in the checklist, which opens for it.
TEST(Checklist, SaysThePlansLoadError)
{
    CChecked c(UnloadedPlan("eol.json", "plan eol.json: unknown step \"buz9\" in \"steps\""));
    EXPECT_FALSE(c.Shown().PlanError()->isHidden());
    EXPECT_EQ(c.Shown().PlanError()->text(), "plan eol.json: unknown step \"buz9\" in \"steps\"");
    c.Enter();
    c.link.ScriptReply("DORVA4 V1.02");
    c.Click(ctl::Version);
    c.End();
    EXPECT_EQ(c.Shown().Outcome()->text(), "INCOMPLETE");
    EXPECT_TRUE(c.Shown().Missing()->text().contains(QStringLiteral("buz9"))) << c.Shown().Missing()->text().toStdString();
}

// A scanner types the label and Enter: it is the unit's label_serial, checked against
// the terminal's serial number, and it goes with the session. The operator field is
// the record's operator and is remembered for the next start.
TEST(Checklist, TakesTheLabelAndTheOperator)
{
    CChecked c(Plan("label", {"serial"}));
    CChecklistWindow* checklist = c.Checklist();
    EXPECT_EQ(checklist->OperatorBox()->text(), "");
    EXPECT_EQ(checklist->OperatorBox()->placeholderText(), "login");
    const std::vector<std::string> before = c.link.SentBytes();

    checklist->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(checklist));
    checklist->LabelBox()->setFocus();
    QTest::keyClicks(checklist->LabelBox(), QStringLiteral("TB0006"));
    QTest::keyClick(checklist->LabelBox(), Qt::Key_Return);
    EXPECT_EQ(c.units.Session().Label(), "TB0006");
    checklist->OperatorBox()->setFocus();
    QTest::keyClicks(checklist->OperatorBox(), QStringLiteral("kim"));
    EXPECT_EQ(c.units.Session().Operator(), "kim");
    QTest::keyClick(checklist->OperatorBox(), Qt::Key_Return);
    EXPECT_EQ(c.remembered, std::vector<std::string>{"kim"});
    EXPECT_EQ(c.link.SentBytes(), before) << "nothing of it reaches the line";

    c.Enter();
    c.link.ScriptReply("TB0007\0\0\0\0\0\0\0\0\0\0" "REV2"s);
    c.Click(ctl::SerialNumber);
    EXPECT_EQ(c.State("Serial Number"), "FAIL");
    EXPECT_EQ(c.Shown().LabelCheck()->text(), "The label is not the terminal's serial number (TB0007).");
    // The right label, scanned now, judges the serial step again.
    checklist->LabelBox()->selectAll();
    QTest::keyClicks(checklist->LabelBox(), QStringLiteral("TB0007"));
    QTest::keyClick(checklist->LabelBox(), Qt::Key_Return);
    EXPECT_EQ(c.State("Serial Number"), "PASS");
    EXPECT_EQ(c.Shown().LabelCheck()->text(), "The label is the terminal's serial number.");
    const CUnitRecord record = c.units.Session().Record();
    EXPECT_EQ(record.strLabelSerial, "TB0007");
    EXPECT_EQ(record.strOperator, "kim");

    c.End();
    EXPECT_EQ(c.units.Session().Label(), "");
    EXPECT_EQ(c.Shown().LabelBox()->text(), "") << "the label was that session's";
    EXPECT_EQ(c.Shown().OperatorBox()->text(), "kim") << "the operator stays";
    EXPECT_EQ(c.Shown().Outcome()->text(), "PASS");
}

// Where a window opens beside another: the first side with room, else the roomiest
// side narrowed, else the side that lacks the least, over an edge of the window from
// the screen's edge, never over its middle.
TEST(Checklist, PlaceBesideKeepsOffTheWindowAndOnTheScreen)
{
    const QRect screen(0, 0, 1280, 1024);
    const QSize minimum(200, 150);
    const struct {
        const char* what;
        QRect beside;
        QSize size;
        QRect expected;
        bool bOver;   // no side has room for the minimum
    } cases[] = {
        {"right", QRect(100, 100, 500, 400), QSize(300, 400), QRect(608, 140, 300, 400), false},
        {"left", QRect(700, 100, 500, 400), QSize(300, 400), QRect(392, 140, 300, 400), false},
        {"below", QRect(0, 0, 1280, 400), QSize(300, 300), QRect(8, 440, 300, 300), false},
        {"left, narrowed", QRect(300, 100, 700, 900), QSize(400, 400), QRect(8, 140, 284, 400), false},
        {"short of room on the right: at the screen's right edge", QRect(100, 0, 1080, 1024), QSize(300, 300),
         QRect(1072, 40, 200, 300), true},
        {"no room anywhere: at the screen's bottom edge", QRect(0, 0, 1280, 1024), QSize(300, 300),
         QRect(8, 866, 300, 150), true},
    };
    for (const auto& c : cases) {
        const QRect placed = PlaceBeside(c.size, minimum, c.beside, screen);
        EXPECT_EQ(placed, c.expected) << c.what << ": " << Where(placed);
        EXPECT_TRUE(screen.contains(placed.adjusted(-8, -40, 8, 8))) << c.what;
        if (!c.bOver) {
            EXPECT_FALSE(placed.adjusted(-8, -40, 8, 8).intersects(c.beside)) << c.what;
        } else if (c.beside != screen) {
            EXPECT_FALSE(placed.contains(c.beside.center())) << c.what;
        }
    }
}
