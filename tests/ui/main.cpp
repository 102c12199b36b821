#include "TestMain.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // No display needed, also when ctest lists the tests. The offscreen screen
    // gets a desktop's size (its default 800x800 is smaller than the window).
    return RunTests<QApplication>(argc, argv, {.pszPlatform = "offscreen:configfile=" DORVA4_OFFSCREEN_CONFIG});
}
