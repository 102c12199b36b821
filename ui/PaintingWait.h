#pragma once

#include <functional>

// The window thread's waits (a test step's pause, a read on the line). While one
// lasts, the windows keep painting and answering the system, and nothing else runs:
// clicks, keys, closes and due timers stay queued for the event loop's next turn
// (the test logic's DrainEvents or the window's own loop). A wait that lasts shows
// the busy cursor until the handler that waited returns (EndBusy).
class CPaintingWait {
public:
    // Blocks for `ms` milliseconds.
    static void Sleep(int ms);
    // Blocks until `step(sliceMs)` returns true; each call waits at most sliceMs for
    // the end of the wait and says whether it has come.
    static void Until(const std::function<bool(int sliceMs)>& step);
    // True while a wait runs on this thread (then no handler may run).
    static bool Active();
    // The handler that waited has returned (or shows a message): normal cursor again.
    static void EndBusy();

    // While one lives, the waits on this thread also take the window system's input
    // out of its queue and deliver it, so that the application's event filters see a
    // close asked for during a long wait at once; they must queue every input event
    // again for the next turn (CTestWindow does). Nests.
    class CSeeInput {
    public:
        CSeeInput();
        ~CSeeInput();
        CSeeInput(const CSeeInput&) = delete;
        CSeeInput& operator=(const CSeeInput&) = delete;
    };
    // True while a CSeeInput lives.
    static bool SeesInput();
    // The display has gone away: from now on the waits only wait (a turn of the
    // event loop would only find the broken connection again).
    static void StopPainting();

    static constexpr int kSliceMs = 15;        // the windows are looked after this often
    static constexpr int kBusyAfterMs = 200;   // shorter waits (the poll's 50 ms) keep the cursor
};

// Handles what the windows need while the thread waits: paint and expose, and on
// Windows the messages other programs and the system send (log-off, for one); input
// and posted messages stay queued. With `seeInput` the window system's input is
// delivered too, where the system allows it (not on Windows, whose input stays in
// the message queue). (PaintPump_unix.cpp, PaintPump_win.cpp.)
void PumpPaintOnly(bool seeInput);
// After a wait that pumped: the input it left queued runs at the event loop's next
// turn without waiting for more input.
void WakeAfterWait();
