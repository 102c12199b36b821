// The port box (start-up and "*") and closing the window.
#include "Bench.h"

#include <gtest/gtest.h>

// Drives the dialog on a test bench with a scripted list of ports, then checks the port box, the
// warnings and the link. The first tests cover filling the box at start-up and on a rescan,
// including which item ends up selected and what happens when no port is found. The last one
// closes the window at each stage of the test-mode cycle and checks what is sent, opened and
// closed. Timers run on the bench's clock, so a stage is reached by running to the due time of its
// timer.
TEST(PortList, ItemsInScanOrderFirstSelected)
{
    CBench b;
    b.Start({1, 3, 4, 255});
    EXPECT_EQ(b.link.ScanCalls(), 1);
    EXPECT_EQ(b.services.PortItems(), (std::vector<std::string>{"COM1", "COM3", "COM4", "COM255"}));
    EXPECT_EQ(b.services.PortSelection(), 0);
    ASSERT_FALSE(b.services.Refreshes().empty()) << "the display is refreshed after filling the box";
    EXPECT_EQ(b.services.Shown().port, "COM1");
    EXPECT_TRUE(b.services.Messages().empty());
}

TEST(PortList, RescanKeepsThePortInUseSelected)
{
    // For {2, 10, 11} the bound text "COM1" does not begin COM2 but does begin COM10, so COM10
    // wins. For {2, 5} nothing matches and the first item is taken.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> rescan;
        int userPick;   // item picked in the box after entering; -1: none
        const char* selected;
    } cases[] = {
        // The refresh selects the first item that begins with the bound text "COM1".
        {"prefix match", {2, 10, 11}, -1, "COM10"},
        {"still listed", {2, 1, 5}, -1, "COM1"},
        {"a pick in the box is replaced", {1, 2}, 1, "COM1"},
        {"gone: first item", {2, 5}, -1, "COM2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBench b;
        b.Start({1, 2});
        b.EnterTestMode();   // m_strPort is "COM1"
        ASSERT_EQ(b.dlg.m_strPort, "COM1");
        // Picking item 1 puts COM2 in the box, but the rescan goes by the bound text, which is
        // still "COM1", so the pick is lost.
        if (c.userPick >= 0)
            b.services.SelectPort(c.userPick);
        // The new list has to be in place before the click, since the click performs the scan.
        b.link.SetPorts(c.rescan);
        ASSERT_TRUE(b.services.Click(ctl::RescanPorts));
        EXPECT_EQ(b.services.PortBoxText(), c.selected);
        // One scan at start-up and one for the click.
        EXPECT_EQ(b.link.ScanCalls(), 2);
        EXPECT_TRUE(b.dlg.InTestMode()) << "a rescan does not touch the link";
        EXPECT_TRUE(b.link.IsOpen());
    }
}

TEST(PortList, NoPortFoundWarnsOnceAndKeepsTheItems)
{
    {
        SCOPED_TRACE("at start-up");
        CBench b;
        b.Start({});
        // The size is asserted first because the next lines index the first message.
        ASSERT_EQ(b.services.Messages().size(), 1u);
        EXPECT_EQ(b.services.Messages()[0].text, "do not exist serial port");
        EXPECT_EQ(b.services.Messages()[0].icon, DialogServices::Icon::Warning);
        EXPECT_TRUE(b.services.PortItems().empty());
        EXPECT_EQ(b.services.PortBoxText(), "");
    }
    {
        SCOPED_TRACE("on rescan");
        CBench b;
        b.Start({4, 7});
        // COM7 is not the default item, so the final check can tell a kept selection from one
        // reset to COM4.
        b.services.SelectPort(1);
        b.link.SetPorts({});
        b.services.Click(ctl::RescanPorts);
        ASSERT_EQ(b.services.Messages().size(), 1u);
        EXPECT_EQ(b.services.Messages()[0].text, "do not exist serial port");
        EXPECT_EQ(b.services.PortItems(), (std::vector<std::string>{"COM4", "COM7"}));
        EXPECT_EQ(b.services.PortBoxText(), "COM7") << "nothing else changes";
    }
}

// Closing the window must not leave the terminal in test mode, nor half-way into it:
// while entering, the link is closed until the reopen, so it is opened at 115200 for "END".
TEST(CloseWindow, LeavesTestModeWhenTheTerminalHasTheEntryCode)
{
    // The order matters: the stages are compared with >=, so each one also runs the steps of the
    // stages before it.
    enum Stage { Idle, Entering, InTestMode, Leaving, IdleAgain };
    struct Case {
        const char* name;
        Stage stage;
        bool sendsEnd;
    } cases[] = {
        {"idle", Idle, false},
        {"entering (link closed until the reopen)", Entering, true},
        {"in test mode", InTestMode, true},
        {"leaving", Leaving, true},
        {"idle again", IdleAgain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBench b;
        b.Start({3});
        if (c.stage >= Entering)
            b.services.Click(ctl::SetTestMode);
        if (c.stage >= InTestMode)
            b.services.RunUntil(b.services.DueTime(TIMER_REOPEN));
        if (c.stage >= Leaving) {
            // Lets the entry finish before END TEST MODE is clicked.
            b.Settle();
            b.services.Click(ctl::EndTestMode);
        }
        if (c.stage >= IdleAgain)
            b.services.RunUntil(b.services.DueTime(TIMER_CLOSE));
        // Drops what entering and leaving have already sent. In the Leaving stage "END" has gone
        // out once, and the "END" expected below is the one sent by the close itself.
        b.Forget();
        // Taken after Forget, so the count below measures only openings made by OnClose.
        const std::size_t opens = b.link.OpeningStrings().size();

        b.dlg.OnClose();
        EXPECT_EQ(b.link.SentBytes(), c.sendsEnd ? std::vector<std::string>{"END"} : std::vector<std::string>{});
        const std::vector<std::string> openings = b.link.OpeningStrings();
        if (c.stage == Entering) {
            ASSERT_EQ(openings.size(), opens + 1);
            EXPECT_NE(openings.back().find("115200"), std::string::npos) << openings.back();
        } else {
            EXPECT_EQ(openings.size(), opens) << "the link is not opened again";
        }
        // Where "END" is sent, the link is open and must be closed exactly once. In the idle
        // stages it is closed already, so no second close is expected.
        EXPECT_EQ(b.link.Closes().size(), c.sendsEnd ? 1u : 0u);
        EXPECT_FALSE(b.link.IsOpen());
        // This matters for Entering and Leaving, where TIMER_REOPEN or TIMER_CLOSE is still
        // waiting when the window closes.
        EXPECT_TRUE(b.services.PendingTimers().empty()) << "no handler runs after the window is gone";
    }
}
