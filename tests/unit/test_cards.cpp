// The IC and magnetic card tests and the receive poll, on the virtual clock.
#include "Bench.h"

#include <gtest/gtest.h>

#include <optional>

namespace {
struct CCard {
    const char* name;
    int control;
    std::string request;
    std::string waitText;
    int waitTimer, clearTimer;
    std::string CDORVA4_TestDlg::*field;
    std::string CVirtualDialog::Display::*label;
};

const CCard kCards[] = {
    {"IC", ctl::Ifm, "IFM"s, "Wait IC Card...", TIMER_IC_WAIT, TIMER_IC_CLEAR, &CDORVA4_TestDlg::m_strIcResult,
     &CVirtualDialog::Display::icResult},
    {"MS", ctl::Msr, "MSR\0W"s, "Wait MS Card...", TIMER_MS_WAIT, TIMER_MS_CLEAR, &CDORVA4_TestDlg::m_strMsResult,
     &CVirtualDialog::Display::msResult},
};

int Count(const CVirtualDialog& s, int timer)
{
    int n = 0;
    for (const auto& f : s.FiredTimers())
        n += f.id == timer;
    return n;
}
}  // namespace

TEST(CardTest, VerdictAfterUpTo30Reads)
{
    struct Case {
        const char* name;
        int silent;                        // reads that get nothing first
        std::optional<std::string> reply;  // nullopt: the terminal never answers
        const char* verdict;
        std::size_t reads;
    } cases[] = {
        {"GOOD", 0, "GOOD"s, "GOOD", 1},
        {"more after GOOD", 0, "GOODBYE"s, "GOOD", 1},
        {"GOO and a zero", 0, "GOO\0"s, "FAIL", 1},
        {"lower case", 0, "good"s, "FAIL", 1},
        {"short", 0, "GO"s, "FAIL", 1},
        {"GOOD at the 30th read", 29, "GOOD"s, "GOOD", 30},
        {"FAIL at the 30th read", 29, "NG"s, "FAIL", 30},
        {"nothing in 30 reads", 0, std::nullopt, "Timeout", 30},
        {"31st read is too late", 30, "GOOD"s, "Timeout", 30},
    };
    for (const CCard& card : kCards)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(card.name) + ": " + c.name);
            CBench b;
            b.Start({3});
            b.EnterTestMode();
            b.Forget();
            const long long click = b.clock.Now();
            ASSERT_TRUE(b.services.Click(card.control));

            EXPECT_EQ(b.link.SentBytes(), std::vector<std::string>{card.request});
            EXPECT_EQ(b.services.Shown().*card.label, card.waitText);
            EXPECT_FALSE(b.dlg.Polling());
            EXPECT_EQ(b.services.DueTime(card.waitTimer), click + 10);

            b.link.ScriptNothing(c.silent);
            if (c.reply)
                b.link.ScriptReply(*c.reply);
            b.services.RunUntil(click + 10);   // the wait holds the thread for all its reads

            ASSERT_EQ(b.link.PrepareReceives().size(), 1u);
            EXPECT_EQ(b.link.PrepareReceives()[0], click + 10);
            std::size_t reads = 0;
            for (const auto& r : b.link.Receives()) {
                if (r.timed)
                    continue;   // the poll's
                ++reads;
                EXPECT_GE(r.at, b.link.PrepareReceives()[0]);
                EXPECT_EQ(r.capacity, 64);
            }
            EXPECT_EQ(reads, c.reads);
            EXPECT_EQ(b.services.Shown().*card.label, c.verdict);
            const long long shownAt = b.services.Refreshes().back().at;
            EXPECT_EQ(b.services.DueTime(card.clearTimer), shownAt + 500);

            b.services.RunUntil(shownAt + 500);
            EXPECT_EQ(b.services.Shown().*card.label, "");
            EXPECT_TRUE(b.dlg.Polling());
            EXPECT_TRUE(b.services.IsPending(TIMER_POLL));
            EXPECT_LE(b.services.DueTime(TIMER_POLL), b.clock.Now() + 500);
        }
}

