// Preloaded (LD_PRELOAD) into the real DORVA4_Test by the trace test, so that the
// unchanged program runs a session on the offscreen platform: once the main
// window shows, it clicks SET TEST MODE, waits until the window is in test mode
// (SET TEST MODE disabled, END TEST MODE enabled: the reopen has run), lets the
// poll run, and closes the window as the title bar's close would. It prints what
// happens ("window", "test mode", "closing", "box <text>"); message boxes are
// accepted.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {

void Say(const char* what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
}

QAbstractButton* Button(QWidget* window, int id)
{
    return window->findChild<QAbstractButton*>(QStringLiteral("ctl%1").arg(id));
}

void CloseInTestMode(QDialog* window)
{
    constexpr int kSetTestMode = 1012, kEndTestMode = 1016;
    QAbstractButton* set = Button(window, kSetTestMode);
    QAbstractButton* end = Button(window, kEndTestMode);
    if (!set || !end) {
        Say("no buttons");
        window->reject();
        return;
    }
    set->click();
    QElapsedTimer clock;
    clock.start();
    auto* watch = new QTimer(window);
    QObject::connect(watch, &QTimer::timeout, window, [=] {
        const bool inTestMode = !set->isEnabled() && end->isEnabled();
        if (!inTestMode && clock.elapsed() < 15000)
            return;
        watch->stop();
        Say(inTestMode ? "test mode" : "no test mode");
        QTimer::singleShot(700, window, [window] {
            Say("closing");
            window->close();
        });
    });
    watch->start(50);
}

class CTestModeCloser : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            std::printf("box %s\n", qPrintable(box->text()));
            std::fflush(stdout);
            QTimer::singleShot(0, box, &QDialog::accept);
        } else if (watched->objectName() == QLatin1String("DORVA4_TestDlg") && !m_bStarted) {
            m_bStarted = true;
            Say("window");
            auto* window = static_cast<QDialog*>(watched);
            QTimer::singleShot(100, window, [window] { CloseInTestMode(window); });
        }
        return false;
    }

private:
    bool m_bStarted = false;
};

void InstallCloser()
{
    QCoreApplication::instance()->installEventFilter(new CTestModeCloser);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallCloser)
