#include "DORVA4_TestApp.h"

#include "AboutDlg.h"
#include "AppVersion.h"
#include "EntryCode.h"
#include "LineMonitor.h"
#include "LinkFaultWatch.h"
#include "TestWindow.h"
#include "UnitOrigin.h"
#include "UnitSessionWatch.h"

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

    // The line record watches the link and the window's results; it never changes them.
    const std::optional<std::filesystem::path> logFolder = CLineMonitor::LogFolderFromEnvironment();
    CLineMonitor monitor(m_link, m_pErr, logFolder);
    // The unit records watch the same way: every test-mode session is one record.
    CLinkFaultWatch faults(monitor.Link());
    CTestWindow window(faults, entry.code);
    monitor.Attach(window);
    CUnitRecord base;
    base.strToolVersion = AppVersion();
    base.strStation = DefaultStation();
    base.strOperator = DefaultOperator();
    CUnitSessionWatch units(window, monitor.Recorder(), faults, std::move(base), logFolder, m_pErr);
    monitor.SetTodayUnits([&units] { return units.TodayFolder(); });
    QObject::connect(&window, &CTestWindow::aboutRequested, &window, [&window] { ShowAbout(&window); });
    window.exec();
    // Closing the window ends the session it was in.
    units.End();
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
