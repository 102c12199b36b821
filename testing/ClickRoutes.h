#pragma once

#include "ControlIds.h"
#include "DORVA4_TestDlg.h"

#include <array>
#include <utility>

// Every click, by control id, to its handler. Plain C++ so that tests dispatch
// queued clicks through the very same table as the window.
using ClickHandler = void (CDORVA4_TestDlg::*)();

inline constexpr auto kClickRoutes = std::to_array<std::pair<int, ClickHandler>>({
    {ctl::Buz1, &CDORVA4_TestDlg::OnBuz1},
    {ctl::Buz2, &CDORVA4_TestDlg::OnBuz2},
    {ctl::Buz3, &CDORVA4_TestDlg::OnBuz3},
    {ctl::Buz4, &CDORVA4_TestDlg::OnBuz4},
    {ctl::SwVer, &CDORVA4_TestDlg::OnSwVersion},
    {ctl::Led1, &CDORVA4_TestDlg::OnLed1},
    {ctl::Led2, &CDORVA4_TestDlg::OnLed2},
    {ctl::Led3, &CDORVA4_TestDlg::OnLed3},
    {ctl::Led4, &CDORVA4_TestDlg::OnLed4},
    {ctl::Ifm, &CDORVA4_TestDlg::OnIfm},
    {ctl::Msr, &CDORVA4_TestDlg::OnMsr},
    {ctl::SetTestMode, &CDORVA4_TestDlg::OnSetTestMode},
    {ctl::WaitCancel, &CDORVA4_TestDlg::OnWaitCancel},
    {ctl::LedAllOff, &CDORVA4_TestDlg::OnLedAllOff},
    {ctl::LedAllOn, &CDORVA4_TestDlg::OnLedAllOn},
    {ctl::EndTestMode, &CDORVA4_TestDlg::OnEndTestMode},
    {ctl::Version, &CDORVA4_TestDlg::OnVersion},
    {ctl::SerialNumber, &CDORVA4_TestDlg::OnSerialNumber},
    {ctl::RescanPorts, &CDORVA4_TestDlg::RefreshPortList},
    {ctl::LoopTest, &CDORVA4_TestDlg::OnLoopTest},
});

// The handler of a control, or nullptr when a click on it does nothing.
inline ClickHandler ClickRoute(int id)
{
    for (const auto& [control, handler] : kClickRoutes)
        if (control == id)
            return handler;
    return nullptr;
}
