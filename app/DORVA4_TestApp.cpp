#include "DORVA4_TestApp.h"

#include "AboutDlg.h"
#include "AppVersion.h"
#include "ChecklistWindow.h"
#include "DefaultStationOperator.h"
#include "EntryCode.h"
#include "ErrorOutput.h"
#include "ExitGuard.h"
#include "HistoryWindow.h"
#include "OverviewWindow.h"
#include "LastOperator.h"
#include "LineMonitor.h"
#include "LogFolder.h"
#include "PaintingLink.h"
#include "PaintingWait.h"
#include "ProgramName.h"
#include "SessionEnd.h"
#include "SiteUploader.h"
#include "TerminalQText.h"
#include "TestPlanFile.h"
#include "TestWindow.h"
#include "UnitStore.h"
#include "WindowSite.h"
#include "WindowUnitRecords.h"

#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <ostream>

int CDORVA4_TestApp::InitInstance()
{
    // Qt's widgets need no class registration, and the QApplication made by main()
    // is the base initialisation; what is left is the setting and the window.
    const CEntryCodeSetting entry = EntryCodeFromEnvironment();
    if (!entry.error.empty()) {
        ReportBadSetting(entry.error);
        return kExitBadSetting;
    }

    // The link's waits run on a worker while the window keeps painting. The line
    // record watches that link and the window's results, on the window's thread;
    // it changes nothing but the entry code echoed by the line, which it masks.
    CPaintingLink painting(m_link);
    const std::optional<std::filesystem::path> logFolder = LogFolderFromEnvironment();
    CLineMonitor monitor(painting, m_pErr, logFolder);
    // The unit records watch the same way: every test-mode session is one record.
    CTestWindow window(monitor.Link(), entry.code);
    monitor.Attach(window);
    CWindowUnitRecords units(window, monitor.Link(), WindowUnitBase(), logFolder, m_pErr);
    PrepareSession(window, units, monitor);
    // The site database, when one is set, gets each stored unit from a worker thread:
    // the window only asks (once it is on screen for what is pending, then after each
    // unit), so nothing of the site holds up the window's start.
    const std::unique_ptr<CSiteUploader> uploader = StartSiteUpload(logFolder);
    if (uploader) {
        QObject::connect(&units, &CWindowUnitRecords::unitStored, &window, [&uploader] { uploader->Kick(); });
        QTimer::singleShot(0, &window, [&uploader] { uploader->Kick(); });
    }
    // Once the window shows: the units the store lacks come from their records, and
    // pending ones are tried again while the window runs; the monitor says how it goes.
    CWindowSite site(monitor, units, uploader.get());
    QTimer::singleShot(0, &window, [&site] { site.Start(); });
    AttachWindows(window, units);
    RunWindow(window, units);
    // Whatever the result, the program ends with the window.
    return 0;
}

void CDORVA4_TestApp::ReportBadSetting(const std::string& error)
{
    // The message names the setting, never its value.
    const QString title = CTestWindow::AppTitle();
    ReportError(title.toStdString() + ": " + error + "\n");
    QMessageBox box(QMessageBox::Critical, title, QString::fromStdString(error), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

CUnitRecord CDORVA4_TestApp::WindowUnitBase()
{
    CUnitRecord base;
    base.strToolVersion = AppVersion();
    base.strOrigin = CUnitStore::kWindow;
    base.strStation = StationFromEnvironment();
    base.strOperator = DefaultOperator();
    return base;
}

void CDORVA4_TestApp::PrepareSession(CTestWindow& window, CWindowUnitRecords& units, CLineMonitor& monitor)
{
    // Who tests: the setting, else the operator last named in the checklist on this PC.
    if (std::string named = OperatorFromEnvironment(); !named.empty() || !(named = LastOperator()).empty())
        units.Session().SetOperator(named);
    // The window's plan; one that cannot be loaded is passed by no unit, and says so
    // where the operator looks, never in a box that would stop the bench.
    units.Session().SetPlan(WindowPlanFromEnvironment());
    if (const std::string& error = units.Session().Plan().strLoadError; !error.empty()) {
        monitor.ShowStatus(SystemQString(error) + QStringLiteral("; no unit can pass"));
        ReportError(ProgramMessage(error + "; no unit can pass"));
    }
    monitor.SetTodayUnits([&units] { return units.TodayFolder(); });
    // A card wait cut short by a close shows its timeout text, which is no verdict.
    QObject::connect(&window, &CTestWindow::waitCut, &window,
                     [&units] { units.OnInterrupted("interrupted (the program was asked to end during the card wait)"); });
    QObject::connect(&units, &CWindowUnitRecords::recordNotWritten, &monitor, &CLineMonitor::ShowStatus);
}

void CDORVA4_TestApp::AttachWindows(CTestWindow& window, CWindowUnitRecords& units)
{
    QObject::connect(&window, &CTestWindow::aboutRequested, &window, [&window] { ShowAbout(&window); });
    // Ctrl+H: the history of the serial number on screen, from the unit store.
    AttachHistoryWindow(window, ReadUnitHistory, &units);
    // Ctrl+Y: the yield figures, from the site or the unit store.
    AttachOverviewWindow(window, [](const CYieldFilter& filter, const std::vector<CYieldRequest>& requests) {
        return ReadYield(filter, requests);
    });
    // Ctrl+K: the checklist of the unit in hand. It opens with the window unless the
    // setting keeps it closed, and for a plan that cannot be loaded whatever it says.
    const bool checklistOff = qEnvironmentVariable(kChecklistSetting) == QLatin1String("off");
    AttachChecklistWindow(window, units, RememberOperator,
                          !checklistOff || !units.Session().Plan().strLoadError.empty());
}

void CDORVA4_TestApp::RunWindow(CTestWindow& window, CWindowUnitRecords& units)
{
    // SIGTERM, a closed terminal, Ctrl+C, log-off: closed as the window's close button closes it.
    CSessionEnd sessionEnd(window);
    // A card wait ends at its next read once the system asked for the end.
    window.SetEndAsked([&sessionEnd] { return sessionEnd.EndAsked(); });
    {
        // The display went away (Qt then exits at once): the terminal still leaves
        // test mode and the session's record is written.
        CExitGuard displayLost([this, &window, &units] {
            ReportError(ProgramMessage("the display went away; leaving test mode"));
            CPaintingWait::StopPainting();
            window.CloseWithoutLoop();
            units.End();
        });
        window.exec();
    }
    // Closing the window ends the session it was in.
    units.End();
}

std::unique_ptr<CSiteUploader> CDORVA4_TestApp::StartSiteUpload(const std::optional<std::filesystem::path>& logFolder)
{
    const CSiteSetting site = SiteSettingFromEnvironment();
    if (!site.bSet)
        return nullptr;
    if (const std::string obstacle = SiteUploadObstacle(site, logFolder.has_value()); !obstacle.empty()) {
        ReportError(ProgramMessage(obstacle));
        return nullptr;
    }
    // Said from the worker thread, each new problem once, straight to standard error.
    auto uploader = std::make_unique<CSiteUploader>(
        *logFolder / CUnitStore::kFileName, site,
        [](const std::string& problem) { std::fputs(ProgramMessage(problem).c_str(), stderr); });
    return uploader;
}

void CDORVA4_TestApp::ShowAbout(QWidget* owner)
{
    CAboutDlg about(owner);
    about.exec();
}

void CDORVA4_TestApp::ReportError(const std::string& text)
{
    WriteError(m_pErr, text);
}
