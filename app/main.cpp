#include "DORVA4_TestApp.h"
#include "QtSerialLink.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("DORVA4_Test"));
    CQtSerialLink link;
    CDORVA4_TestApp app(link);
    return app.InitInstance();
}
