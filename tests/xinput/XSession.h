#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// A private X server (Xvfb on a free display) with a window manager (openbox), and
// the X clients that act on it as a user would: xdotool's real input through XTest,
// wmctrl's polite close (the window manager sends WM_DELETE_WINDOW).
class CXSession {
public:
    CXSession() = default;
    ~CXSession();
    CXSession(const CXSession&) = delete;
    CXSession& operator=(const CXSession&) = delete;

    // Starts the server and the window manager; false (with `error`) when they do not come up.
    bool Start(QString& error);
    // Kills the server, as a crash or the end of a session would take it away.
    void KillServer();

    // An environment for a program on this display.
    QProcessEnvironment Environment() const;
    // Runs an X client to its end; its standard output, or nullopt when it failed.
    std::optional<QString> Client(const QString& program, const QStringList& args, int timeoutMs = 10000) const;

    // The first visible window whose name starts with `title`; 0 when none shows in time.
    unsigned long FindWindow(const QString& title, int timeoutMs) const;
    // The window's inside (without the frame), in screen coordinates.
    std::optional<QRect> Geometry(unsigned long window) const;
    // Real input (XTest): a click at a point of the window, a click where the
    // pointer is, a key to the focused window.
    bool ClickAt(unsigned long window, int x, int y) const;
    bool Click() const;
    bool Key(const QString& key) const;
    // The window manager's close, as from the title bar.
    bool CloseWindow(unsigned long window) const;

private:
    std::unique_ptr<QProcess> m_prcServer;
    std::unique_ptr<QProcess> m_prcManager;
    QString m_strDisplay;
};
