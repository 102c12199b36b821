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

// The two boxes among them; the others are labels.
constexpr bool IsBoxBinding(int id)
{
    return id == ctl::PortBox || id == ctl::BaudBox;
}

// Refreshing the display: each bound text in the table's order, to its box
// (`box(id, text)`: the box selects by it) or its label (`label(id, text)`).
template <typename Box, typename Label>
void PushBindings(const CDORVA4_TestDlg& dlg, Box&& box, Label&& label)
{
    for (const CBinding& binding : kBindings) {
        if (IsBoxBinding(binding.id))
            box(binding.id, dlg.*binding.field);
        else
            label(binding.id, dlg.*binding.field);
    }
}

// Reading the controls: each bound text from its control (`read(id)`).
template <typename Read>
void PullBindings(CDORVA4_TestDlg& dlg, Read&& read)
{
    for (const CBinding& binding : kBindings)
        dlg.*binding.field = read(binding.id);
}
