// Entering and leaving test mode: states, traffic and timings on the virtual clock.
#include "Bench.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// A snapshot of what the window, the dialog and the link report at one moment, so that a stage can
// be checked as a whole.
struct CState {
    // Two flags describe the group because it can be mixed: with sixteen controls on and one off,
    // both are false, and ExpectState fails whichever state it wanted.
    bool setEnabled, endEnabled, groupEnabled, groupDisabled;
    int testMode;
    bool linkOpen;
    std::set<int> timers;
};

// Reads the bench without running anything, so taking a snapshot neither moves the clock nor fires
// a timer.
CState StateOf(const CBench& b)
{
    std::set<int> timers;
    for (const auto& [id, due] : b.services.PendingTimers())
        timers.insert(id);
    return {b.services.IsEnabled(ctl::SetTestMode), b.services.IsEnabled(ctl::EndTestMode), b.GroupIs(true),
            b.GroupIs(false), b.dlg.InTestMode() ? 1 : 0, b.link.IsOpen(), timers};
}

// Checks one stage completely. The timer set is compared for equality, so a timer left running
// fails just as a missing one does, and the link's own state must agree with what the dialog
// believes.
void ExpectState(const CBench& b, const char* stage, bool set, bool end, bool group, int mode, bool open,
                 std::set<int> timers)
{
    SCOPED_TRACE(stage);
    const CState s = StateOf(b);
    EXPECT_EQ(s.setEnabled, set);
    EXPECT_EQ(s.endEnabled, end);
    EXPECT_TRUE(group ? s.groupEnabled : s.groupDisabled);
    EXPECT_EQ(s.testMode, mode);
    EXPECT_EQ(s.linkOpen, open);
    EXPECT_EQ(b.dlg.LinkIsOpen(), open);
    EXPECT_EQ(s.timers, timers);
    // The boxes and "*" are never switched.
    for (int id : {ctl::PortBox, ctl::BaudBox, ctl::RescanPorts})
        EXPECT_TRUE(b.services.IsEnabled(id)) << id;
}

}  // namespace

// Stops at the moments where control returns to the window. The two transitions are states of
// their own: while entering, SET TEST MODE stays enabled and the link is closed between its two
// opens; while leaving, everything is disabled but test mode and the link last until TIMER_CLOSE.
TEST(Lifecycle, StatesThroughEnterAndLeave)
{
    CBench b;
    b.Start({3});
    ExpectState(b, "idle", true, false, false, 0, false, {});

    b.services.Click(ctl::SetTestMode);
    ExpectState(b, "entering", true, true, true, 0, false, {TIMER_REOPEN, TIMER_POLL});
    EXPECT_EQ(b.services.Focus(), ctl::LoopTest);
    EXPECT_TRUE(b.dlg.Polling());

    b.services.RunUntil(b.services.DueTime(TIMER_REOPEN));
    ExpectState(b, "in test mode", false, true, true, 1, true, {TIMER_POLL});

    // The reopen's 1000 ms read runs past the poll's due time, so a poll is waiting here. Running
    // it first keeps it out of the leave sequence.
    b.Settle();
    b.services.Click(ctl::EndTestMode);
    ExpectState(b, "leaving", false, false, false, 1, true, {TIMER_CLOSE, TIMER_POLL});
    EXPECT_FALSE(b.dlg.Polling());

    b.services.RunUntil(b.services.DueTime(TIMER_CLOSE));
    ExpectState(b, "idle again", true, false, false, 0, false, {TIMER_POLL});   // the poll runs on
}

