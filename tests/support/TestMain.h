#pragma once

// The one start of the test programs that run Qt: what each takes from the user's
// environment is declared here, so that no test reads the user's entry code, line
// log, site database or display by accident.

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <ctime>

struct CTestEnvironment {
    // QT_QPA_PLATFORM when it is unset or plain "offscreen" (a run under a real
    // display or Wine names another); nullptr leaves it alone.
    const char* pszPlatform = "offscreen";
    bool bForcePlatform = false;       // even when another platform is named
    const char* pszFontDpi = nullptr;  // QT_FONT_DPI
    bool bFactoryEntryCode = false;    // DORVA4_ENTRY_CODE unset: the terminal's factory code
    bool bNoLineLog = false;           // DORVA4_LOG_DIR=off: tests name a folder of their own
    bool bNoSite = false;              // DORVA4_DB unset
    bool bBuiltInPorts = false;        // DORVA4_PORT_DIR unset: the machine's real ports
    bool bUtc = false;                 // TZ=UTC0: records' times as the expected values have them

    void Apply() const
    {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (pszPlatform && (bForcePlatform || platform.isEmpty() || platform == "offscreen"))
            qputenv("QT_QPA_PLATFORM", pszPlatform);
        if (pszFontDpi)
            qputenv("QT_FONT_DPI", pszFontDpi);
        if (bFactoryEntryCode)
            qunsetenv("DORVA4_ENTRY_CODE");
        if (bNoLineLog)
            qputenv("DORVA4_LOG_DIR", "off");
        if (bNoSite)
            qunsetenv("DORVA4_DB");
        if (bBuiltInPorts)
            qunsetenv("DORVA4_PORT_DIR");
        if (bUtc) {
            qputenv("TZ", "UTC0");
#ifdef _WIN32
            _tzset();
#else
            tzset();
#endif
        }
    }
};

// main() of a test program: App is QCoreApplication, or QApplication for windows.
template <class App>
int RunTests(int argc, char** argv, const CTestEnvironment& environment = {})
{
    environment.Apply();
    App app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
