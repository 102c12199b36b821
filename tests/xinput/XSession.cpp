/*
 * Brings up a headless X display and acts on it by running command-line tools as child processes.
 * Start comes first: it launches Xvfb, learns the display number from its output, then runs
 * openbox there and waits until wmctrl can see it. The display name stored on the way goes through
 * Environment into each tool that Client runs. Window search, geometry, input and closing are
 * built on Client, so a tool that is missing, too slow or exits with an error shows up as nullopt,
 * false or another try.
 */
#include "XSession.h"

#include <QElapsedTimer>
#include <QThread>

CXSession::~CXSession()
{
    // The window manager goes first because it is a client of the server. Either pointer is null
    // if Start did not get that far, and waiting after the kill keeps a QProcess from being
    // destroyed while its program runs.
    for (std::unique_ptr<QProcess>* process : {&m_prcManager, &m_prcServer})
        if (*process && (*process)->state() != QProcess::NotRunning) {
            (*process)->kill();
            (*process)->waitForFinished(5000);
        }
}

// On failure, whatever has already started is left running for the destructor to kill.
bool CXSession::Start(QString& error)
{
    // -displayfd picks a free display and says which on standard output.
    m_prcServer = std::make_unique<QProcess>();
    m_prcServer->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // The number can arrive in pieces, so only the newline shows that it is complete. The loop
    // also ends early if the server exits.
    while (!out.contains('\n') && clock.elapsed() < 20000 && m_prcServer->state() != QProcess::NotRunning) {
        m_prcServer->waitForReadyRead(200);
        out += m_prcServer->readAllStandardOutput();
    }
    if (!out.contains('\n')) {
        error = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(m_prcServer->readAllStandardError());
        return false;
    }
    // Output "99\n" becomes ":99". This must be set before Environment is called for the window
    // manager below.
    m_strDisplay = QStringLiteral(":") + QString::fromLatin1(out.trimmed());

    m_prcManager = std::make_unique<QProcess>();
    m_prcManager->setProcessEnvironment(Environment());
    m_prcManager->start(QStringLiteral("openbox"), {});
    if (!m_prcManager->waitForStarted(10000)) {
        error = QStringLiteral("openbox did not start");
        return false;
    }
    // The manager owns the screen once it has set _NET_SUPPORTING_WM_CHECK.
    while (clock.elapsed() < 30000) {
        // Until a manager is running wmctrl fails, and the loop tries again. The clock was not
        // restarted, so the 30 seconds include the wait for Xvfb.
        const std::optional<QString> wm = Client(QStringLiteral("wmctrl"), {QStringLiteral("-m")});
        if (wm && wm->contains(QStringLiteral("Openbox"), Qt::CaseInsensitive))
            return true;
        QThread::msleep(100);
    }
    error = QStringLiteral("openbox did not take the screen");
    return false;
}

void CXSession::KillServer()
{
    // The process object and display name are kept, so later Client calls still aim at the dead
    // display and fail, and the destructor finds the server already stopped.
    if (m_prcServer) {
        m_prcServer->kill();
        m_prcServer->waitForFinished(5000);
    }
}

QProcessEnvironment CXSession::Environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_strDisplay);
    // With WAYLAND_DISPLAY set, a toolkit could open its windows on the desktop session instead;
    // XAUTHORITY would name the credentials of another display.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    return env;
}

std::optional<QString> CXSession::Client(const QString& program, const QStringList& args, int timeoutMs) const
{
    QProcess client;
    client.setProcessEnvironment(Environment());
    client.start(program, args);
    // This is false on a timeout and also when the program could not be started, so both end as
    // nullopt.
    if (!client.waitForFinished(timeoutMs)) {
        client.kill();
        client.waitForFinished(2000);
        return std::nullopt;
    }
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(client.readAllStandardOutput());
}

unsigned long CXSession::FindWindow(const QString& title, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // xdotool reads the name as a regular expression, so special characters in the title, such
        // as parentheses, need escaping by the caller. A failed run and empty output both lead to
        // another try.
        const std::optional<QString> found = Client(
            QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^") + title});
        // The output has one decimal window id per line: "4194311\n4194320\n" gives 4194311.
        if (found && !found->trimmed().isEmpty())
            return found->split(QLatin1Char('\n')).first().trimmed().toULong();
        QThread::msleep(200);
    }
    return 0;
}

std::optional<QRect> CXSession::Geometry(unsigned long window) const
{
    const std::optional<QString> shell = Client(
        QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)});
    if (!shell)
        return std::nullopt;
    int x = -1, y = -1, w = 0, h = 0;
    for (const QString& line : shell->split(QLatin1Char('\n'))) {
        // Takes what follows the first equals sign: "WIDTH=640" gives 640. Lines with other keys
        // are ignored.
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QStringLiteral("X=")))
            x = value.toInt();
        else if (line.startsWith(QStringLiteral("Y=")))
            y = value.toInt();
        else if (line.startsWith(QStringLiteral("WIDTH=")))
            w = value.toInt();
        else if (line.startsWith(QStringLiteral("HEIGHT=")))
            h = value.toInt();
    }
    // Catches missing or unreadable sizes, which leave 0. The position is not checked, since a
    // window may lie at negative coordinates.
    if (w <= 0 || h <= 0)
        return std::nullopt;
    return QRect(x, y, w, h);
}

bool CXSession::ClickAt(unsigned long window, int x, int y) const
{
    // Move and click share one xdotool run, with x and y counted from the window's corner. True
    // means the tool succeeded, not that the window reacted.
    return Client(QStringLiteral("xdotool"), {QStringLiteral("mousemove"),
                                              QStringLiteral("--window"), QString::number(window), QString::number(x),
                                              QString::number(y), QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

bool CXSession::Click() const
{
    return Client(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}).has_value();
}

bool CXSession::Key(const QString& key) const
{
    // The key uses xdotool's names, such as "Return" or "ctrl+c".
    return Client(QStringLiteral("xdotool"), {QStringLiteral("key"), key}).has_value();
}

bool CXSession::CloseWindow(unsigned long window) const
{
    // With -i wmctrl takes an id instead of a title: 4194311 is passed as 0x400007. The window may
    // still be open when this returns, as the program handles the close itself.
    return Client(QStringLiteral("wmctrl"),
                  {QStringLiteral("-i"), QStringLiteral("-c"), QStringLiteral("0x") + QString::number(window, 16)})
        .has_value();
}
