// Preloaded (LD_PRELOAD) into the real DORVA4_Test by the fault tests, so that the
// program runs unchanged on the offscreen platform with nobody to press a button:
// every message box is printed ("box <text>") and accepted as soon as it shows, and
// the main window is printed ("window") and closed once it is on screen.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {

class CModalCloser : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            std::printf("box %s\n", qPrintable(box->text()));
            std::fflush(stdout);
            QTimer::singleShot(0, box, &QDialog::accept);
        } else if (watched->objectName() == QLatin1String("DORVA4_TestDlg")) {
            std::printf("window\n");
            std::fflush(stdout);
            QTimer::singleShot(100, static_cast<QDialog*>(watched), &QDialog::reject);
        }
        return false;
    }
};

void InstallCloser()
{
    QCoreApplication::instance()->installEventFilter(new CModalCloser);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallCloser)
