#include "DORVA4_TestApp.h"
#ifdef _WIN32
#include "NativeSerialLink.h"
#else
#include "QtSerialLink.h"
#endif

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("DORVA4_Test"));
#ifdef _WIN32
    CNativeSerialLink link;
#else
    CQtSerialLink link;
#endif
    CDORVA4_TestApp app(link);
    return app.InitInstance();
}
