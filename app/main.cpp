#include "DORVA4_TestApp.h"
#include "NativeSerialLink.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("DORVA4_Test"));
    CNativeSerialLink link;
    CDORVA4_TestApp app(link);
    return app.InitInstance();
}
