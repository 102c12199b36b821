// Queries, output commands and the loop test, byte for byte on the virtual clock.
#include "Bench.h"

#include "ClickRoutes.h"
#include "RequestBytes.h"
#include "Requests.h"

#include <gtest/gtest.h>

namespace {
const std::vector<std::string> kLoopOutputs = {"BUZ01", "BUZ02", "BUZ03", "BUZ04", "LED0*", "LED00",
                                               "LED0*", "LED00", "LED0*", "LED00", "LED0*", "LED00"};

// In test mode on COM3, a reply scripted for each of the loop test's three queries,
// and the link's record of the entry forgotten.
void ReadyForTheLoop(CBench& b)
{
    b.Start({3});
    b.EnterTestMode();
    b.link.ScriptReply("SW");
    b.link.ScriptReply("VER");
    b.link.ScriptReply("SN");
    b.Forget();
}
}  // namespace

TEST(Requests, EveryClickSendsItsExactBytesOnce)
{
    for (const CRequestBytes& c : kRequestBytes) {
        SCOPED_TRACE(c.control);
        CBench b;
        b.Start({3});
        b.EnterTestMode();
        b.Forget();
        ASSERT_TRUE(b.services.Click(c.control));
        ASSERT_EQ(b.link.Sends().size(), 1u);
        EXPECT_EQ(b.link.Sends()[0].bytes, c.bytes);
        EXPECT_EQ(b.link.Sends()[0].bytes.size(), c.bytes.size()) << "count includes the zero bytes";
    }
}

TEST(Requests, NothingIsSentOutsideTestMode)
{
    for (const CRequestBytes& c : kRequestBytes) {
        SCOPED_TRACE(c.control);
        CBench b;
        b.Start({3});
        b.services.Click(ctl::SetTestMode);   // entering: enabled, but not yet in test mode
        b.Forget();
        const auto shownBefore = b.services.Shown();
        ASSERT_TRUE(b.services.Click(c.control));
        EXPECT_TRUE(b.link.Sends().empty());
        EXPECT_TRUE(b.link.Receives().empty());
        EXPECT_EQ(b.services.Shown().version, shownBefore.version);
        EXPECT_EQ(b.services.Shown().icResult, "");
        EXPECT_FALSE(b.services.IsPending(TIMER_IC_WAIT));
        EXPECT_FALSE(b.services.IsPending(TIMER_MS_WAIT));

        // Idle after a whole cycle: the handlers still refuse.
        b.services.RunUntil(b.services.DueTime(TIMER_REOPEN));
        b.Settle();
        b.services.Click(ctl::EndTestMode);
        b.services.RunUntil(b.services.DueTime(TIMER_CLOSE));
        b.Forget();
        const auto route = ClickRoute(c.control);
        (b.dlg.*route)();
        EXPECT_TRUE(b.link.Sends().empty());
    }
}

TEST(Queries, ReplyBytesAreShownUpToTheFirstZero)
{
    struct Case {
        const char* name;
        std::string reply;   // empty: nothing arrives
        std::string shown;
    } cases[] = {
        {"plain", "DORVA4 V1.02", "DORVA4 V1.02"},
        {"control and non-UTF-8 bytes", "V1\r\n\x01\x1b\xff\xfe\xc3("s, "V1\r\n\x01\x1b\xff\xfe\xc3("s},
        {"stops at the zero", "AB\0CD"s, "AB"},
        {"64 bytes, no zero", std::string(64, 'x'), std::string(64, 'x')},
        {"more than 64", std::string(64, 'y') + "zz", std::string(64, 'y')},
        {"nothing", "", ""},
    };
    struct Query {
        int control;
        std::string CDORVA4_TestDlg::*field;
        std::string CVirtualDialog::Display::*label;
    } queries[] = {
        {ctl::Version, &CDORVA4_TestDlg::m_strVersion, &CVirtualDialog::Display::version},
        {ctl::SwVer, &CDORVA4_TestDlg::m_strSwVersion, &CVirtualDialog::Display::swVersion},
    };
    for (const Query& q : queries)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(q.control) + " " + c.name);
            CBench b;
            b.Start({3});
            b.EnterTestMode();
            b.dlg.*q.field = "previous";
            b.services.RefreshDisplay();
            const std::size_t refreshes = b.services.Refreshes().size();
            if (!c.reply.empty())
                b.link.ScriptReply(c.reply);
            b.Forget();
            b.services.Click(q.control);
            EXPECT_EQ(b.dlg.*q.field, c.shown);
            EXPECT_EQ(b.services.Shown().*q.label, c.shown);
            // The label is cleared before the request goes out.
            ASSERT_GT(b.services.Refreshes().size(), refreshes);
            EXPECT_EQ(b.services.Refreshes()[refreshes].*q.label, "");
            // One LinkReceive(64) of its own (a poll may have read too, timed).
            std::size_t reads = 0;
            for (const auto& r : b.link.Receives())
                if (!r.timed) {
                    ++reads;
                    EXPECT_EQ(r.capacity, 64);
                }
            EXPECT_EQ(reads, 1u);
        }
}

