#include "DORVA4_TestApp.h"

#include "AboutDlg.h"
#include "EntryCode.h"
#include "LineMonitor.h"
#include "PaintingLink.h"
#include "SessionEnd.h"
#include "TestWindow.h"

#include <QMessageBox>

#include <cstdio>
#include <ostream>

int CDORVA4_TestApp::InitInstance()
{
    // Qt's widgets need no class registration, and the QApplication made by main()
    // is the base initialisation; what is left is the setting and the window.
    const CEntryCodeSetting entry = EntryCodeFromEnvironment();
    if (!entry.error.empty()) {
        // The message names the setting, never its value.
        const QString title = CTestWindow::AppTitle();
        ReportError(title.toStdString() + ": " + entry.error + "\n");
        QMessageBox box(QMessageBox::Critical, title, QString::fromStdString(entry.error), QMessageBox::Ok);
        box.setObjectName(QStringLiteral("messageBox"));
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return kExitBadSetting;
    }

    // The link's waits run on a worker while the window keeps painting. The line
    // record watches that link and the window's results, on the window's thread;
    // it never changes them.
    CPaintingLink painting(m_link);
    CLineMonitor monitor(painting, m_pErr, CLineMonitor::LogFolderFromEnvironment());
    CTestWindow window(monitor.Link(), entry.code);
    monitor.Attach(window);
    QObject::connect(&window, &CTestWindow::aboutRequested, &window, [&window] { ShowAbout(&window); });
    // SIGTERM, a closed terminal, Ctrl+C, log-off: closed as the window's close button closes it.
    CSessionEnd sessionEnd(window);
    window.exec();
    // Whatever the result, the program ends with the window.
    return 0;
}

void CDORVA4_TestApp::ShowAbout(QWidget* owner)
{
    CAboutDlg about(owner);
    about.exec();
}

void CDORVA4_TestApp::ReportError(const std::string& text)
{
    if (m_pErr)
        *m_pErr << text << std::flush;
    else
        std::fputs(text.c_str(), stderr);
}
