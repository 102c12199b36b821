#pragma once

#include "SerialLink.h"

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

class CLineMonitor;
class CSiteUploader;
class CTestWindow;
class CWindowUnitRecords;
class QWidget;
struct CUnitRecord;

// The application: start-up, one modal run of the main test window, and the end
// of the program with it. The QApplication is made by main() before this runs.
class CDORVA4_TestApp {
public:
    // Errors go to standard error, or to `err`. (Not std::cerr: <iostream> alone
    // costs the program 0.3 MiB at start-up.)
    explicit CDORVA4_TestApp(SerialLink& link) : m_link(link) {}
    CDORVA4_TestApp(SerialLink& link, std::ostream& err) : m_link(link), m_pErr(&err) {}

    // Runs the program; returns its exit code (0 after the window closes, 2 when a
    // setting is invalid).
    int InitInstance();

    // Opens the About box over the window and waits until it is closed.
    static void ShowAbout(QWidget* owner);

    static constexpr int kExitBadSetting = 2;

private:
    void ReportError(const std::string& text);
    // A setting the window cannot start with: on standard error and in a box.
    void ReportBadSetting(const std::string& error);
    // What every unit tested in the window starts with: the tool, station and operator.
    static CUnitRecord WindowUnitBase();
    // The session's operator and plan, and where its records' troubles are said.
    void PrepareSession(CTestWindow& window, CWindowUnitRecords& units, CLineMonitor& monitor);
    // The windows around the test window: About, history, overview, checklist.
    static void AttachWindows(CTestWindow& window, CWindowUnitRecords& units);
    // The window's one modal run, ended by its close, the system or a lost display.
    void RunWindow(CTestWindow& window, CWindowUnitRecords& units);
    // The site upload's worker when DORVA4_DB is set (and the log folder, its outbox, on).
    std::unique_ptr<CSiteUploader> StartSiteUpload(const std::optional<std::filesystem::path>& logFolder);

    SerialLink& m_link;
    std::ostream* m_pErr = nullptr;   // nullptr: standard error
};
