// The paint pump on X11, Wayland and the offscreen platform.
#include "PaintingWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

void PumpPaintOnly(bool seeInput)
{
    // Qt keeps the window system's input (clicks, keys, the title bar's close)
    // queued in order, and neither timers nor socket notifiers run. Exposes and the
    // window manager's pings are answered, and posted repaints run. Other posted
    // events run too; the window defers any click or close that comes that way
    // (CTestWindow::DeferDuringWait).
    QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers;
    if (!seeInput)
        flags |= QEventLoop::ExcludeUserInputEvents;
    QCoreApplication::processEvents(flags);
}

void WakeAfterWait()
{
    // Qt's X11 reader thread wakes the event loop once, when input arrives; the
    // wait's pump took that wake-up and left the input queued. Without another one
    // the input would sit there until the next mouse move or key.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}
