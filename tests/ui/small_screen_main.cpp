// The window tests at a large font on a small screen: a 1280x1024 offscreen screen
// at 192 dpi, as QT_FONT_DPI=192 makes it on Linux (Windows at 144 dpi is alike).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" DORVA4_SMALL_SCREEN_CONFIG);
    qputenv("QT_FONT_DPI", "192");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
