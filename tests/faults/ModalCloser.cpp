// Preloaded (LD_PRELOAD) into the real DORVA4_Test by the fault tests, so that the
// program runs unchanged on the offscreen platform with nobody to press a button:
// every message box is printed ("box <text>") and accepted as soon as it shows, and
// the main window is printed ("window") and closed once it is on screen.
#include "PreloadDriver.h"

namespace {

void InstallCloser()
{
    preload::Install(new preload::CDriver([](QDialog* window) { window->reject(); }, preload::EBoxes::Accept,
                                          preload::EShows::Every));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallCloser)