TEST(Lifecycle, TrafficAndTimingsOfAWholeCycle)
{
    CBench b;
    b.Start({3});
    // A speed other than 115200 makes the two opens distinguishable: the chosen speed carries the
    // entry code, and test mode itself runs at 115200.
    b.services.SelectBaud("57600");
    b.services.Click(ctl::SetTestMode);   // at 0, no terminal reply
    b.services.RunUntil(b.services.DueTime(TIMER_REOPEN));
    b.Settle();
    // The leave times below are measured from here, because the reopen read and the settled poll
    // have already moved the clock on.
    const long long end = b.clock.Now();
    b.services.Click(ctl::EndTestMode);
    b.services.RunUntil(b.services.DueTime(TIMER_CLOSE));

    EXPECT_EQ(b.link.OpeningStrings(), (std::vector<std::string>{"\\\\.\\COM3,57600,N,8,1", "\\\\.\\COM3,115200,N,8,1"}));
    EXPECT_EQ(b.link.SentBytes(), (std::vector<std::string>{"@@@5193@@@", "BUZ03", "END"}));
    for (const auto& s : b.link.Sends())
        EXPECT_TRUE(s.open) << s.bytes;

    // Entry: code at once, ten 300 ms tries for the reply, one second, then closed;
    // reopen 10 ms later and one 1000 ms read.
    const auto& rx = b.link.Receives();
    // Ten entry tries and the reopen read must exist before they are indexed; the reads after them
    // belong to the poll.
    ASSERT_GE(rx.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_TRUE(rx[i].timed);
        EXPECT_EQ(rx[i].capacity, 32);
        EXPECT_EQ(rx[i].gap, 50);
        EXPECT_EQ(rx[i].first, 300);
        // The tries follow each other without a gap, at 0, 300 and so on to 2700. The last ends at
        // 3000, and the one second pause gives the close at 4000.
        EXPECT_EQ(rx[i].at, static_cast<long long>(i) * 300);
    }
    EXPECT_EQ(b.link.Closes().at(0), 4000);
    EXPECT_EQ(b.link.Opens().at(1).at, 4010);
    EXPECT_TRUE(rx[10].timed);
    EXPECT_EQ(rx[10].capacity, 64);
    EXPECT_EQ(rx[10].first, 1000);
    EXPECT_EQ(rx[10].at, 4010);

    // Leave: BUZ03, a second, END, a second, then closed 10 ms later.
    EXPECT_EQ(b.link.Sends()[1].at, end);
    EXPECT_EQ(b.link.Sends()[2].at, end + 1000);
    ASSERT_EQ(b.link.Closes().size(), 2u);
    // A lower bound, since the poll falls due during the two seconds of leaving and runs before
    // TIMER_CLOSE. Its own 50 ms wait can push the close past end + 2010.
    EXPECT_GE(b.link.Closes()[1], end + 2010);
}

