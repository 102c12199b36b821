#pragma once

#include "UnitRecord.h"
#include "UnitStepTable.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The step of this name or button; nullptr for none.
const CUnitStepInfo* FindUnitStep(std::string_view name);
const CUnitStepInfo* UnitStepOfButton(int button);
// The step names in the table's order, joined by ", ".
std::string UnitStepNames();

// An expectation by its name: the step that reads what it compares, and what that is;
// step nullptr for none.
struct CUnitExpectOf {
    const CUnitStepInfo* step = nullptr;
    EUnitCheck check = EUnitCheck::None;
};
CUnitExpectOf FindUnitExpect(std::string_view name);
// The expectations' names, the label texts first, then the serial number's fields,
// joined by ", ": "version, swver, serial, revision".
std::string UnitExpectNames();

// What a unit's steps are checked against (a station run's --expect and --scan).
struct CUnitChecks {
    std::map<std::string, std::string, std::less<>> text;   // "version", "swver": the text the label must show
    std::optional<std::string> serial;     // the serial number field
    std::optional<std::string> revision;   // the revision field
    std::optional<std::string> label;      // the serial number on the unit's label

    // Takes an expectation (FindUnitExpect) of that name with its text.
    void Expect(EUnitCheck check, const std::string& name, std::string text);
};

// What happened during one step.
struct CUnitStepFacts {
    std::string_view value;   // its label's text when it ended
    std::string_view reply;   // the bytes received for it
    bool bSent = false;       // a request went out
    bool bFault = false;      // the line failed meanwhile
};

struct CUnitVerdict {
    EUnitOutcome outcome;
    std::string strWhy;       // empty when the value says it all
};

// A step's outcome, in this order:
// - the line failed: ERROR; nothing sent: SKIPPED ("not in test mode");
// - version, swver: no reply TIMEOUT, a reply that shows no text or not the expected
//   text FAIL, else PASS;
// - serial: no reply TIMEOUT, an empty serial number field, one other than the label's
//   or the expected one, or another revision FAIL, else PASS;
// - Card: "GOOD" PASS, "Timeout" TIMEOUT, no verdict shown ERROR, any other FAIL with
//   the reader's own words as the reason ("FAIL E07": the reply without the spaces,
//   line ends and zero bytes around it);
// - Output, Loop: SENT (nobody has said whether the terminal acted).
CUnitVerdict JudgeStep(const CUnitStepInfo& step, const CUnitStepFacts& facts, const CUnitChecks& checks);

// Keeps the terminal's fields up to date from what a label now shows: VERSION's
// reply, SW Ver's reply (while test mode is being entered, `entering`, the SW
// version label shows the entry banner instead), and Serial Number's two fields,
// taken from its `reply` as received.
void NoteTerminalLabel(CUnitTerminal& terminal, int label, const std::string& bytes, std::string_view reply,
                       bool entering);
