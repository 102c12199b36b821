#pragma once

#include "StationInput.h"

#include <functional>
#include <memory>
#include <string>

// A slot's own station run, as the run of every slot starts it: the slot's side of
// what the slots share. Lines to the run of every slot go on standard error, each
// beginning with CStationInput::kControlMark; its lines come on standard input the
// same way (CStationInput::TakeControlLines). None of it reaches the line.
//  - The operator: one slot asks at a time. Before a step that needs the operator
//    the slot asks for its turn and waits (the test window's timers running); the
//    wait is no part of the step's time or of an answer's time.
//  - "stop": ends the run as SIGTERM does (ABORTED, END sent), on every system.
//  - The serial number (its bytes in hex): said once read; at the end the slot asks which other slots
//    hold a terminal of the same number.
class CSlotChild {
public:
    explicit CSlotChild(CStationInput& input);

    // Waits for the turn; false when a signal (or "stop") came first.
    bool AwaitTurn(const std::string& step, const std::function<void()>& meanwhile);
    // Gives the turn back (when held).
    void EndTurn();
    void TellSerial(const std::string& serial);
    // The other slots whose terminal has this serial number ("A, C"); empty when none,
    // or when no answer comes within a bounded time.
    std::string SameSerial(const std::string& serial, const std::function<void()>& meanwhile);
    // No terminal answered and no label was scanned: the slot is empty.
    void TellEmpty();

private:
    struct CState;
    std::shared_ptr<CState> m_state;
    bool m_bHolding = false;
};
