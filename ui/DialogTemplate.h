#pragma once

#include "BaudRates.h"
#include "ControlIds.h"

#include <array>

// The main test window's layout held as data: one row per control, in tab order,
// positions and sizes in dialog units (converted to pixels by CDialogUnits).
// Plain C++ so that tests can walk the same table as the window.

enum class EControlKind { Button, DefaultButton, Label, ComboList };

// Flags of a template row.
namespace tpl {
inline constexpr unsigned Disabled = 1u << 0;
inline constexpr unsigned Hidden = 1u << 1;
inline constexpr unsigned Sunken = 1u << 2;      // 1-pixel sunken border
inline constexpr unsigned CentreText = 1u << 3;  // centred both ways
inline constexpr unsigned LeftVCentre = 1u << 4; // left, vertically centred
inline constexpr unsigned VScroll = 1u << 5;     // the dropped list scrolls
}  // namespace tpl

// A control without an id (a fixed caption).
inline constexpr int kNoControlId = -1;

struct CControlRow {
    int id;
    EControlKind kind;
    const char* text;   // UTF-8; labels that show bound texts start empty
    int x, y, w, h;     // dialog units; for a combo box h is the dropped-list height
    unsigned flags;
};

struct CDialogTemplate {
    int width, height;    // dialog units
    const char* caption;  // UTF-8
    int pointSize;        // of the dialog font
};

inline constexpr CDialogTemplate kMainWindowTemplate = {375, 212, "DORVA4 Test  V1.02   115200bps", 11};

// The labels' placeholder ("Static") is never shown: they start empty.
inline constexpr std::array<CControlRow, 29> kMainWindowControls = {{
    {ctl::Buz1, EControlKind::Button, "BUZ1", 7, 102, 86, 17, tpl::Disabled},
    {ctl::Buz2, EControlKind::Button, "BUZ2", 98, 102, 86, 17, tpl::Disabled},
    {ctl::Buz3, EControlKind::Button, "BUZ3", 188, 102, 86, 17, tpl::Disabled},
    {ctl::Buz4, EControlKind::Button, "BUZ4", 277, 102, 86, 17, tpl::Disabled},
    {ctl::Led1, EControlKind::Button, "LED1", 7, 123, 86, 17, tpl::Disabled},
    {ctl::Led2, EControlKind::Button, "LED2", 98, 123, 86, 17, tpl::Disabled},
    {ctl::Led3, EControlKind::Button, "LED3", 188, 123, 86, 17, tpl::Disabled},
    {ctl::Led4, EControlKind::Button, "LED4", 277, 123, 86, 17, tpl::Disabled},
    {kNoControlId, EControlKind::Label, "포트", 14, 11, 19, 10, 0},
    {ctl::Ifm, EControlKind::Button, "IFM", 7, 165, 86, 17, tpl::Disabled},
    {ctl::Msr, EControlKind::Button, "MSR", 7, 186, 86, 17, tpl::Disabled},
    {ctl::SetTestMode, EControlKind::Button, "SET TEST MODE", 179, 7, 86, 17, 0},
    {ctl::WaitCancel, EControlKind::Button, "Wait Cancel", 277, 143, 86, 17, tpl::Disabled | tpl::Hidden},
    {ctl::LedAllOff, EControlKind::Button, "LED ALL OFF", 7, 143, 86, 17, tpl::Disabled},
    {ctl::LedAllOn, EControlKind::Button, "LED ALL ON", 98, 143, 86, 17, tpl::Disabled},
    {ctl::EndTestMode, EControlKind::Button, "END TEST MODE", 273, 7, 86, 17, tpl::Disabled},
    {ctl::Version, EControlKind::Button, "VERSION", 7, 62, 86, 17, tpl::Disabled},
    {ctl::SerialNumber, EControlKind::Button, "Serial Number", 7, 82, 86, 17, tpl::Disabled},
    {ctl::VersionText, EControlKind::Label, "", 98, 62, 175, 17, tpl::Sunken | tpl::LeftVCentre},
    {ctl::SerialText, EControlKind::Label, "", 98, 82, 175, 17, tpl::Sunken | tpl::LeftVCentre},
    {ctl::IcResultText, EControlKind::Label, "", 102, 170, 80, 8, 0},
    {ctl::MsResultText, EControlKind::Label, "", 102, 190, 80, 8, 0},
    {ctl::ReceivedText, EControlKind::Label, "", 189, 174, 179, 17, tpl::Sunken | tpl::CentreText},
    {ctl::PortBox, EControlKind::ComboList, "", 35, 10, 58, 163, tpl::VScroll},
    {ctl::RescanPorts, EControlKind::Button, "*", 97, 10, 18, 12, 0},
    {ctl::SwVersionText, EControlKind::Label, "", 276, 82, 87, 17, tpl::Sunken | tpl::CentreText},
    {ctl::SwVer, EControlKind::Button, "SW Ver", 276, 62, 86, 17, tpl::Disabled},
    {ctl::LoopTest, EControlKind::DefaultButton, "LOOP TEST", 7, 26, 354, 33, tpl::Disabled},
    {ctl::BaudBox, EControlKind::ComboList, "", 118, 10, 58, 163, tpl::VScroll},
}};

// The About entry of the main window (string 101) and its system-menu command id.
inline constexpr const char* kAboutEntryText = "DORVA4_Test 정보(&A)...";
inline constexpr unsigned kIdmAboutBox = 0x0010;
// The line monitor entry, beside About (the system keeps a command id's low four bits).
inline constexpr const char* kLineMonitorEntryText = "&Line monitor...";
inline constexpr unsigned kIdmLineMonitor = 0x0020;
// The unit history entry, after the line monitor's.
inline constexpr const char* kHistoryEntryText = "Unit &history...";
inline constexpr unsigned kIdmHistory = 0x0030;
// The checklist entry, after the unit history's.
inline constexpr const char* kChecklistEntryText = "Chec&klist...";
inline constexpr unsigned kIdmChecklist = 0x0040;
// The site overview entry, after the checklist's.
inline constexpr const char* kOverviewEntryText = "Site o&verview...";
inline constexpr unsigned kIdmOverview = 0x0050;
