#pragma once

#include "UnitRecord.h"

#include <optional>
#include <string>
#include <string_view>

// The steps of a unit, one per test button of the window, named as a station run's
// command line names them, in the window's order (reading order of its buttons).
enum class UnitStepKind {
    Query,    // sends a request, shows the reply in a label
    Card,     // sends a card request, waits for the reader's verdict
    Output,   // sends one request to a buzzer or LED; no reply
    Loop,     // the loop test: the three queries, then buzzers and LEDs
};

struct CUnitStepInfo {
    const char* name;     // "version"
    int button;           // the window's control id (ControlIds.h)
    UnitStepKind kind;
    int label;            // the label showing its value (Query, Card), else 0
    const char* prompt;   // Card: what the operator must do, else nullptr
};

extern const CUnitStepInfo kUnitSteps[16];

// The step of this name or button; nullptr for none.
const CUnitStepInfo* FindUnitStep(std::string_view name);
const CUnitStepInfo* UnitStepOfButton(int button);

// A step's outcome from the value its label showed when it ended:
// - a request not written, or the line failed meanwhile: ERROR;
// - Query: no reply shown TIMEOUT, a reply other than `expected` FAIL, else PASS;
// - Card: "GOOD" PASS, "Timeout" TIMEOUT, any other verdict FAIL, none shown ERROR;
// - Output, Loop: PASS.
UnitOutcome JudgeStep(const CUnitStepInfo& step, std::string_view value, const std::optional<std::string>& expected,
                      bool lineFailed);

// Keeps the terminal's fields up to date from what a label now shows: VERSION's
// reply, Serial Number's two fields, SW Ver's reply; while test mode is being
// entered (`entering`), the SW version label shows the entry banner instead.
void NoteTerminalLabel(CUnitTerminal& terminal, int label, const std::string& bytes, bool entering);
