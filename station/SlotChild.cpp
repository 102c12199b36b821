/*
 * Lets one slot's run take turns with the other slots through the run that started it. Requests go
 * out as marked lines on stderr; answers come in as control lines, whose handler fills the shared
 * state or raises a station signal. AwaitTurn and SameSerial poll that state, calling the caller's
 * meanwhile between looks.
 */
#include "SlotChild.h"

#include "StationSignals.h"
#include "TerminalText.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

struct CSlotChild::CState {
    std::mutex mutex;
    bool bGo = false;
    std::optional<std::string> identity;
};

namespace {
// Each pass of a wait sleeps this long, so an answer is noticed about 20 ms late at worst, plus
// the time meanwhile takes.
constexpr auto kSlice = std::chrono::milliseconds(20);
// How long the end of a run waits to hear of the other slots' serial numbers: the
// run of every slot answers at once unless a slot has not read its own yet.
constexpr auto kIdentityWait = std::chrono::seconds(30);
constexpr int kSigHup = 1;
constexpr int kSigTerm = 15;

void Tell(const std::string& word, const std::string& text = {})
{
    // The line is the mark, the word, then a tab and the text if there is any. The text must hold
    // no newline, which would end the line early.
    std::string line(1, CStationInput::kControlMark);
    line += word;
    if (!text.empty())
        line += '\t' + text;
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}
}  // namespace

CSlotChild::CSlotChild(CStationInput& input) : m_state(std::make_shared<CState>())
{
    // The handler holds its own share of the state rather than this object, so the state lives as
    // long as the handler does.
    input.TakeControlLines([state = m_state](const std::string& line) {
        const std::size_t tab = line.find('\t');
        const std::string word = line.substr(0, tab);
        if (word == "stop") {
            RaiseStationSignal(kSigTerm);
        } else if (word == "closed") {
            RaiseStationSignal(kSigHup);   // the run of every slot is gone
        } else {
            // An identity line without a tab stores an empty string, which still counts as an
            // answer and ends the wait in SameSerial. Unknown words change nothing.
            const std::lock_guard<std::mutex> lock(state->mutex);
            if (word == "go")
                state->bGo = true;
            else if (word == "identity")
                state->identity = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        }
    });
}

bool CSlotChild::AwaitTurn(const std::string& step, const std::function<void()>& meanwhile)
{
    if (m_bHolding)
        return true;
    Tell("turn", step);
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(m_state->mutex);
            // Taking the flag back uses up this go, so the next turn needs a new one.
            if (std::exchange(m_state->bGo, false))
                return m_bHolding = true;
        }
        if (StationSignalCount() > 0)
            return false;
        meanwhile();
        std::this_thread::sleep_for(kSlice);
    }
}

void CSlotChild::EndTurn()
{
    // Says "done" only when a turn is held, so an extra call sends nothing.
    if (std::exchange(m_bHolding, false))
        Tell("done");
}

void CSlotChild::TellSerial(const std::string& serial)
{
    Tell("serial", HexBytes(serial));   // one field whatever bytes they are
}

std::string CSlotChild::SameSerial(const std::string& serial, const std::function<void()>& meanwhile)
{
    // Gives up the turn first, so it is not held through a wait of up to 30 seconds.
    EndTurn();
    Tell("end", HexBytes(serial));
    const auto deadline = std::chrono::steady_clock::now() + kIdentityWait;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            const std::lock_guard<std::mutex> lock(m_state->mutex);
            if (m_state->identity)
                return *m_state->identity;
        }
        // One signal does not end this wait, a second does; AwaitTurn gives up at the first.
        if (StationSignalCount() > 1)
            break;
        meanwhile();
        std::this_thread::sleep_for(kSlice);
    }
    // Running out of time, a second signal and an empty answer all look the same to the caller.
    return {};
}

void CSlotChild::TellEmpty()
{
    Tell("empty");
}
