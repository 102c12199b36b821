// Port discovery: fills the port box with the ports found.
#include "DORVA4_TestDlg.h"

#include <cstdint>
#include <string>
#include <vector>

// Turns the port numbers the link finds into COM names for the port box, or warns and leaves its
// items as they were.
void CDORVA4_TestDlg::RefreshPortList()
{
    std::uint8_t table[256] = {};
    const int count = m_link.ScanPorts(table);
    // Negative counts stop here too, which keeps the size_t cast below valid.
    if (count <= 0) {
        ShowMessage("do not exist serial port", DialogServices::Icon::Warning);
        return;
    }
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        items.push_back("COM" + std::to_string(table[i]));
    m_services.SetPortItems(items);
    m_services.RefreshDisplay();
}
