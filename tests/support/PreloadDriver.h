#pragma once

// The skeleton of the drivers that the trace and fault tests preload (LD_PRELOAD)
// into the unchanged DORVA4_Test, so that it runs on the offscreen platform with
// nobody at the keyboard. A driver watches every widget's Show: message boxes can
// be printed ("box <text>") and accepted, and once the main window shows it says
// "window" and, 100 ms later, does its part. What happens is printed on stdout,
// one line each, for the test to follow. (Qt Widgets; the rest of tests/support
// is plain C++.)
#include "ControlIds.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <utility>

namespace preload {

inline void Say(const QString& what)
{
    std::printf("%s\n", qPrintable(what));
    std::fflush(stdout);
}

inline QAbstractButton* Button(QWidget* window, int id)
{
    return window->findChild<QAbstractButton*>(QStringLiteral("ctl%1").arg(id));
}

// Clicks SET TEST MODE and, once the window is in test mode (SET TEST MODE
// disabled, END TEST MODE enabled: the reopen has run) or 15 s have passed, says
// "test mode" or "no test mode" and calls `then` with which. Says "no buttons"
// and returns false when the window lacks them.
inline bool EnterTestMode(QDialog* window, std::function<void(bool inTestMode)> then)
{
    QAbstractButton* set = Button(window, ctl::SetTestMode);
    QAbstractButton* end = Button(window, ctl::EndTestMode);
    if (!set || !end) {
        Say(QStringLiteral("no buttons"));
        return false;
    }
    set->click();
    QElapsedTimer clock;
    clock.start();
    auto* watch = new QTimer(window);
    QObject::connect(watch, &QTimer::timeout, window, [=] {
        const bool inTestMode = !set->isEnabled() && end->isEnabled();
        if (!inTestMode && clock.elapsed() < 15000)
            return;
        watch->stop();
        Say(inTestMode ? QStringLiteral("test mode") : QStringLiteral("no test mode"));
        then(inTestMode);
    });
    watch->start(50);
    return true;
}

enum class EBoxes { Accept, Leave };
enum class EShows { First, Every };

class CDriver : public QObject {
public:
    CDriver(std::function<void(QDialog*)> onWindow, EBoxes boxes, EShows shows = EShows::First)
        : m_fnOnWindow(std::move(onWindow)), m_eBoxes(boxes), m_eShows(shows)
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            if (m_eBoxes == EBoxes::Accept) {
                Say(QStringLiteral("box ") + box->text());
                QTimer::singleShot(0, box, &QDialog::accept);
            }
        } else if (watched->objectName() == QLatin1String("DORVA4_TestDlg") &&
                   (m_eShows == EShows::Every || !m_bStarted)) {
            m_bStarted = true;
            Say(QStringLiteral("window"));
            auto* window = static_cast<QDialog*>(watched);
            QTimer::singleShot(100, window, [this, window] { m_fnOnWindow(window); });
        }
        return false;
    }

private:
    std::function<void(QDialog*)> m_fnOnWindow;
    EBoxes m_eBoxes;
    EShows m_eShows;
    bool m_bStarted = false;
};

// Call from the driver's Q_COREAPP_STARTUP_FUNCTION.
inline void Install(CDriver* driver)
{
    QCoreApplication::instance()->installEventFilter(driver);
}

}  // namespace preload
