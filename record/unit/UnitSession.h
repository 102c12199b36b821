#pragma once

#include "LineObserver.h"
#include "UnitRecord.h"
#include "UnitSteps.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Turns test-mode sessions into unit records, from what happens: the entry code
// going out, the test buttons' clicks, the labels' texts, the requests and replies on
// the line, the line's faults and loss, test mode being left. It only watches (as one
// of the observed link's observers, and told of clicks and labels). The
// window and a station run both build their records here; they differ only in who
// clicks (a person, the --run list) and in what a station run adds (its checks, the
// operator's answers, a signal).
//
// A session runs from the entry code on the line to END TEST MODE, the window
// closing or the line being lost. It is one unit until a serial number shows that
// differs from the one read earlier in it: the technician swapped terminals without
// leaving test mode, so the unit so far is finished and a new one starts with the
// step that read the new number. A session in which no step reached the line, and
// that did not end in an error, is not a unit: nothing is handed on for it.
class CUnitSession : public LineObserver {
public:
    using Clock = std::function<long long()>;   // system clock, ms since 1970
    using Sink = std::function<void(const CUnitRecord&)>;

    // `base`: tool, station and operator of every record. `sink` gets each finished unit.
    CUnitSession(CUnitRecord base, Sink sink, Clock wall);

    // The line: the entry code going out, requests, replies, faults and a loss.
    void OnLineChunk(const CLineChunk& chunk) override;
    void OnEntrySent(const CLineEntry& entry) override;
    void OnLineLost(const CLineLoss& loss) override { OnLineLost(loss.strReason); }
    // What the steps of the units to come are checked against.
    void SetChecks(const CUnitChecks& checks);

    bool Active() const { return m_bActive; }
    const CUnitRecord& Current() const { return m_unit; }
    // The step that ended last in the unit running, or nullptr.
    const CUnitStep* LastStep() const { return m_unit.steps.empty() ? nullptr : &m_unit.steps.back(); }

    // The entry code went out on `port` at `baud` (device: what the port maps to).
    void OnEntrySent(const std::string& port, const std::string& device, int baud);
    // A request went out; bytes came in (after the request they answer).
    void OnRequestSent();
    void OnReplyReceived(const std::string& bytes);
    // A routed click begins / its handler returned (clicks may nest).
    void OnClickStarted(int button);
    void OnClickFinished(int button);
    // A label now shows `bytes`.
    void OnLabelShown(int label, const std::string& bytes);
    // The link reported a fault (a send not written, a receive failed).
    void OnLineFault() override;
    // The line was lost: the session ends with ERROR and the reason.
    void OnLineLost(const std::string& reason);
    // The operator's answer on the output or loop step that ended last: seen PASS,
    // not seen FAIL, none (nullopt) TIMEOUT with `why`.
    void OnConfirmed(std::optional<bool> seen, const std::string& why);
    // A signal cut the session: steps ending from now on, and the unit, are ABORTED.
    void OnInterrupted(const std::string& reason);
    // END TEST MODE's handler returned, or the window closed.
    void End();

private:
    struct COpenStep {
        const CUnitStepInfo* info;
        CUnitStep step;
        bool bClicking;   // its click's handler has not returned yet
        bool bFault;
        bool bSent;       // a request went out during its click
        long long nSeq;   // click order
        std::string strReply;   // received during its click since its last request
    };

    // The step whose click is running now (the innermost one), or nullptr.
    COpenStep* Clicking();
    // The bytes received since the last request, in the running click or outside any.
    const std::string& Reply();
    void StartUnit(long long wallMs);
    void FinishUnit(long long wallMs);
    void CloseStep(std::size_t index, long long wallMs);

    CUnitRecord m_base;
    Sink m_sink;
    Clock m_wall;
    CUnitChecks m_checks;
    bool m_bActive = false;
    bool m_bEntering = false;   // inside SET TEST MODE's click: the banner is shown
    std::string m_strInterrupt;   // why the session was cut, once it was
    std::string m_strReply;       // the bytes received since the last request, outside a click (a card's verdict)
    CUnitRecord m_unit;
    std::vector<COpenStep> m_vecOpen;   // in click order
    std::vector<long long> m_vecStepSeq;   // each closed step's click order
    long long m_nClicks = 0;
};
