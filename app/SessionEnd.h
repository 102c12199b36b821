#pragma once

#include <QObject>

#include <memory>

class QDialog;
class QTimer;

// Ends the run as closing the window does, when the system asks the program to end:
// SIGTERM, SIGHUP (its terminal went away) and SIGINT (Ctrl+C) on Linux, log-off
// and shutdown on Windows. The window closes where a click on its close button
// would: at a turn of the event loop (the loop itself, or a test step's
// DrainEvents), never inside a test step's wait. It sends "END" when in test mode,
// lets it leave the line, and the program ends.
class CSessionEnd final : public QObject {
public:
    explicit CSessionEnd(QDialog& window);
    ~CSessionEnd() override;
    CSessionEnd(const CSessionEnd&) = delete;
    CSessionEnd& operator=(const CSessionEnd&) = delete;

    // Closes the window at the next turn of the event loop. A timer does it: timers
    // run at those turns only, never inside a wait.
    void RequestEnd();
    // Closes any box open over the window, then the window; at a turn only.
    void EndNow();
    // The system has asked the program to end (a card wait then stops at its next read).
    bool EndAsked() const { return m_bAsked || SystemAsked(); }

private:
    // One implementation per system (SessionEnd_unix.cpp, SessionEnd_win.cpp).
    struct SystemHooks;
    struct SystemHooksDeleter {
        void operator()(SystemHooks* hooks) const;
    };
    using SystemHooksPtr = std::unique_ptr<SystemHooks, SystemHooksDeleter>;
    static SystemHooksPtr InstallSystemHooks(CSessionEnd& owner);
    // A signal came, though its notice has not reached the event loop yet.
    static bool SystemAsked();

    QDialog& m_window;
    QTimer* m_tmrEnd;
    bool m_bAsked = false;
    SystemHooksPtr m_pHooks;
};
