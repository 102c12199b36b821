// The window tests at a large font on a small screen: a 1280x1024 offscreen screen
// at 192 dpi, as QT_FONT_DPI=192 makes it on Linux (Windows at 144 dpi is alike).
#include "TestMain.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    return RunTests<QApplication>(
        argc, argv,
        {.pszPlatform = "offscreen:configfile=" DORVA4_SMALL_SCREEN_CONFIG, .bForcePlatform = true, .pszFontDpi = "192"});
}
