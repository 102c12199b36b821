/*
 * Operates the program's main window from within the same process: it looks controls up by object
 * name, clicks and reads them, and keeps the Qt event loop turning while it waits. RunProgram
 * starts the application and queues the scenario, which runs from a timer inside the application's
 * event loop and gets a driver for the window. TestUnitInWindow is a scenario body made of the
 * same click and wait calls.
 */
#include "WindowDriver.h"

#include "DORVA4_TestApp.h"
#include "ControlIds.h"
#include "NativeSerialLink.h"
#include "UnitSteps.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

QWidget* CWindowDriver::Find(int id) const
{
    return m_window.findChild<QWidget*>(CTestWindow::ControlName(id));
}

bool CWindowDriver::Click(int id)
{
    auto* button = qobject_cast<QAbstractButton*>(Find(id));
    if (button == nullptr || !button->isEnabled())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

bool CWindowDriver::Choose(int boxId, const QString& item)
{
    auto* box = qobject_cast<QComboBox*>(Find(boxId));
    if (box == nullptr)
        return false;
    const int index = box->findText(item);
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    return true;
}

QString CWindowDriver::Text(int id) const
{
    QWidget* widget = Find(id);
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* box = qobject_cast<QComboBox*>(widget))
        return box->currentText();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    // A text that names the id, so a missing control fails a comparison visibly instead of passing
    // for an empty label.
    return QStringLiteral("<no control %1>").arg(id);
}

bool CWindowDriver::Enabled(int id) const
{
    QWidget* widget = Find(id);
    return widget != nullptr && widget->isEnabled();
}

bool CWindowDriver::HasFocus(int id) const
{
    QWidget* widget = Find(id);
    return widget != nullptr && QApplication::focusWidget() == widget;
}

void CWindowDriver::Wait(int ms)
{
    QTest::qWait(ms);
}

bool CWindowDriver::WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is asked before the clock, so one that already holds succeeds without running
    // the event loop.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// The action blocks in the box's own event loop, so a 20 ms timer firing inside that loop finds
// the box and presses OK. The timeout ends the search, not the action. Without a box, the
// placeholder text is returned.
QString CWindowDriver::CloseMessageBoxDuring(const std::function<void()>& action, int timeoutMs)
{
    QString text = QStringLiteral("<no message box>");
    QTimer closer;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            // Stopped before the click, so a second box opened in response is not closed as well.
            closer.stop();
            box->button(QMessageBox::Ok)->click();
        } else if (clock.elapsed() > timeoutMs) {
            closer.stop();
        }
    });
    closer.start(20);
    action();
    closer.stop();
    return text;
}

int RunProgram(const std::function<void(CWindowDriver&)>& scenario)
{
    CNativeSerialLink link;
    CDORVA4_TestApp app(link);
    // Queued before InitInstance, since that call blocks; the timer fires once an event loop runs.
    QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<CTestWindow*>(QApplication::activeModalWidget());
        if (window == nullptr) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* candidate = qobject_cast<CTestWindow*>(w); candidate && candidate->isVisible())
                    window = candidate;
        }
        if (window == nullptr) {
            // Nothing to drive; end whatever modal run there is so the test does not hang.
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
            ADD_FAILURE_AT(__FILE__, __LINE__) << "the main window did not show";
            return;
        }
        CWindowDriver driver(*window);
        scenario(driver);
        // A failed ASSERT in the scenario returns only from the scenario, so the window is still
        // closed here and InitInstance can return.
        window->reject();
    });
    return app.InitInstance();
}

void TestUnitInWindow(CWindowDriver& d, const std::vector<std::string>& steps)
{
    ASSERT_TRUE(d.Choose(ctl::PortBox, QStringLiteral("COM1")));
    ASSERT_TRUE(d.Choose(ctl::BaudBox, QStringLiteral("38400")));
    ASSERT_TRUE(d.Click(ctl::SetTestMode));
    ASSERT_TRUE(d.WaitUntil([&] { return d.TestMode() == 1; }, 8000));
    for (const std::string& name : steps) {
        // Each name must be one that FindUnitStep knows, as the result is used directly.
        const CUnitStepInfo& step = *FindUnitStep(name);
        ASSERT_TRUE(d.Click(step.button)) << name;
        if (step.kind == EUnitStepKind::Card) {
            // The label goes from "Wait..." to a verdict such as "GOOD", then to empty. Waiting
            // for both changes keeps an old verdict from being taken for the next card step's.
            ASSERT_TRUE(d.WaitUntil([&] { return !d.Text(step.label).startsWith(u"Wait"); }, 20000));
            ASSERT_TRUE(d.WaitUntil([&] { return d.Text(step.label).isEmpty(); }, 5000));
        }
    }
    ASSERT_TRUE(d.Click(ctl::EndTestMode));
    ASSERT_TRUE(d.WaitUntil([&] { return d.TestMode() == 0; }, 5000));
}