TEST(Lifecycle, OpeningStringsAndEntryCode)
{
    struct Case {
        // With several ports found the first is used: {1, 255} opens COM1.
        std::vector<std::uint8_t> ports;
        const char* baud;
        const char* code;
        const char* first;
        const char* second;
    } cases[] = {
        {{12}, "19200", "@@@5193@@@", "\\\\.\\COM12,19200,N,8,1", "\\\\.\\COM12,115200,N,8,1"},
        {{1, 255}, "115200", "@@@5193@@@", "\\\\.\\COM1,115200,N,8,1", "\\\\.\\COM1,115200,N,8,1"},
        {{7}, "38400", "SITE-CODE 42", "\\\\.\\COM7,38400,N,8,1", "\\\\.\\COM7,115200,N,8,1"},
        // No port found: an empty port name, and entering goes on.
        {{}, "57600", "@@@5193@@@", "\\\\.\\,57600,N,8,1", "\\\\.\\,115200,N,8,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        CBench b(c.code);
        b.Start(c.ports);
        b.services.SelectBaud(c.baud);
        b.EnterTestMode();
        EXPECT_EQ(b.link.OpeningStrings(), (std::vector<std::string>{c.first, c.second}));
        ASSERT_EQ(b.link.Sends().size(), 1u);
        EXPECT_EQ(b.link.Sends()[0].bytes, c.code) << "the entry code passed in, whole";
        // The reopen at 115200 must not overwrite the user's choice, which the next entry needs.
        EXPECT_EQ(b.dlg.m_strBaud, c.baud);
        EXPECT_TRUE(b.dlg.InTestMode());
    }
}

TEST(Lifecycle, EntryReplyGoesToTheSoftwareVersionLabel)
{
    struct Case {
        const char* name;
        // Nine silent tries put the reply on the tenth and last read, the edge of the entry loop.
        int silentTries;        // tries that get nothing before the reply
        std::string reply;      // empty: no reply at all
        std::string shown;
        std::size_t entryReads;
    } cases[] = {
        {"no reply: label unchanged", 0, "", "OLD", 10},
        {"first try", 0, "DORVA4 SW 1.02", "DORVA4 SW 1.02", 1},
        {"tenth try", 9, "V2", "V2", 10},
        {"bytes up to the zero", 0, "A\x01\xff\r\0B"s, "A\x01\xff\r"s, 1},
        {"at most 32", 0, std::string(40, 'x'), std::string(32, 'x'), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBench b;
        b.Start({3});
        // A text already in the label tells "left unchanged" from "cleared", which an empty label
        // could not.
        b.dlg.m_strSwVersion = "OLD";
        b.services.RefreshDisplay();
        b.link.ScriptNothing(c.silentTries);
        if (!c.reply.empty())
            b.link.ScriptReply(c.reply);
        b.services.Click(ctl::SetTestMode);
        EXPECT_EQ(b.services.Shown().swVersion, c.shown);
        EXPECT_EQ(b.dlg.m_strSwVersion, c.shown);
        // Entry reads are recognised by their 32-byte buffer; the reopen and the poll read into 64
        // bytes.
        std::size_t entryReads = 0;
        for (const auto& r : b.link.Receives())
            entryReads += r.capacity == 32 ? 1 : 0;
        EXPECT_EQ(entryReads, c.entryReads);
        // The 40-byte reply leaves 8 bytes unread. They are removed so that the reopen and later
        // reads find a silent line.
        b.link.ClearScript();
        b.services.RunUntil(b.services.DueTime(TIMER_REOPEN));
        EXPECT_TRUE(b.dlg.InTestMode()) << "entry goes on with or without a reply";
        EXPECT_EQ(b.services.Shown().swVersion, c.shown);
    }
}

TEST(Lifecycle, SecondSetClickBeforeReopenRepeatsTheEntryAndRearms)
{
    CBench b;
    b.Start({3});
    b.services.Click(ctl::SetTestMode);            // 0 .. 4000
    EXPECT_EQ(b.services.DueTime(TIMER_POLL), 4500);
    ASSERT_TRUE(b.services.Click(ctl::SetTestMode));   // still enabled: 4000 .. 8000
    EXPECT_EQ(b.link.SentBytes(), (std::vector<std::string>{"@@@5193@@@", "@@@5193@@@"}));
    // Two entries, each with its own open and close; the first entry's reopen, due at 4010, has
    // not run.
    EXPECT_EQ(b.link.Opens().size(), 2u);
    EXPECT_EQ(b.link.Closes().size(), 2u);
    EXPECT_EQ(b.services.DueTime(TIMER_REOPEN), 8010);
    EXPECT_EQ(b.services.DueTime(TIMER_POLL), 8500) << "one poll, due 500 ms after the latest arming";

    // The reopen at 8010 reads until 9010, so the poll due at 8500 runs late but still within this
    // call. Its next turn lies beyond 8600, which is why exactly one is expected.
    b.services.RunUntil(8600);
    int reopens = 0, polls = 0;
    for (const auto& f : b.services.FiredTimers()) {
        reopens += f.id == TIMER_REOPEN;
        polls += f.id == TIMER_POLL;
    }
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(b.link.Opens().size(), 3u);
    EXPECT_TRUE(b.dlg.InTestMode());
    EXPECT_EQ(polls, 1) << "the first arming (due 4500) must not fire";
}

// Every field gets a text first, so an empty label afterwards proves that leaving cleared it. The
// received data belongs to the poll, which has its own clear step.
TEST(Lifecycle, LeavingClearsTheLabelsButNotTheReceivedData)
{
    CBench b;
    b.Start({3});
    b.EnterTestMode();
    b.dlg.m_strVersion = "V";
    b.dlg.m_strSerial = "S / 2";
    b.dlg.m_strIcResult = "GOOD";
    b.dlg.m_strMsResult = "FAIL";
    b.dlg.m_strSwVersion = "SW";
    b.dlg.m_strReceived = "unsolicited";
    b.services.RefreshDisplay();

    b.services.Click(ctl::EndTestMode);
    const auto& shown = b.services.Shown();
    EXPECT_EQ(shown.version, "");
    EXPECT_EQ(shown.serial, "");
    EXPECT_EQ(shown.icResult, "");
    EXPECT_EQ(shown.msResult, "");
    EXPECT_EQ(shown.swVersion, "");
    EXPECT_EQ(shown.received, "unsolicited");
    EXPECT_EQ(shown.port, "COM3");
}

TEST(Lifecycle, ClicksInTheWrongStateDoNothing)
{
    CBench b;
    b.Start({3});
    // Both buttons are disabled then, so only a direct call can reach the handlers.
    b.dlg.OnEndTestMode();
    EXPECT_TRUE(b.link.Sends().empty());
    EXPECT_TRUE(b.services.PendingTimers().empty());

    // The records are dropped after entering, so the empty lists below speak for the direct call
    // alone.
    b.EnterTestMode();
    b.Forget();
    EXPECT_FALSE(b.services.Click(ctl::SetTestMode)) << "disabled in test mode";
    b.dlg.OnSetTestMode();
    EXPECT_TRUE(b.link.Opens().empty());
    EXPECT_TRUE(b.link.Sends().empty());
    EXPECT_TRUE(b.dlg.InTestMode());
    EXPECT_TRUE(b.link.IsOpen());
}

TEST(Lifecycle, ReopenResultIsDrainedAndDropped)
{
    CBench b;
    b.Start({3});
    b.services.Click(ctl::SetTestMode);
    // Scripted after the click has returned, when the ten entry tries are over, so the reopen's
    // read is the one that meets it. Left unread, it would reach the poll and be shown as received
    // data.
    b.link.ScriptReply("READY");
    b.services.RunUntil(b.services.DueTime(TIMER_REOPEN));
    EXPECT_EQ(b.link.ScriptLeft(), 0u);
    EXPECT_EQ(b.services.Shown().swVersion, "");
    EXPECT_EQ(b.services.Shown().received, "");
    EXPECT_EQ(b.dlg.m_strReceived, "");
}

// A port that cannot be opened is reported, not entered.
TEST(Lifecycle, OpenFailureReportsAndStaysIdle)
{
    const SerialLink::Failure failure{"COM3", "/dev/fake3", "Permission denied: add yourself to the dialout group."};
    for (bool atReopen : {false, true}) {
        SCOPED_TRACE(atReopen ? "reopen at 115200" : "first open");
        CBench b;
        b.Start({3});
        // Open results are used in order: with one success queued first, the failure falls on the
        // reopen.
        if (atReopen)
            b.link.SucceedNextOpen();
        b.link.FailNextOpen(failure);
        b.services.Click(ctl::SetTestMode);
        // Twenty milliseconds cover the reopen, due 10 ms after the click returns. When the first
        // open failed, nothing is pending.
        b.services.RunUntil(b.clock.Now() + 20);

        EXPECT_EQ(b.link.Opens().size(), atReopen ? 2u : 1u);
        EXPECT_EQ(b.link.SentBytes(), atReopen ? std::vector<std::string>{"@@@5193@@@"} : std::vector<std::string>{})
            << "nothing is sent on a port that did not open";
        // An empty timer set means that the poll armed during entering is stopped too when the
        // reopen fails.
        ExpectState(b, "after the failure", true, false, false, 0, false, {});
        EXPECT_FALSE(b.dlg.Polling());
        ASSERT_EQ(b.services.Messages().size(), 1u);
        const auto& m = b.services.Messages()[0];
        EXPECT_EQ(m.icon, DialogServices::Icon::Error);
        for (const std::string& part : {failure.port, failure.device, failure.reason})
            EXPECT_NE(m.text.find(part), std::string::npos) << m.text;

        // Nothing runs on afterwards, and a later attempt enters normally.
        const std::size_t reads = b.link.Receives().size();
        b.services.RunFor(5000);
        EXPECT_EQ(b.link.Receives().size(), reads);
        b.Forget();
        b.EnterTestMode();
        EXPECT_TRUE(b.dlg.InTestMode());
        EXPECT_EQ(b.link.SentBytes(), std::vector<std::string>{"@@@5193@@@"});
        // Forget drops the link's records but not the window's messages, so this is still the one
        // box from the failure.
        EXPECT_EQ(b.services.Messages().size(), 1u);
    }
}

// A port that vanished during entering, met again while a message box is open:
// the box's own loop runs the pending reopen, which must not stack a second box.
TEST(Lifecycle, VanishedPortDuringEnteringShowsOneBox)
{
    const SerialLink::Failure gone{"COM3", "/dev/fake3", "The device is gone."};
    struct Case {
        const char* what;
        int click;   // queued while the first entry blocks
        std::vector<std::uint8_t> portsAfter;
        const char* message;
    } const cases[] = {
        {"second SET TEST MODE", ctl::SetTestMode, {3}, "Cannot open the serial port COM3"},
        {"rescan finding no port", ctl::RescanPorts, {}, "do not exist serial port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBench b;
        b.Start({3});
        b.services.MessageBoxOpenFor(5000);   // the user takes a while to read it
        // The first entry opens normally; enough failures follow that a reopen running under the
        // box would fail as well and ask for a second one.
        b.link.SucceedNextOpen();
        for (int i = 0; i < 3; ++i)
            b.link.FailNextOpen(gone);
        // The click waits until the entry stops blocking at 4000 and is handled before the reopen
        // at 4010. Its box stays open for 5000 ms, so the reopen falls due underneath it.
        b.services.QueueClickAt(500, c.click);
        b.services.Click(ctl::SetTestMode);   // 0 .. 4000; the reopen is due at 4010
        // Changed before the queued click is delivered, so that the rescan already finds the new
        // list.
        b.link.SetPorts(c.portsAfter);
        b.services.RunFor(10000);

        ASSERT_EQ(b.services.Messages().size(), 1u);
        // Finding the text at position 0 makes this a prefix test; the details after it are left
        // open.
        EXPECT_EQ(b.services.Messages()[0].text.rfind(c.message, 0), 0u) << b.services.Messages()[0].text;
        EXPECT_EQ(b.services.Messages()[0].underneath, 0);
        ExpectState(b, "back in idle", true, false, false, 0, false, {});
        EXPECT_FALSE(b.dlg.Polling());
        // One entry code: the second attempt failed at its open and sent nothing.
        EXPECT_EQ(b.link.SentBytes(), std::vector<std::string>{"@@@5193@@@"});
    }
}
