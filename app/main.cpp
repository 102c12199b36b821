#include "AppVersion.h"
#include "CommandLine.h"
#include "DORVA4_TestApp.h"
#include "NativeSerialLink.h"
#include "SlotListing.h"
#include "SlotsRun.h"
#include "SqlMessages.h"
#include "StationConsole.h"
#include "StationRun.h"
#include "StationUpload.h"
#include "UploadCommand.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // The command line first, before any Qt application object: a station run
    // needs no display and gets none, and a bad command line needs none to say so.
    const CCommandLine commandLine = ReadCommandLine(argc, argv);
    // Qt's SQL drivers never print: the tool says each failure in a line of its own.
    InstallSqlMessageFilter();
    if (commandLine.exitCode)
        return *commandLine.exitCode;
    if (commandLine.station) {
        AttachStationConsole();
        QCoreApplication core(argc, argv);
        if (commandLine.station->tray)
            return RunSlots(*commandLine.station, QCoreApplication::arguments());
        CNativeSerialLink link;
        link.SetRunEntry(commandLine.station->RunEntry());
        const int status = RunStation(*commandLine.station, link, AppVersion());
        if (UploadPassLeftRunning()) {
            // The upload's thread may still be inside Qt's SQL driver or libpq: the
            // process ends without the destructors it could be using (the run's files
            // are written and synced, the port is closed).
            std::fflush(nullptr);
            std::_Exit(status);
        }
        return status;
    }
    if (commandLine.history) {
        AttachStationConsole();
        QCoreApplication core(argc, argv);   // the log folder's default is named after the program
        return PrintUnitHistory(commandLine.history->strSerial, commandLine.history->format);
    }
    if (commandLine.yield) {
        AttachStationConsole();
        QCoreApplication core(argc, argv);   // the log folder's default is named after the program
        return RunYieldCommand(*commandLine.yield);
    }
    if (commandLine.bUpload) {
        AttachStationConsole();
        QCoreApplication core(argc, argv);   // the log folder's default is named after the program
        return UploadPending();
    }
    if (commandLine.listPorts) {
        AttachStationConsole();
        if (commandLine.slotsList)
            return PrintSlotList(*commandLine.slotsList);
        return PrintPortList(*commandLine.listPorts);
    }

    PrepareCommandLine(argc, argv);
    QApplication qtApp(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("DORVA4_Test"));
    if (const std::optional<int> exitCode = HandleCommandLine(QCoreApplication::arguments()))
        return *exitCode;
    CNativeSerialLink link;
    CDORVA4_TestApp app(link);
    return app.InitInstance();
}
