#include "UnitSteps.h"

#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "ReplyRules.h"

const CUnitStepInfo kUnitSteps[16] = {
    {"version", ctl::Version, EUnitStepKind::Query, ctl::VersionText, nullptr},
    {"serial", ctl::SerialNumber, EUnitStepKind::Query, ctl::SerialText, nullptr},
    {"swver", ctl::SwVer, EUnitStepKind::Query, ctl::SwVersionText, nullptr},
    {"buz1", ctl::Buz1, EUnitStepKind::Output, 0, "did the terminal sound buzzer signal 1?"},
    {"buz2", ctl::Buz2, EUnitStepKind::Output, 0, "did the terminal sound buzzer signal 2?"},
    {"buz3", ctl::Buz3, EUnitStepKind::Output, 0, "did the terminal sound buzzer signal 3?"},
    {"buz4", ctl::Buz4, EUnitStepKind::Output, 0, "did the terminal sound buzzer signal 4?"},
    {"led1", ctl::Led1, EUnitStepKind::Output, 0, "did LED 1 light?"},
    {"led2", ctl::Led2, EUnitStepKind::Output, 0, "did LED 2 light?"},
    {"led3", ctl::Led3, EUnitStepKind::Output, 0, "did LED 3 light?"},
    {"led4", ctl::Led4, EUnitStepKind::Output, 0, "did LED 4 light?"},
    {"ledalloff", ctl::LedAllOff, EUnitStepKind::Output, 0, "did all LEDs go off?"},
    {"ledallon", ctl::LedAllOn, EUnitStepKind::Output, 0, "did all LEDs light?"},
    {"ifm", ctl::Ifm, EUnitStepKind::Card, ctl::IcResultText, "insert an IC card"},
    {"msr", ctl::Msr, EUnitStepKind::Card, ctl::MsResultText, "swipe a magnetic stripe card"},
    {"loop", ctl::LoopTest, EUnitStepKind::Loop, 0,
     "did the terminal sound buzzer signals 1 to 4, then blink all LEDs four times?"},
};

const CUnitStepInfo* FindUnitStep(std::string_view name)
{
    for (const CUnitStepInfo& step : kUnitSteps)
        if (name == step.name)
            return &step;
    return nullptr;
}

const CUnitStepInfo* UnitStepOfButton(int button)
{
    for (const CUnitStepInfo& step : kUnitSteps)
        if (step.button == button)
            return &step;
    return nullptr;
}

namespace {

std::string Quoted(std::string_view text)
{
    return '"' + std::string(text) + '"';
}

// The terminal's own words: its reply without the spaces, line ends and zero-byte
// padding around them ("FAIL E07").
std::string Words(std::string_view reply)
{
    constexpr std::string_view kAround(" \t\r\n\0", 5);
    const std::size_t first = reply.find_first_not_of(kAround);
    if (first == std::string_view::npos)
        return {};
    return std::string(reply.substr(first, reply.find_last_not_of(kAround) - first + 1));
}

CUnitVerdict JudgeSerial(const CUnitStepFacts& facts, const CUnitChecks& checks)
{
    if (facts.reply.empty())
        return {EUnitOutcome::Timeout, "no reply"};
    std::string serial, revision;
    SerialFields(facts.reply, serial, revision);
    if (serial.empty())
        return {EUnitOutcome::Fail, "the reply holds no serial number"};
    if (checks.label && serial != *checks.label)
        return {EUnitOutcome::Fail, "serial number " + Quoted(serial) + " is not the label's " + Quoted(*checks.label)};
    if (checks.serial && serial != *checks.serial)
        return {EUnitOutcome::Fail, "expected serial number " + Quoted(*checks.serial) + ", read " + Quoted(serial)};
    if (checks.revision && revision != *checks.revision)
        return {EUnitOutcome::Fail, "expected revision " + Quoted(*checks.revision) + ", read " + Quoted(revision)};
    return {EUnitOutcome::Pass, {}};
}

}  // namespace

CUnitVerdict JudgeStep(const CUnitStepInfo& step, const CUnitStepFacts& facts, const CUnitChecks& checks)
{
    if (facts.bFault)
        return {EUnitOutcome::Error, "the line failed"};
    if (!facts.bSent)
        return {EUnitOutcome::Skipped, "not in test mode"};
    switch (step.kind) {
    case EUnitStepKind::Query: {
        if (step.label == ctl::SerialText)
            return JudgeSerial(facts, checks);
        if (facts.reply.empty())
            return {EUnitOutcome::Timeout, "no reply"};
        if (facts.value.empty())
            return {EUnitOutcome::Fail, "the reply shows no text"};
        const auto expected = checks.text.find(step.name);
        if (expected != checks.text.end() && facts.value != expected->second)
            return {EUnitOutcome::Fail, "expected " + Quoted(expected->second)};
        return {EUnitOutcome::Pass, {}};
    }
    case EUnitStepKind::Card:
        if (facts.value == kCardGood)
            return {EUnitOutcome::Pass, {}};
        if (facts.value == kCardTimeout)
            return {EUnitOutcome::Timeout, {}};
        if (facts.value.empty() || CDORVA4_TestDlg::IsWaitText(facts.value))
            return {EUnitOutcome::Error, "test mode ended before the card's verdict"};
        return {EUnitOutcome::Fail, Words(facts.reply)};
    case EUnitStepKind::Output:
    case EUnitStepKind::Loop: break;
    }
    return {EUnitOutcome::Sent, {}};
}

void NoteTerminalLabel(CUnitTerminal& terminal, int label, const std::string& bytes, std::string_view reply,
                       bool entering)
{
    // A cleared label forgets nothing: the record keeps what was read.
    if (bytes.empty())
        return;
    switch (label) {
    case ctl::VersionText: terminal.strVersion = bytes; break;
    case ctl::SerialText:
        if (!reply.empty())
            SerialFields(reply, terminal.strSerial, terminal.strRevision);
        break;
    case ctl::SwVersionText: (entering ? terminal.strBanner : terminal.strSwVersion) = bytes; break;
    default: break;
    }
}
