#include "ResultLabels.h"

#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "UnitStepTable.h"

const char* ResultName(int id, std::string_view bytes)
{
    if (bytes.empty() || CDORVA4_TestDlg::IsWaitText(bytes))
        return nullptr;
    if (id == ctl::ReceivedText)
        return "Received";
    for (const CUnitStepInfo& step : kUnitSteps)
        if (step.label == id)
            return step.result;
    return nullptr;
}
