#pragma once

#include "TestWindow.h"

#include <QString>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Test failures show window texts as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Drives the real main window from outside, as a user would: clicks on the controls
// found by their objectName ("ctl<id>"), choices in the boxes, and reading what the
// labels show. Waits keep the event loop running, so the window's timers fire.
class CWindowDriver {
public:
    explicit CWindowDriver(CTestWindow& window) : m_window(window) {}

    CTestWindow& Window() { return m_window; }

    // Clicks a button; the handler runs (and may block) before this returns.
    // False when the button is missing or disabled.
    bool Click(int id);
    bool Choose(int boxId, const QString& item);

    QString Text(int id) const;   // what a label or box shows
    bool Enabled(int id) const;
    bool HasFocus(int id) const;
    int TestMode() { return m_window.Dialog().InTestMode() ? 1 : 0; }

    void Wait(int ms);
    // Runs the event loop until `condition` holds; false after `timeoutMs`.
    bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

    // Closes the next message box the window shows and returns its text, while
    // `action` runs (the box's own event loop blocks the action until it is closed).
    QString CloseMessageBoxDuring(const std::function<void()>& action, int timeoutMs = 20000);

private:
    QWidget* Find(int id) const;

    CTestWindow& m_window;
};

// One unit tested as a user tests it: COM1 at 38400, SET TEST MODE, each named step
// (a card step waits for its verdict, then for its label to clear), END TEST MODE.
// A failure is a gtest failure; the caller checks HasFatalFailure().
void TestUnitInWindow(CWindowDriver& d, const std::vector<std::string>& steps);

// Runs the program's start-up as main() does (the real window, the real serial link,
// the entry-code setting), calls `scenario` once the window runs, and closes the
// window afterwards. Returns the program's exit code.
int RunProgram(const std::function<void(CWindowDriver&)>& scenario);
