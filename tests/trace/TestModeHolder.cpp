// Preloaded (LD_PRELOAD) into the real DORVA4_Test by the signal test: once the
// main window shows, it clicks SET TEST MODE, waits until the window is in test
// mode and says "test mode". With DORVA4_HOLDER_CARD=1 it then clicks IFM and says
// "card wait" once the card wait has begun. It never closes the window: the test
// ends the program with a signal.
#include "PreloadDriver.h"

#include <cstdlib>
#include <cstring>

namespace {

void HoldTestMode(QDialog* window)
{
    QAbstractButton* ifm = preload::Button(window, ctl::Ifm);
    if (!ifm) {
        preload::Say(QStringLiteral("no buttons"));
        return;
    }
    preload::EnterTestMode(window, [window, ifm](bool inTestMode) {
        const char* card = std::getenv("DORVA4_HOLDER_CARD");
        if (inTestMode && card && std::strcmp(card, "1") == 0) {
            // Clicked from a timer, the handler returns at once; the card wait is the
            // IC wait timer's handler, 10 ms later. Say so just before it begins.
            QTimer::singleShot(300, window, [ifm] {
                ifm->click();
                preload::Say(QStringLiteral("card wait"));
            });
        }
    });
}

void InstallHolder()
{
    preload::Install(new preload::CDriver(HoldTestMode, preload::EBoxes::Leave));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallHolder)
