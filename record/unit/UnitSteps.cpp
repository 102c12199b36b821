/*
 * Finds rows of the step table by name, button or expectation, and turns what happened during a
 * step into an outcome with a reason. The static_asserts compare the table with the window's
 * controls, click routes and bound labels, so a row that doesn't fit them stops the build. The
 * lookups return pointers into the constexpr table, which stay valid for the whole run. A
 * station's expectations are found with FindUnitExpect, stored by CUnitChecks::Expect and compared
 * in JudgeStep, which hands the serial number step to JudgeSerial.
 */
#include "UnitSteps.h"

#include "ClickRoutes.h"
#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "LabelBindings.h"
#include "ReplyRules.h"

#include <iterator>

namespace {

// Compares the characters; == on the two pointers would compare addresses. Neither may be null.
constexpr bool Same(const char* a, const char* b)
{
    return std::string_view(a) == std::string_view(b);
}

template <typename Range>
constexpr bool Holds(const Range& ids, int id)
{
    for (int each : ids)
        if (each == id)
            return true;
    return false;
}

// Compares each row only with the rows before it, so each pair is met once and no row meets
// itself.
constexpr bool NamesAndButtonsUnique()
{
    for (std::size_t i = 0; i < std::size(kUnitSteps); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (Same(kUnitSteps[i].name, kUnitSteps[j].name) || kUnitSteps[i].button == kUnitSteps[j].button)
                return false;
    return true;
}

constexpr bool ButtonsRouted()
{
    for (const CUnitStepInfo& step : kUnitSteps) {
        bool routed = false;
        for (const auto& route : kClickRoutes)
            routed = routed || route.first == step.button;
        // Both must hold: a click route for the button and a place in the test control group.
        if (!routed || !Holds(CDORVA4_TestDlg::TestControlGroup, step.button))
            return false;
    }
    return true;
}

// Queries and card tests show their value in a bound label, named in the line record;
// the others show none. Every step but a query asks the operator something.
constexpr bool LabelsAndPromptsFit()
{
    for (const CUnitStepInfo& step : kUnitSteps) {
        const bool shows = step.kind == EUnitStepKind::Query || step.kind == EUnitStepKind::Card;
        bool bound = false;
        for (const CBinding& binding : kBindings)
            bound = bound || binding.id == step.label;
        // A Query must have no prompt and any other kind must have one, so equal answers in the
        // last test mean a bad row. buz1 passes: it shows nothing, its label 0 is bound to
        // nothing, its result is null and its prompt is set.
        if (shows != bound || shows != (step.result != nullptr) || (step.kind == EUnitStepKind::Query) == (step.prompt != nullptr))
            return false;
        // Name and check are set together or not at all. UnitExpectNames relies on this: it picks
        // slots by check and then reads the name without a null test.
        for (const CUnitExpect& expect : step.expects)
            if ((expect.name != nullptr) != (expect.check != EUnitCheck::None) ||
                (expect.name && step.kind != EUnitStepKind::Query))
                return false;
    }
    return true;
}

// The test control group is the steps' buttons and Wait Cancel.
static_assert(std::size(kUnitSteps) + 1 == CDORVA4_TestDlg::TestControlGroup.size());
// With the buttons unique and all in the group, the size check above leaves room for just one
// entry that is no step.
static_assert(NamesAndButtonsUnique(), "two steps share a name or a button");
static_assert(ButtonsRouted(), "a step's button has no click route or is not a test control");
static_assert(LabelsAndPromptsFit(), "a step's label, result name, prompt or expectations do not fit its kind");

}  // namespace

const CUnitStepInfo* FindUnitStep(std::string_view name)
{
    // The match is exact, case included.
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

std::string UnitStepNames()
{
    std::string names;
    for (const CUnitStepInfo& step : kUnitSteps)
        names += (names.empty() ? "" : ", ") + std::string(step.name);
    return names;
}

CUnitExpectOf FindUnitExpect(std::string_view name)
{
    // "revision" gives the serial row with the Revision check. The null test must come first, as
    // unused slots have no name to compare.
    for (const CUnitStepInfo& step : kUnitSteps)
        for (const CUnitExpect& expect : step.expects)
            if (expect.name && name == expect.name)
                return {&step, expect.check};
    return {};
}

std::string UnitExpectNames()
{
    std::string names;
    // The outer loop over the checks puts the label texts first; table order alone would give
    // "version, serial, revision, swver".
    for (EUnitCheck check : {EUnitCheck::Text, EUnitCheck::Serial, EUnitCheck::Revision})
        for (const CUnitStepInfo& step : kUnitSteps)
            for (const CUnitExpect& expect : step.expects)
                if (expect.check == check)
                    names += (names.empty() ? "" : ", ") + std::string(expect.name);
    return names;
}

void CUnitChecks::Expect(EUnitCheck check, const std::string& name, std::string text)
{
    // Only Text uses the name, as the key JudgeStep later looks up by step name. A second
    // expectation of the same kind and name replaces the first.
    switch (check) {
    case EUnitCheck::Text: this->text[name] = std::move(text); break;
    case EUnitCheck::Serial: serial = std::move(text); break;
    case EUnitCheck::Revision: revision = std::move(text); break;
    case EUnitCheck::None: break;
    }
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
    // The length is given because the set itself holds a zero byte, where a plain literal would
    // end.
    constexpr std::string_view kAround(" \t\r\n\0", 5);
    const std::size_t first = reply.find_first_not_of(kAround);
    if (first == std::string_view::npos)
        return {};
    // Some other character exists here, so the last position is found too. " FAIL E07\r\n" has
    // first 1 and last 8, so 8 characters are kept.
    return std::string(reply.substr(first, reply.find_last_not_of(kAround) - first + 1));
}

// Works from the received reply, not the label's text. Checks that were not set are passed over,
// and the first mismatch gives the reason, the scanned label before the expectations.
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
    // Tested before bSent, so a line that fails before the request goes out gives Error, not
    // Skipped.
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
        // Without an expectation for this step, any text that isn't empty passes.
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
        // An empty label or one still showing a wait text means the step ended with no verdict.
        // This must come before the Fail below, which takes any remaining text as a refusal.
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
        // An empty reply leaves both fields as they were; `bytes` only decides above whether the
        // label was cleared.
        if (!reply.empty())
            SerialFields(reply, terminal.strSerial, terminal.strRevision);
        break;
    // The conditional picks the field itself, so a banner never overwrites the SW version.
    case ctl::SwVersionText: (entering ? terminal.strBanner : terminal.strSwVersion) = bytes; break;
    default: break;
    }
}
