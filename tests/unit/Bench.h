#pragma once

#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "ScriptedLink.h"
#include "TimerIds.h"
#include "VirtualClock.h"
#include "VirtualDialog.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace std::string_literals;

// The seventeen test controls by name: a wrong id in the dialog's group shows here.
inline const std::vector<int> kTestGroup = {
    ctl::Version, ctl::SerialNumber, ctl::Buz1,      ctl::Buz2,   ctl::Buz3,      ctl::Buz4,
    ctl::Led1,    ctl::Led2,         ctl::Led3,      ctl::Led4,   ctl::LedAllOff, ctl::LedAllOn,
    ctl::WaitCancel, ctl::Ifm,       ctl::Msr,       ctl::LoopTest, ctl::SwVer};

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

    // Everything already due has run, as when the window has gone idle.
    void Settle() { services.RunUntil(clock.Now()); }

    // SET TEST MODE, then TIMER_REOPEN, with no terminal replies; then the window idles.
    void EnterTestMode()
    {
        services.Click(ctl::SetTestMode);
        services.RunUntil(services.DueTime(TIMER_REOPEN));
        Settle();
    }

    // Only the records made from here on.
    void Forget() { link.ClearRecords(); }

    // True when every test control is `enabled`.
    bool GroupIs(bool enabled) const
    {
        for (int id : kTestGroup)
            if (services.IsEnabled(id) != enabled)
                return false;
        return true;
    }

    CVirtualClock clock;
    CScriptedLink link;
    CVirtualDialog services;
    CDORVA4_TestDlg dlg;
};
