/*
 * Holds the table of test steps and the rules that interpret what the window shows for them. A
 * session looks up a clicked button here, collects the text shown in that step's label, and has
 * the step judged from it when it closes. Separately, label texts are filed into the terminal's
 * fields as they appear.
 */
#include "UnitSteps.h"

#include "ControlIds.h"
#include "ReplyRules.h"

// Lookups return the first match, so names and buttons must stay unique. The size is repeated in
// the header's declaration and has to change with it.
const CUnitStepInfo kUnitSteps[16] = {
    {"version", ctl::Version, UnitStepKind::Query, ctl::VersionText, nullptr},
    {"serial", ctl::SerialNumber, UnitStepKind::Query, ctl::SerialText, nullptr},
    {"swver", ctl::SwVer, UnitStepKind::Query, ctl::SwVersionText, nullptr},
    {"buz1", ctl::Buz1, UnitStepKind::Output, 0, nullptr},
    {"buz2", ctl::Buz2, UnitStepKind::Output, 0, nullptr},
    {"buz3", ctl::Buz3, UnitStepKind::Output, 0, nullptr},
    {"buz4", ctl::Buz4, UnitStepKind::Output, 0, nullptr},
    {"led1", ctl::Led1, UnitStepKind::Output, 0, nullptr},
    {"led2", ctl::Led2, UnitStepKind::Output, 0, nullptr},
    {"led3", ctl::Led3, UnitStepKind::Output, 0, nullptr},
    {"led4", ctl::Led4, UnitStepKind::Output, 0, nullptr},
    {"ledalloff", ctl::LedAllOff, UnitStepKind::Output, 0, nullptr},
    {"ledallon", ctl::LedAllOn, UnitStepKind::Output, 0, nullptr},
    {"ifm", ctl::Ifm, UnitStepKind::Card, ctl::IcResultText, "insert an IC card"},
    {"msr", ctl::Msr, UnitStepKind::Card, ctl::MsResultText, "swipe a magnetic stripe card"},
    {"loop", ctl::LoopTest, UnitStepKind::Loop, 0, nullptr},
};

const CUnitStepInfo* FindUnitStep(std::string_view name)
{
    for (const CUnitStepInfo& step : kUnitSteps)
        if (name == step.name)
            return &step;
    return nullptr;
}

// Buttons that are not test steps give nullptr, which the session uses to ignore their clicks.
const CUnitStepInfo* UnitStepOfButton(int button)
{
    for (const CUnitStepInfo& step : kUnitSteps)
        if (step.button == button)
            return &step;
    return nullptr;
}

UnitOutcome JudgeStep(const CUnitStepInfo& step, std::string_view value, const std::optional<std::string>& expected,
                      bool lineFailed)
{
    // Comes first so that a value already shown cannot turn a failed line into a pass.
    if (lineFailed)
        return UnitOutcome::Error;
    switch (step.kind) {
    case UnitStepKind::Query:
        if (value.empty())
            return UnitOutcome::Timeout;
        // With "1.03" expected, a reply of "1.02" fails; with nothing expected, any reply passes.
        return expected && value != *expected ? UnitOutcome::Fail : UnitOutcome::Pass;
    case UnitStepKind::Card:
        if (value == kCardGood)
            return UnitOutcome::Pass;
        if (value == kCardTimeout)
            return UnitOutcome::Timeout;
        // A wait text still showing means no verdict arrived, so it counts as ERROR like an empty
        // value.
        return value.empty() || value == kWaitIcCard || value == kWaitMsCard ? UnitOutcome::Error : UnitOutcome::Fail;
    case UnitStepKind::Output:
    case UnitStepKind::Loop: break;
    }
    return UnitOutcome::Pass;
}

void NoteTerminalLabel(CUnitTerminal& terminal, int label, const std::string& bytes, bool entering)
{
    // A cleared label forgets nothing: the record keeps what was read.
    if (bytes.empty())
        return;
    switch (label) {
    case ctl::VersionText: terminal.strVersion = bytes; break;
    // Overwrites the earlier serial number, so the session compares old and new before calling
    // this.
    case ctl::SerialText: SplitSerialText(bytes, terminal.strSerial, terminal.strRevision); break;
    case ctl::SwVersionText: (entering ? terminal.strBanner : terminal.strSwVersion) = bytes; break;
    default: break;
    }
}
