#pragma once

#include "UnitRecord.h"
#include "UnitSteps.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Turns one window's test-mode sessions into unit records, from what the window
// does and shows: the entry code going out, the test buttons' clicks, the labels'
// texts, the line being lost, test mode being left. It only watches.
//
// A session runs from the entry code on the line to END TEST MODE, the window
// closing or the line being lost. It is one unit until a serial number shows that
// differs from the one read earlier in it: the technician swapped terminals without
// leaving test mode, so the unit so far is finished and a new one starts with the
// step that read the new number.
class CUnitSession {
public:
    using Clock = std::function<long long()>;   // system clock, ms since 1970
    using Sink = std::function<void(const CUnitRecord&)>;

    // `base`: tool, station and operator of every record. `sink` gets each finished unit.
    CUnitSession(CUnitRecord base, Sink sink, Clock wall);

    bool Active() const { return m_bActive; }
    const CUnitRecord& Current() const { return m_unit; }

    // The entry code went out on `port` at `baud` (device: what the port maps to).
    void OnEntrySent(const std::string& port, const std::string& device, int baud);
    // A routed click begins / its handler returned (clicks may nest).
    void OnClickStarted(int button);
    void OnClickFinished(int button);
    // A label now shows `bytes`.
    void OnLabelShown(int label, const std::string& bytes);
    // The link reported a fault (a send not written, a receive failed).
    void OnLineFault();
    // The line was lost: the session ends with ERROR and the reason.
    void OnLineLost(const std::string& reason);
    // END TEST MODE's handler returned, or the window closed.
    void End();

private:
    struct COpenStep {
        const CUnitStepInfo* info;
        CUnitStep step;
        bool bClicking;   // its click's handler has not returned yet
        bool bFault;
        long long nSeq;   // click order
    };

    void StartUnit(long long wallMs);
    void FinishUnit(long long wallMs);
    void CloseStep(std::size_t index, long long wallMs);

    CUnitRecord m_base;
    Sink m_sink;
    Clock m_wall;
    bool m_bActive = false;
    bool m_bEntering = false;   // inside SET TEST MODE's click: the banner is shown
    CUnitRecord m_unit;
    std::vector<COpenStep> m_vecOpen;   // in click order
    std::vector<long long> m_vecStepSeq;   // each closed step's click order
    long long m_nClicks = 0;
};
