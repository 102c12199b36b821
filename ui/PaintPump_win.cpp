// The paint pump on Windows.
#include "PaintingWait.h"

#include <QCoreApplication>
#include <QEvent>

#include <windows.h>

void PumpPaintOnly(bool)
{
    // Input stays in the message queue in every wait, seen or not: a close asked
    // for meanwhile runs after the wait.
    // Messages sent to the thread's windows (by other threads, other programs or the
    // system) are handled inside PeekMessage itself; paint messages are taken and
    // handled here. Input, WM_TIMER and posted messages (Qt's posted events among
    // them) stay queued for the next turn of the event loop. PeekMessage also tells
    // Windows the window still answers. Bounded: a window that leaves its area
    // invalid gets WM_PAINT again at once.
    MSG msg;
    for (int i = 0; i < 64 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_SENDMESSAGE); ++i)
        DispatchMessageW(&msg);
    // Qt's own repaints (a label whose text changed right before the wait) are posted
    // update requests: only those run here, and they only paint.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

void WakeAfterWait()
{
    // Input left in the message queue wakes the event loop by itself.
}
