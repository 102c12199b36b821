#pragma once

#include "UnitRecord.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The steps of a unit, one per test button of the window, named as a station run's
// command line names them, in the window's order (reading order of its buttons).
enum class EUnitStepKind {
    Query,    // sends a request, shows the reply in a label
    Card,     // sends a card request, waits for the reader's verdict
    Output,   // sends one request to a buzzer or LED; no reply
    Loop,     // the loop test: the three queries, then buzzers and LEDs
};

struct CUnitStepInfo {
    const char* name;     // "version"
    int button;           // the window's control id (ControlIds.h)
    EUnitStepKind kind;
    int label;            // the label showing its value (Query, Card), else 0
    const char* prompt;   // Card: what the operator must do; Output, Loop: what to ask him after it; else nullptr
};

extern const CUnitStepInfo kUnitSteps[16];

// The step of this name or button; nullptr for none.
const CUnitStepInfo* FindUnitStep(std::string_view name);
const CUnitStepInfo* UnitStepOfButton(int button);

// What a unit's steps are checked against (a station run's --expect and --scan).
struct CUnitChecks {
    std::map<std::string, std::string, std::less<>> text;   // "version", "swver": the text the label must show
    std::optional<std::string> serial;     // the serial number field
    std::optional<std::string> revision;   // the revision field
    std::optional<std::string> label;      // the serial number on the unit's label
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
