#pragma once

#include "ControlIds.h"
#include "DORVA4_TestDlg.h"

#include <string>

// The dialog's texts and the controls they are bound to, in the order in which
// refreshing and reading apply them. The window binds its labels and boxes with
// it, and a station run its window-less labels.
struct CBinding {
    int id;
    std::string CDORVA4_TestDlg::*field;
};
inline constexpr CBinding kBindings[] = {
    {ctl::VersionText, &CDORVA4_TestDlg::m_strVersion},
    {ctl::SerialText, &CDORVA4_TestDlg::m_strSerial},
    {ctl::IcResultText, &CDORVA4_TestDlg::m_strIcResult},
    {ctl::MsResultText, &CDORVA4_TestDlg::m_strMsResult},
    {ctl::ReceivedText, &CDORVA4_TestDlg::m_strReceived},
    {ctl::PortBox, &CDORVA4_TestDlg::m_strPort},
    {ctl::SwVersionText, &CDORVA4_TestDlg::m_strSwVersion},
    {ctl::BaudBox, &CDORVA4_TestDlg::m_strBaud},
};
