#pragma once

#include <functional>

// What must still happen when the program is made to exit while its window runs:
// Qt's X11 platform calls exit() when the display goes away (the server or the
// session ended without a signal first). While a guard lives, `onExit` runs once in
// exit(), on the window's thread, before the program's global objects are destroyed.
class CExitGuard {
public:
    explicit CExitGuard(std::function<void()> onExit);
    ~CExitGuard();
    CExitGuard(const CExitGuard&) = delete;
    CExitGuard& operator=(const CExitGuard&) = delete;
};
