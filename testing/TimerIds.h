#pragma once

// One-shot timer ids of the main test window. Separate from the control ids:
// timer 1010 has nothing to do with control 1010.
inline constexpr int TIMER_REOPEN = 100;
inline constexpr int TIMER_CLOSE = 200;
inline constexpr int TIMER_IC_WAIT = 300;
inline constexpr int TIMER_IC_CLEAR = 310;
inline constexpr int TIMER_MS_WAIT = 400;
inline constexpr int TIMER_MS_CLEAR = 410;
inline constexpr int TIMER_POLL = 1000;
inline constexpr int TIMER_POLL_CLEAR = 1010;

// Delays in milliseconds.
inline constexpr int kStepDelayMs = 10;        // REOPEN, CLOSE, IC_WAIT, MS_WAIT
inline constexpr int kShowDelayMs = 500;       // POLL, POLL_CLEAR, IC_CLEAR, MS_CLEAR
inline constexpr int kSettleMs = 1000;         // waits when entering and leaving test mode
inline constexpr int kLoopStepMs = 500;        // between loop-test sends
