#pragma once

#include <string>
#include <vector>

// What the test logic needs from its window. The Qt window implements it with real
// timers and waits; the tests with a virtual clock.
class DialogServices {
public:
    virtual ~DialogServices() = default;

    // One-shot timers by id. Arming a pending id restarts it with the new delay.
    virtual void SetTimer(int id, int ms) = 0;
    virtual void KillTimer(int id) = 0;
    // Blocks the thread; no click, key, close or timer is handled meanwhile (the
    // window may repaint).
    virtual void Sleep(int ms) = 0;
    // Dispatches every pending event (queued clicks, due timers) and returns without
    // waiting. Tab, Enter and Escape are not dialog keys meanwhile.
    virtual void DrainEvents() = 0;
    // Asked before each read of a card wait: true ends the wait there, as if no
    // verdict came. A station run says so once it has been interrupted; the window
    // once it is being closed or the program asked to end (a signal, log-off).
    virtual bool StopWaiting() { return false; }

    virtual void EnableControl(int id, bool enable) = 0;
    virtual void FocusControl(int id) = 0;

    // Current text of the port box's selection (empty when it has no items).
    virtual std::string PortBoxText() = 0;
    // Replaces the port box's items in order and selects the first.
    virtual void SetPortItems(const std::vector<std::string>& items) = 0;

    // Bound texts: push the dialog's fields into the controls / pull them back.
    virtual void RefreshDisplay() = 0;
    virtual void ReadControls() = 0;

    // A modal message owned by the window (its own event loop keeps timers running).
    enum class Icon { Warning, Error };
    virtual void MessageBox(const std::string& text, Icon icon) = 0;
};
