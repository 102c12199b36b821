#pragma once

// A unit session fed with events as the window reports them, on a clock the test
// moves (the wall and the steady clock alike unless a test sets the wall apart).
#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "ReplyRules.h"
#include "SerialReply.h"
#include "UnitSession.h"

#include <string>
#include <string_view>
#include <vector>

inline constexpr long long kStart = 1'797'333'603'123;   // 2026-12-15, ms since 1970

inline const std::string kSn0001 = SerialReply("SN0001", "REV-A");

// Events as the window reports them, on a clock the test moves.
struct CSessionFixture {
    long long now = kStart;
    std::vector<CUnitRecord> written;
    long long wallOffset = 0;   // the wall clock set back or forward against the steady one
    CUnitSession session{BaseRecord(), [this](const CUnitRecord& r) { written.push_back(r); },
                         [this] { return now + wallOffset; }, [this] { return now; }};

    static CUnitRecord BaseRecord()
    {
        CUnitRecord base;
        base.strToolVersion = "1.0.0.1";
        base.strStation = "bench-3";
        base.strOperator = "kim";
        return base;
    }
    void Enter()
    {
        session.OnClickStarted(ctl::SetTestMode);
        session.OnEntrySent("COM1", "/dev/ttyUSB0", 38400);
        now += 1000;
        session.OnLabelShown(ctl::SwVersionText, "DORVA4 TEST MODE");
        session.OnClickFinished(ctl::SetTestMode);
        now += 3000;
    }
    // A query in test mode: the request, the reply as received, the label it shows.
    void Query(int button, int label, const std::string& shown, const std::string& reply)
    {
        session.OnClickStarted(button);
        session.OnRequestSent();
        now += 50;
        if (!reply.empty())
            session.OnReplyReceived(reply);
        session.OnLabelShown(label, shown);
        session.OnClickFinished(button);
        now += 500;
        session.OnLabelShown(label, "");   // cleared after half a second
    }
    void Query(int button, int label, const std::string& reply) { Query(button, label, reply, reply); }
    // An output in test mode (`sent`), or a click that sends nothing.
    void Click(int button, long long ms = 0, bool sent = true)
    {
        session.OnClickStarted(button);
        if (sent)
            session.OnRequestSent();
        now += ms;
        session.OnClickFinished(button);
    }
    // A card request and, later, the reader's verdict.
    void CardClick(int button, int label, std::string_view waiting)
    {
        session.OnClickStarted(button);
        session.OnRequestSent();
        session.OnLabelShown(label, std::string(waiting));
        session.OnClickFinished(button);
    }
    void Verdict(int label, const std::string& shown, const std::string& reply)
    {
        session.OnReplyReceived(reply);
        session.OnLabelShown(label, shown);
    }
};

// "name=OUTCOME:value" for each step of a record.
inline std::vector<std::string> StepNames(const CUnitRecord& r)
{
    std::vector<std::string> names;
    for (const CUnitStep& step : r.steps)
        names.push_back(step.strName + "=" + UnitOutcomeName(step.outcome) + ":" + step.strValue);
    return names;
}
