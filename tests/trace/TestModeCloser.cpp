// Preloaded (LD_PRELOAD) into the real DORVA4_Test by the trace test, so that the
// unchanged program runs a session on the offscreen platform: once the main
// window shows, it clicks SET TEST MODE, waits until the window is in test mode
// (SET TEST MODE disabled, END TEST MODE enabled: the reopen has run), lets the
// poll run, and closes the window as the title bar's close would. It prints what
// happens ("window", "test mode", "closing", "box <text>"); message boxes are
// accepted.
#include "PreloadDriver.h"

namespace {

void CloseInTestMode(QDialog* window)
{
    const bool started = preload::EnterTestMode(window, [window](bool) {
        QTimer::singleShot(700, window, [window] {
            preload::Say(QStringLiteral("closing"));
            window->close();
        });
    });
    if (!started)
        window->reject();
}

void InstallCloser()
{
    preload::Install(new preload::CDriver(CloseInTestMode, preload::EBoxes::Accept));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallCloser)