TEST(CardTest, SecondClickBeforeTheWaitLeavesOneWait)
{
    for (const CCard& card : kCards) {
        SCOPED_TRACE(card.name);
        CBench b;
        b.Start({3});
        b.EnterTestMode();
        b.Forget();
        b.services.Click(card.control);
        b.services.RunUntil(b.clock.Now() + 5);
        b.services.Click(card.control);
        const long long second = b.clock.Now();
        EXPECT_EQ(b.link.SentBytes(), (std::vector<std::string>{card.request, card.request}));
        EXPECT_EQ(b.services.DueTime(card.waitTimer), second + 10);
        b.link.ScriptReply("GOOD");
        b.services.RunFor(20000);
        EXPECT_EQ(Count(b.services, card.waitTimer), 1);
        EXPECT_EQ(b.link.PrepareReceives().size(), 1u);
    }
}

TEST(CardTest, NothingOutsideTestMode)
{
    for (const CCard& card : kCards) {
        SCOPED_TRACE(card.name);
        CBench b;
        b.Start({3});
        b.services.Click(ctl::SetTestMode);
        b.Forget();
        b.services.Click(card.control);   // enabled, but not yet in test mode
        EXPECT_TRUE(b.link.Sends().empty());
        EXPECT_EQ(b.services.Shown().*card.label, "");
        EXPECT_FALSE(b.services.IsPending(card.waitTimer));
        EXPECT_TRUE(b.dlg.Polling());
    }
}

TEST(Poll, ShowsDataFor500msThenClearsAndGoesOn)
{
    CBench b;
    b.Start({3});
    b.EnterTestMode();
    const long long due = b.services.DueTime(TIMER_POLL);
    b.link.ScriptReplyAt(due + 20, "CARD\x02\xff\0junk"s);
    b.services.RunUntil(due);

    const auto& rx = b.link.Receives().back();
    EXPECT_TRUE(rx.timed);
    EXPECT_EQ(rx.capacity, 64);
    EXPECT_EQ(rx.gap, 50);
    EXPECT_EQ(rx.first, 50);
    EXPECT_EQ(b.services.Shown().received, "CARD\x02\xff"s);
    const long long shownAt = b.clock.Now();
    EXPECT_EQ(b.services.DueTime(TIMER_POLL_CLEAR), shownAt + 500);
    EXPECT_FALSE(b.services.IsPending(TIMER_POLL));

    b.services.RunUntil(shownAt + 500);
    EXPECT_EQ(b.services.Shown().received, "");
    EXPECT_EQ(b.services.DueTime(TIMER_POLL), shownAt + 1000);

    // Nothing arriving: a read every 500 ms (plus its own 50 ms wait), for ever.
    const std::size_t reads = b.link.Receives().size();
    b.services.RunFor(5500);
    EXPECT_EQ(b.link.Receives().size() - reads, 10u);
    EXPECT_TRUE(b.services.IsPending(TIMER_POLL));
}

TEST(Poll, RunsOnAfterLeavingAndAfterTheLinkIsClosed)
{
    CBench b;
    b.Start({3});
    b.EnterTestMode();
    b.services.Click(ctl::EndTestMode);
    b.services.RunUntil(b.services.DueTime(TIMER_CLOSE));
    ASSERT_FALSE(b.link.IsOpen());
    EXPECT_FALSE(b.dlg.Polling());

    b.Forget();
    b.services.RunFor(5000);
    ASSERT_GE(b.link.Receives().size(), 9u);
    for (const auto& r : b.link.Receives())
        EXPECT_LT(r.result, 0) << "closed: no waiting, treated as nothing";
    EXPECT_TRUE(b.services.IsPending(TIMER_POLL));
    EXPECT_EQ(b.services.Shown().received, "");
}