TEST(Queries, SerialNumberShowsTwoFields)
{
    struct Case {
        std::string reply;
        std::string shown;
    } cases[] = {
        {"1234567890ABCDEFREV2", "1234567890ABCDEF / REV2"},
        {"", " / "},
        {"SN1\0\0\0\0\0\0\0\0\0\0\0\0\0R2"s, "SN1 / R2"},
        {"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0ONLY2"s, " / ONLY2"},
        {std::string(16, 'A') + std::string(16, 'B') + "tail", std::string(16, 'A') + " / " + std::string(16, 'B')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        CBench b;
        b.Start({3});
        b.EnterTestMode();
        if (!c.reply.empty())
            b.link.ScriptReply(c.reply);
        b.services.Click(ctl::SerialNumber);
        EXPECT_EQ(b.services.Shown().serial, c.shown);
    }
}

TEST(LoopTest, InTestModeSendsQueriesThenTwelveOutputs500msApart)
{
    CBench b;
    b.Start({3});
    b.EnterTestMode();
    b.link.ScriptReply("SW 1.02");
    b.link.ScriptReply("DORVA4");
    b.link.ScriptReply("1234567890ABCDEFREV2");
    b.Forget();
    const std::size_t sleeps = b.services.Sleeps().size();
    const long long start = b.clock.Now();
    b.services.Click(ctl::LoopTest);

    std::vector<std::string> expected = {"SWV", "VER", "SN\0"s};
    expected.insert(expected.end(), kLoopOutputs.begin(), kLoopOutputs.end());
    EXPECT_EQ(b.link.SentBytes(), expected);
    const auto& sends = b.link.Sends();
    ASSERT_EQ(sends.size(), 15u);
    for (std::size_t i = 4; i < sends.size(); ++i)
        EXPECT_EQ(sends[i].at - sends[i - 1].at, 500) << i;
    EXPECT_EQ(b.services.Sleeps().size() - sleeps, 11u) << "no wait after the last send";
    EXPECT_EQ(b.clock.Now() - sends[3].at, 5500);

    EXPECT_EQ(b.services.Shown().swVersion, "SW 1.02");
    EXPECT_EQ(b.services.Shown().version, "DORVA4");
    EXPECT_EQ(b.services.Shown().serial, "1234567890ABCDEF / REV2");
    EXPECT_TRUE(b.GroupIs(true));
    EXPECT_EQ(b.services.Focus(), ctl::LoopTest);
    EXPECT_GT(b.clock.Now(), start);
}

TEST(LoopTest, BeforeReopenSendsNothingButStillWaits)
{
    CBench b;
    b.Start({3});
    b.services.Click(ctl::SetTestMode);   // LOOP TEST is enabled and focused, not yet in test mode
    b.Forget();
    b.services.FocusControl(ctl::SetTestMode);
    const long long start = b.clock.Now();
    const std::size_t sleeps = b.services.Sleeps().size();
    ASSERT_TRUE(b.services.Click(ctl::LoopTest));

    EXPECT_TRUE(b.link.Sends().empty());
    EXPECT_TRUE(b.link.Receives().empty());
    EXPECT_EQ(b.clock.Now() - start, 5500);
    EXPECT_EQ(b.services.Sleeps().size() - sleeps, 11u);
    EXPECT_TRUE(b.GroupIs(true));
    EXPECT_EQ(b.services.Focus(), ctl::LoopTest);

    // The reopen was due meanwhile and still completes the entry.
    b.Settle();
    EXPECT_TRUE(b.dlg.InTestMode());
}

// DrainEvents inside a query runs whatever is waiting, to completion.
TEST(Nesting, QueuedClicksRunInsideAQuery)
{
    {
        SCOPED_TRACE("an output command");
        CBench b;
        b.Start({3});
        b.EnterTestMode();
        b.Forget();
        b.services.QueueClick(ctl::Buz1);
        b.link.ScriptReply("V1");
        b.services.Click(ctl::Version);
        EXPECT_EQ(b.link.SentBytes(), (std::vector<std::string>{"BUZ01", "VER"}));
        EXPECT_EQ(b.services.Shown().version, "V1");
    }
    {
        SCOPED_TRACE("a second VERSION click");
        CBench b;
        b.Start({3});
        b.EnterTestMode();
        b.Forget();
        b.services.QueueClick(ctl::Version);
        b.link.ScriptReply("inner");
        b.link.ScriptReply("outer");
        b.services.Click(ctl::Version);
        EXPECT_EQ(b.link.SentBytes(), (std::vector<std::string>{"VER", "VER"}));
        EXPECT_EQ(b.services.Shown().version, "outer") << "the outer query goes on and shows its own read";
    }
}

TEST(Nesting, ADuePollTakesTheQueryReply)
{
    CBench b;
    b.Start({3});
    b.EnterTestMode();
    b.link.SetSendTime(1);   // the poll falls due while the request goes out
    const long long due = b.services.DueTime(TIMER_POLL);
    b.services.RunUntil(due - 1);
    b.Forget();
    b.link.ScriptReply("V1.02");
    b.services.Click(ctl::Version);

    EXPECT_EQ(b.link.SentBytes(), std::vector<std::string>{"VER"});
    const auto& rx = b.link.Receives();
    ASSERT_EQ(rx.size(), 2u);
    EXPECT_TRUE(rx[0].timed) << "the poll read first, after the request went out";
    EXPECT_EQ(rx[0].result, 5);
    EXPECT_FALSE(rx[1].timed);
    EXPECT_EQ(rx[1].result, 0);
    bool shownByPoll = false;
    for (const auto& d : b.services.Refreshes())
        shownByPoll |= d.received == "V1.02";
    EXPECT_TRUE(shownByPoll);
    EXPECT_EQ(b.services.Shown().version, "") << "the query shows what its own read got";
}

TEST(Nesting, EndTestModeInsideTheLoopTest)
{
    struct Case {
        const char* name;
        long long clickAfter;   // ms after the loop starts that END TEST MODE is clicked
        std::vector<std::string> sends;
    } cases[] = {
        // Dispatched in the first query: the leave runs there; the SW Ver request
        // still goes out, then TIMER_CLOSE falls due in that query's last turn.
        {"in the first query", 0, {"BUZ03", "END", "SWV"}},
        // Dispatched in the last turn of the serial-number query. The poll, overdue
        // after the leave's last wait, runs in that same turn and its 50 ms read
        // makes TIMER_CLOSE due there too: the twelve outputs are skipped.
        {"in the last query's last turn", 120, {"SWV", "VER", "SN\0"s, "BUZ03", "END"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBench b;
        ReadyForTheLoop(b);
        b.services.QueueClickAt(b.clock.Now() + c.clickAfter, ctl::EndTestMode);
        b.services.Click(ctl::LoopTest);
        EXPECT_EQ(b.link.SentBytes(), c.sends);
        for (const auto& s : b.link.Sends())
            EXPECT_TRUE(s.open) << "requests go out only until TIMER_CLOSE: " << s.bytes;
        EXPECT_TRUE(b.GroupIs(true)) << "the loop's last step enables the group whatever the state";
        EXPECT_EQ(b.services.Focus(), ctl::LoopTest);

        b.Settle();
        EXPECT_FALSE(b.dlg.InTestMode());
        EXPECT_FALSE(b.link.IsOpen());
        EXPECT_TRUE(b.services.IsEnabled(ctl::SetTestMode));
        EXPECT_FALSE(b.services.IsEnabled(ctl::EndTestMode));
        EXPECT_TRUE(b.GroupIs(true));
    }
}

// The window closes inside the loop test (the close is dispatched in one of its
// queries): "END" goes out, the link closes, and the loop ends there, without its
// remaining requests and waits.
TEST(LoopTest, ClosingTheWindowEndsTheLoopAtOnce)
{
    struct Case {
        const char* name;
        std::vector<std::pair<long long, int>> events;   // (ms after the loop starts, click; 0: close)
        std::vector<std::string> sends;
    } const cases[] = {
        {"in the first query, before its request", {{0, 0}}, {"END"}},
        {"in the last query's last turn", {{120, 0}}, {"SWV", "VER", "SN\0"s, "END"}},
        // The leave sends "END" itself and stops in its DrainEvents; closing sends
        // it again before the link closes.
        {"inside a leave run in the first query", {{0, ctl::EndTestMode}, {0, 0}}, {"BUZ03", "END", "END"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBench b;
        ReadyForTheLoop(b);
        const long long start = b.clock.Now();
        for (const auto& [after, id] : c.events) {
            if (id == 0)
                b.services.QueueCloseAt(start + after);
            else
                b.services.QueueClickAt(start + after, id);
        }
        b.services.Click(ctl::LoopTest);

        ASSERT_TRUE(b.services.IsClosed());
        EXPECT_EQ(b.link.SentBytes(), c.sends);
        ASSERT_FALSE(b.link.Sends().empty());
        const long long closedAt = b.link.Sends().back().at;
        for (const auto& s : b.link.Sends())
            EXPECT_TRUE(s.open) << "nothing is sent after the link closed: " << s.bytes;
        ASSERT_EQ(b.link.Closes().size(), 1u);
        EXPECT_EQ(b.link.Closes()[0], closedAt);
        EXPECT_EQ(b.clock.Now(), closedAt) << "no wait after the close";
        for (const auto& r : b.link.Receives())
            EXPECT_LE(r.at, closedAt) << "no read after the close";
        EXPECT_FALSE(b.link.IsOpen());
        EXPECT_TRUE(b.services.PendingTimers().empty());
        EXPECT_EQ(b.services.QueuedClicks(), 0u);
    }
}

TEST(Nesting, SecondEndClickInsideTheLeaveRepeatsIt)
{
    CBench b;
    b.Start({3});
    b.EnterTestMode();
    b.Forget();
    // The user clicks END TEST MODE again while the first leave blocks.
    b.services.QueueClickAt(b.clock.Now() + 500, ctl::EndTestMode);
    b.services.Click(ctl::EndTestMode);
    EXPECT_EQ(b.link.SentBytes(), (std::vector<std::string>{"BUZ03", "END", "BUZ03", "END"}));

    // Both leaves arm TIMER_CLOSE; the first may already run inside the outer leave's
    // turn of the queue. Either way the tool ends Idle, with nothing pending but the poll.
    b.services.RunFor(100);
    EXPECT_FALSE(b.services.IsPending(TIMER_CLOSE));
    EXPECT_FALSE(b.link.IsOpen());
    EXPECT_FALSE(b.dlg.InTestMode());
    EXPECT_TRUE(b.services.IsEnabled(ctl::SetTestMode));
    EXPECT_FALSE(b.services.IsEnabled(ctl::EndTestMode));
    EXPECT_TRUE(b.GroupIs(false));
}
