#pragma once

#include "HistoryListing.h"
#include "PortListing.h"
#include "StationOptions.h"
#include "YieldCommand.h"

#include <QStringList>

#include <optional>

// What the command line asks for.
struct CCommandLine {
    std::optional<int> exitCode;              // end here with this status (a usage error)
    std::optional<CStationOptions> station;   // a station run, no window
    std::optional<EPortListFormat> listPorts; // --list-ports, no window
    std::optional<CSlotsFile> slotsList;      // --list-ports --slots FILE: the slots' devices
    struct CHistory {
        std::string strSerial;   // UTF-8
        EHistoryFormat format = EHistoryFormat::Text;
    };
    std::optional<CHistory> history;          // --history SERIAL, no window
    bool bUpload = false;                     // --upload, no window
    std::optional<CYieldCommand> yield;       // --summary, --export, --report-html, no window
};

// Reads the program's command line from argv before any Qt application object
// exists, passing over Qt's own options (-platform, -style, ...): a bad command line
// ends with status 2 even where no display could be opened, and a station run never
// makes a QApplication. Errors go to standard error. With neither an exit status nor
// a station run nor a port list nor a history nor an upload, the window starts (or --help / --version, see
// HandleCommandLine).
CCommandLine ReadCommandLine(int argc, const char* const* argv);

// After QApplication has taken Qt's own options: --help lists the settings and the
// station run's options and steps, --version prints the version. Returns the exit
// code when the program ends here, or nothing to carry on with the window.
std::optional<int> HandleCommandLine(const QStringList& arguments);

// Runs before QApplication exists: --help and --version only print, so they must
// work without a display (over ssh, in a build job); they get Qt's display-less
// platform. On Windows they show a message box and keep the real one.
void PrepareCommandLine(int argc, const char* const* argv);

inline constexpr int kExitBadCommandLine = 2;
