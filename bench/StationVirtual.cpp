// The protocol's own time of a station run: the same clicks as `DORVA4_Test --run`
// makes (SET TEST MODE, each step, END TEST MODE), through the same test logic, on
// the virtual clock of the unit tests, with a terminal that answers at once. What it
// prints is the time the timers, quiet gaps, waits and loop steps alone take; a real
// run can only be slower. Prints "<steps> <ms>".
#include "ClickRoutes.h"
#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "Requests.h"
#include "ScriptedLink.h"
#include "TimerIds.h"
#include "UnitSteps.h"
#include "VirtualClock.h"
#include "VirtualDialog.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The simulator's answers, given the moment a request goes out.
class CAnsweringLink final : public CScriptedLink {
public:
    using CScriptedLink::CScriptedLink;

    int LinkSend(int count, const char* bytes) override
    {
        const int result = CScriptedLink::LinkSend(count, bytes);
        const std::string_view request(bytes, static_cast<std::size_t>(count));
        if (m_bEntry)
            ScriptReply("DORVA4 TEST MODE");
        else if (request == req::Version)
            ScriptReply("DORVA4 V1.02 SIM");
        else if (request == req::SwVersion)
            ScriptReply("SW 2.15");
        else if (request == req::Serial)
            ScriptReply(std::string("SIM0000000000001REV2") + std::string(12, '\0'));
        m_bEntry = false;
        return result;
    }
    void LinkMarkNextSendSecret() override
    {
        m_bEntry = true;
        CScriptedLink::LinkMarkNextSendSecret();
    }

private:
    bool m_bEntry = false;
};

void Click(CDORVA4_TestDlg& dlg, int id)
{
    (dlg.*ClickRoute(id))();
}

}  // namespace

int main()
{
    CVirtualClock clock;
    CAnsweringLink link(clock);
    CVirtualDialog services(clock);
    CDORVA4_TestDlg dlg(link, services, "@@@5193@@@");
    services.Attach(dlg);
    link.SetPorts({1});
    dlg.OnInitDialog();

    std::string steps;
    const long long start = clock.Now();
    Click(dlg, ctl::SetTestMode);
    services.RunUntil(services.DueTime(TIMER_REOPEN));
    for (const CUnitStepInfo& step : kUnitSteps) {
        if (step.kind == EUnitStepKind::Card)
            continue;
        steps += (steps.empty() ? "" : ",") + std::string(step.name);
        Click(dlg, step.button);
    }
    Click(dlg, ctl::EndTestMode);
    services.RunUntil(services.DueTime(TIMER_CLOSE));
    if (dlg.InTestMode() || dlg.m_strVersion.empty() == false) {
        std::fprintf(stderr, "the virtual run did not end in Idle\n");
        return 1;
    }
    std::printf("%s %lld\n", steps.c_str(), clock.Now() - start);
    return 0;
}
