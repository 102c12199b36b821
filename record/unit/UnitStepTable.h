#pragma once

#include "ControlIds.h"

#include <array>
#include <string_view>

// The one table of a unit's steps: one row per test button of the window, with
// everything the tool adds around the window's controls (the step's name on a
// station run's command line and in plans, its kind, the label that shows its value
// and that label's name in the line record, the operator's question, what an
// expectation may compare). The rows are in the order "all" runs them: the three
// queries, the outputs, the card tests, then the loop test (whose button is at the
// top of the window). Adding a step is adding a row; UnitSteps.cpp checks the rows
// against the window's own tables (its controls, click routes, test control group
// and bound labels) when it compiles.
enum class EUnitStepKind {
    Query,    // sends a request, shows the reply in a label
    Card,     // sends a card request, waits for the reader's verdict
    Output,   // sends one request to a buzzer or LED; no reply
    Loop,     // the loop test: the three queries, then buzzers and LEDs
};

// What an expectation (--expect WHAT=TEXT, a plan's "expect") compares.
enum class EUnitCheck {
    None,
    Text,       // the text the step's label shows, named as the step
    Serial,     // the serial number field of the reply
    Revision,   // the revision field of the reply
};

struct CUnitExpect {
    const char* name = nullptr;   // "swver", "revision"
    EUnitCheck check = EUnitCheck::None;
};

struct CUnitStepInfo {
    const char* name;     // "version"
    int button;           // the window's control id (ControlIds.h)
    EUnitStepKind kind;
    int label;            // the label showing its value (Query, Card), else 0
    const char* result;   // that label's name in the line record ("SW version"), else nullptr
    const char* prompt;   // Card: what the operator must do; Output, Loop: what to ask him after it; else nullptr
    std::array<CUnitExpect, 2> expects = {};   // what may be expected of it (Query)
};

inline constexpr CUnitStepInfo kUnitSteps[] = {
    {"version", ctl::Version, EUnitStepKind::Query, ctl::VersionText, "Version", nullptr,
     {{{"version", EUnitCheck::Text}}}},
    {"serial", ctl::SerialNumber, EUnitStepKind::Query, ctl::SerialText, "Serial number", nullptr,
     {{{"serial", EUnitCheck::Serial}, {"revision", EUnitCheck::Revision}}}},
    {"swver", ctl::SwVer, EUnitStepKind::Query, ctl::SwVersionText, "SW version", nullptr,
     {{{"swver", EUnitCheck::Text}}}},
    {"buz1", ctl::Buz1, EUnitStepKind::Output, 0, nullptr, "did the terminal sound buzzer signal 1?"},
    {"buz2", ctl::Buz2, EUnitStepKind::Output, 0, nullptr, "did the terminal sound buzzer signal 2?"},
    {"buz3", ctl::Buz3, EUnitStepKind::Output, 0, nullptr, "did the terminal sound buzzer signal 3?"},
    {"buz4", ctl::Buz4, EUnitStepKind::Output, 0, nullptr, "did the terminal sound buzzer signal 4?"},
    {"led1", ctl::Led1, EUnitStepKind::Output, 0, nullptr, "did LED 1 light?"},
    {"led2", ctl::Led2, EUnitStepKind::Output, 0, nullptr, "did LED 2 light?"},
    {"led3", ctl::Led3, EUnitStepKind::Output, 0, nullptr, "did LED 3 light?"},
    {"led4", ctl::Led4, EUnitStepKind::Output, 0, nullptr, "did LED 4 light?"},
    {"ledalloff", ctl::LedAllOff, EUnitStepKind::Output, 0, nullptr, "did all LEDs go off?"},
    {"ledallon", ctl::LedAllOn, EUnitStepKind::Output, 0, nullptr, "did all LEDs light?"},
    {"ifm", ctl::Ifm, EUnitStepKind::Card, ctl::IcResultText, "IC card", "insert an IC card"},
    {"msr", ctl::Msr, EUnitStepKind::Card, ctl::MsResultText, "MS card", "swipe a magnetic stripe card"},
    {"loop", ctl::LoopTest, EUnitStepKind::Loop, 0, nullptr,
     "did the terminal sound buzzer signals 1 to 4, then blink all LEDs four times?"},
};