// Data shown while the poll is off ends the chain at its clear step; the card's
// clear step starts it again.
TEST(Poll, DataDuringACardTestStopsTheChainUntilTheCardClears)
{
    CBench b;
    b.Start({3});
    b.EnterTestMode();
    const long long due = b.services.DueTime(TIMER_POLL);
    b.services.RunUntil(due - 5);
    b.Forget();
    b.services.Click(ctl::Ifm);   // the wait falls due 5 ms after the poll
    b.link.ScriptReply("GOOD");
    b.services.RunUntil(due + 5);

    // The poll read first and took the verdict; the card wait then timed out.
    EXPECT_EQ(b.link.Receives().front().timed, true);
    bool pollShowedIt = false;
    for (const auto& d : b.services.Refreshes())
        pollShowedIt |= d.received == "GOOD";
    EXPECT_TRUE(pollShowedIt);
    EXPECT_EQ(b.services.Shown().icResult, "Timeout");

    // The poll's clear was overdue during the 30 reads: it clears and stops.
    b.services.RunUntil(b.clock.Now());
    EXPECT_EQ(b.services.Shown().received, "");
    EXPECT_FALSE(b.services.IsPending(TIMER_POLL));
    EXPECT_TRUE(b.services.IsPending(TIMER_IC_CLEAR));

    b.services.RunUntil(b.services.DueTime(TIMER_IC_CLEAR));
    EXPECT_TRUE(b.dlg.Polling());
    EXPECT_TRUE(b.services.IsPending(TIMER_POLL));
}

TEST(Poll, DataAfterLeavingStopsTheChain)
{
    CBench b;
    b.Start({3});
    b.EnterTestMode();
    b.services.Click(ctl::EndTestMode);   // the poll off; the link stays open until TIMER_CLOSE
    // The poll, overdue after the leave's last wait, runs before TIMER_CLOSE and
    // still reads the open link.
    ASSERT_LT(b.services.DueTime(TIMER_POLL), b.services.DueTime(TIMER_CLOSE));
    b.link.ScriptReply("BYE");
    b.Settle();
    EXPECT_EQ(b.services.Shown().received, "BYE");
    b.services.RunFor(3000);
    EXPECT_EQ(b.services.Shown().received, "");
    EXPECT_FALSE(b.services.IsPending(TIMER_POLL));
    EXPECT_FALSE(b.services.IsPending(TIMER_POLL_CLEAR));
    const std::size_t reads = b.link.Receives().size();
    b.services.RunFor(5000);
    EXPECT_EQ(b.link.Receives().size(), reads) << "the poll stays stopped";

    // Entering test mode again re-arms it.
    b.EnterTestMode();
    EXPECT_TRUE(b.services.IsPending(TIMER_POLL));
}

TEST(CardTest, WaitStoppedByTheServicesEndsBeforeItsNextRead)
{
    // A station run that is interrupted: the wait ends at once, shows no verdict it
    // did not get, and the dialog carries on as after a timeout (nothing more sent).
    for (const CCard& card : kCards)
        for (const int reads : {0, 1, 7}) {
            SCOPED_TRACE(std::string(card.name) + " after " + std::to_string(reads) + " reads");
            CBench b;
            b.Start({3});
            b.EnterTestMode();
            b.Forget();
            b.services.StopWaitingAfter(reads);
            const long long click = b.clock.Now();
            ASSERT_TRUE(b.services.Click(card.control));
            b.services.RunUntil(click + 10);

            std::size_t made = 0;
            for (const auto& r : b.link.Receives())
                made += !r.timed;
            EXPECT_EQ(made, static_cast<std::size_t>(reads));
            EXPECT_EQ(b.services.Shown().*card.label, "Timeout");
            EXPECT_EQ(b.link.SentBytes(), std::vector<std::string>{card.request});
            EXPECT_TRUE(b.services.IsPending(card.clearTimer));
        }
}
