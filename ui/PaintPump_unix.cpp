// The paint pump on X11, Wayland and the offscreen platform.
#include "PaintingWait.h"

#include <QCoreApplication>

void PumpPaintOnly()
{
    // Qt keeps the window system's input (clicks, keys, the title bar's close)
    // queued in order, and neither timers nor socket notifiers run. Exposes and the
    // window manager's pings are answered, and posted repaints run. Other posted
    // events run too; the window defers any click or close that comes that way
    // (CTestWindow::Defer).
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                                    QEventLoop::X11ExcludeTimers);
}
