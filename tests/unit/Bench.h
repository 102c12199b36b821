#pragma once

#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "ScriptedLink.h"
#include "TimerIds.h"
#include "VirtualClock.h"
#include "VirtualDialog.h"

#include <string>

// The dialog wired to the virtual window and the scripted link, on one clock.
// The entry code is passed explicitly, as the application does from its setting.
struct CBench {
    static constexpr const char* kEntryCode = "@@@5193@@@";

    explicit CBench(std::string entryCode = kEntryCode)
        : link(clock), services(clock), dlg(link, services, std::move(entryCode))
    {
        services.Attach(dlg);
    }

    // Window start-up with the given ports found.
    void Start(std::vector<std::uint8_t> ports = {3})
    {
        link.SetPorts(std::move(ports));
        dlg.OnInitDialog();
    }

    // SET TEST MODE, then TIMER_REOPEN: in test mode, records cleared.
    void EnterTestMode()
    {
        services.Click(ctl::SetTestMode);
        services.RunUntil(services.DueTime(TIMER_REOPEN));
    }

    CVirtualClock clock;
    CScriptedLink link;
    CVirtualDialog services;
    CDORVA4_TestDlg dlg;
};
