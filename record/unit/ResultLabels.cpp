/*
 * Finds the result name for a label's id and text: empty and waiting texts drop out first, then
 * come ReceivedText and the step table, and RecordResult passes on just what got a name.
 */
#include "ResultLabels.h"

#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "LineRecorder.h"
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

void RecordResult(CLineRecorder& recorder, int id, const std::string& bytes)
{
    if (const char* name = ResultName(id, bytes))
        recorder.OnResult(name, bytes);
}
