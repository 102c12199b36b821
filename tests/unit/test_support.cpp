// The test bench itself: the virtual window's timers and queue, and the scripted
// link's receive timing, which every other unit test relies on.
#include "Bench.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

TEST(ScriptedLink, ReceiveTimingAndScript)
{
    CVirtualClock clock;
    CScriptedLink link(clock);
    char buf[64] = {};

    EXPECT_EQ(link.LinkReceive(64, buf), -1) << "closed: fails at once";
    EXPECT_EQ(clock.Now(), 0);

    link.LinkOpen("x");
    EXPECT_EQ(link.LinkReceiveTimed(64, buf, 50, 300), 0) << "nothing scripted";
    EXPECT_EQ(clock.Now(), 300);

    link.ScriptNothing();
    link.ScriptReply("AB\0C"s);
    EXPECT_EQ(link.LinkReceive(64, buf), 0);
    EXPECT_EQ(clock.Now(), 800);
    EXPECT_EQ(link.LinkReceive(64, buf), 4);
    EXPECT_EQ(std::string(buf, 4), "AB\0C"s);
    EXPECT_EQ(clock.Now(), 850) << "data: one gap after the last byte";

    // Arrives later than this wait: nothing, and it stays; then it is waited for.
    link.ScriptReplyAt(2000, "late");
    EXPECT_EQ(link.LinkReceiveTimed(64, buf, 50, 1000), 0);
    EXPECT_EQ(clock.Now(), 1850);
    EXPECT_EQ(link.LinkReceiveTimed(64, buf, 50, 1000), 4);
    EXPECT_EQ(clock.Now(), 2050);

    // Longer than the capacity: the rest is served next.
    link.ScriptReply("0123456789");
    char small[4] = {};
    EXPECT_EQ(link.LinkReceiveTimed(4, small, 50, 50), 4);
    EXPECT_EQ(std::string(small, 4), "0123");
    EXPECT_EQ(link.LinkReceiveTimed(64, buf, 50, 50), 6);
    EXPECT_EQ(link.ScriptLeft(), 0u);
}

TEST(ScriptedLink, OpenFailuresAndPorts)
{
    CScriptedLink link;
    link.SucceedNextOpen();
    link.FailNextOpen({"COM3", "/dev/fake3", "busy"});
    EXPECT_EQ(link.LinkOpen("a"), 0);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_LT(link.LinkOpen("b"), 0);
    EXPECT_FALSE(link.IsOpen()) << "a failed open still closes the open port";
    EXPECT_EQ(link.LinkLastFailure().reason, "busy");
    EXPECT_EQ(link.LinkOpen("c"), 0);
    EXPECT_EQ(link.OpeningStrings(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(link.PortDevice("COM12"), "/dev/fake12");
}

TEST(VirtualDialog, TimersRestartFireInOrderAndStayPeriodicUntilKilled)
{
    CVirtualClock clock;
    CVirtualDialog services(clock);
    services.SetTimer(1, 100);
    services.SetTimer(2, 50);
    services.SetTimer(3, 50);
    services.Sleep(30);
    services.SetTimer(1, 100);   // restarts: due 130
    EXPECT_EQ(services.DueTime(1), 130);
    services.RunUntil(130);
    ASSERT_EQ(services.FiredTimers().size(), 5u);
    const int ids[] = {2, 3, 2, 3, 1};   // no dialog attached: nothing kills them
    const long long at[] = {50, 50, 100, 100, 130};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(services.FiredTimers()[static_cast<std::size_t>(i)].id, ids[i]);
        EXPECT_EQ(services.FiredTimers()[static_cast<std::size_t>(i)].at, at[i]);
    }
    EXPECT_EQ(clock.Now(), 130);
}

// A message box's own loop fires due timers while clicks wait; closing the window
// runs OnClose once and nothing reaches the dialog afterwards.
TEST(VirtualDialog, MessageBoxLoopAndClosing)
{
    CBench b;
    b.Start({3});
    b.services.SetTimer(TIMER_CLOSE, 100);
    b.services.QueueClickAt(0, ctl::RescanPorts);
    b.services.MessageBoxOpenFor(250);
    b.services.MessageBox("first", DialogServices::Icon::Warning);
    EXPECT_EQ(b.clock.Now(), 250);
    ASSERT_EQ(b.services.FiredTimers().size(), 1u);
    EXPECT_EQ(b.services.FiredTimers()[0].at, 100);
    EXPECT_EQ(b.services.QueuedClicks(), 1u) << "the window takes no click while the box is open";
    EXPECT_EQ(b.services.Messages()[0].underneath, 0);

    b.EnterTestMode();
    b.Forget();
    b.services.QueueCloseAt(b.clock.Now() + 10);
    b.services.QueueClickAt(b.clock.Now() + 20, ctl::Buz1);
    b.services.RunFor(1000);
    EXPECT_TRUE(b.services.IsClosed());
    EXPECT_EQ(b.link.SentBytes(), std::vector<std::string>{"END"});
    EXPECT_FALSE(b.services.Click(ctl::Buz1));
    b.services.SetTimer(TIMER_POLL, 10);
    EXPECT_TRUE(b.services.PendingTimers().empty());
    EXPECT_EQ(b.link.SentBytes(), std::vector<std::string>{"END"});
}
