/*
 * Finds the result name for a label's control id by a linear search of a small table. Empty and
 * waiting texts are turned away before the search, whatever the id.
 */
#include "ResultLabels.h"

#include "ControlIds.h"
#include "DORVA4_TestDlg.h"

const CResultLabel kResultLabels[6] = {
    {ctl::VersionText, "Version"}, {ctl::SerialText, "Serial number"}, {ctl::SwVersionText, "SW version"},
    {ctl::IcResultText, "IC card"}, {ctl::MsResultText, "MS card"},     {ctl::ReceivedText, "Received"},
};

const char* ResultName(int id, std::string_view bytes)
{
    if (bytes.empty() || CDORVA4_TestDlg::IsWaitText(bytes))
        return nullptr;
    for (const CResultLabel& label : kResultLabels)
        if (label.id == id)
            return label.name;
    return nullptr;
}
