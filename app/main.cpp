#include "CommandLine.h"
#include "DORVA4_TestApp.h"
#include "NativeSerialLink.h"

#include <QApplication>

int main(int argc, char** argv)
{
    PrepareCommandLine(argc, argv);
    QApplication qtApp(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("DORVA4_Test"));
    if (const std::optional<int> exitCode = HandleCommandLine(QCoreApplication::arguments()))
        return *exitCode;
    CNativeSerialLink link;
    CDORVA4_TestApp app(link);
    return app.InitInstance();
}
