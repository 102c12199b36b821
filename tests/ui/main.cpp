#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // No display needed, also when ctest lists the tests. The offscreen screen
    // gets a desktop's size (its default 800x800 is smaller than the window).
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" DORVA4_OFFSCREEN_CONFIG);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
