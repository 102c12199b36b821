// Preloaded (LD_PRELOAD) into the real DORVA4_Test by the signal test: once the
// main window shows, it clicks SET TEST MODE, waits until the window is in test
// mode and says "test mode". With DORVA4_HOLDER_CARD=1 it then clicks IFM and says
// "card wait" once the card wait has begun. It never closes the window: the test
// ends the program with a signal.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

void HoldTestMode(QDialog* window)
{
    constexpr int kSetTestMode = 1012, kEndTestMode = 1016, kIfm = 1010;
    QAbstractButton* set = Button(window, kSetTestMode);
    QAbstractButton* end = Button(window, kEndTestMode);
    QAbstractButton* ifm = Button(window, kIfm);
    if (!set || !end || !ifm) {
        Say("no buttons");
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
        const char* card = std::getenv("DORVA4_HOLDER_CARD");
        if (inTestMode && card && std::strcmp(card, "1") == 0) {
            // Clicked from a timer, the handler returns at once; the card wait is the
            // IC wait timer's handler, 10 ms later. Say so just before it begins.
            QTimer::singleShot(300, window, [ifm] {
                ifm->click();
                Say("card wait");
            });
        }
    });
    watch->start(50);
}

class CTestModeHolder : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("DORVA4_TestDlg") && !m_bStarted) {
            m_bStarted = true;
            Say("window");
            auto* window = static_cast<QDialog*>(watched);
            QTimer::singleShot(100, window, [window] { HoldTestMode(window); });
        }
        return false;
    }

private:
    bool m_bStarted = false;
};

void InstallHolder()
{
    QCoreApplication::instance()->installEventFilter(new CTestModeHolder);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallHolder)
