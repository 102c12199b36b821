// Ending at log-off and shutdown: WM_QUERYENDSESSION and WM_ENDSESSION, which
// Windows sends to each top-level window.
#include "SessionEnd.h"

#include "PaintingWait.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace {

class CEndSessionFilter final : public QAbstractNativeEventFilter {
public:
    explicit CEndSessionFilter(CSessionEnd& owner) : m_owner(owner) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            if (CPaintingWait::Active()) {
                // Inside a test step's wait the window cannot close yet. Ask Windows
                // to wait, with the reason shown, and close at the next turn; once the
                // program has ended, the log-off goes on.
                ShutdownBlockReasonCreate(msg->hwnd, L"Taking the terminal out of test mode");
                m_owner.RequestEnd();
                *result = FALSE;
            } else {
                *result = TRUE;
            }
            return true;
        }
        if (msg->message == WM_ENDSESSION) {
            // The session ends once this returns: close now, "END" and all. Inside
            // a wait (the session was agreed to just before a step began) only the
            // request is left.
            if (msg->wParam && !CPaintingWait::Active())
                m_owner.EndNow();
            else if (msg->wParam)
                m_owner.RequestEnd();
            *result = 0;
            return true;
        }
        return false;
    }

private:
    CSessionEnd& m_owner;
};

}  // namespace

struct CSessionEnd::SystemHooks {
    explicit SystemHooks(CSessionEnd& owner) : filter(owner) { QCoreApplication::instance()->installNativeEventFilter(&filter); }
    ~SystemHooks()
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(&filter);
    }
    CEndSessionFilter filter;
};

void CSessionEnd::SystemHooksDeleter::operator()(SystemHooks* hooks) const
{
    delete hooks;
}

bool CSessionEnd::SystemAsked()
{
    return false;   // log-off and shutdown come as messages, which ask through RequestEnd
}

CSessionEnd::SystemHooksPtr CSessionEnd::InstallSystemHooks(CSessionEnd& owner)
{
    return SystemHooksPtr(new SystemHooks(owner));
}
