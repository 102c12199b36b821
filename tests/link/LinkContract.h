#pragma once

// What the serial link promises on every system, written once: each system's test
// instantiates it over its own far end (a pseudo-terminal on Unix, a pty behind
// Wine's COM port on Windows), which plays the terminal.
//
// A far end gives: Unavailable() (why the far end cannot be had here, or empty),
// Main() and Other() (two ports that live as long as it), NewPort() (a fresh one,
// for tests that end it), Held(port) (whether the port is open exclusively, or
// nullopt where that cannot be seen), Absent() and Dangling() (openings of a port
// with nothing behind its name, and with a name that points nowhere),
// NotSerial() (openings of things that are not serial ports), kRefusesSecondOpen,
// and how its timers behave: kEarlyMs (how early a wait may end), kWithinGapMs,
// kApartMs and kHangUpAfterMs. A port gives Opening(settings), Write, Read,
// HangUp, Name, Device and LostReason.
#include "MsSince.h"
#include "NativeSerialLink.h"
#include "ReceiveAll.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// An opening that fails, and the port and device its failure must name.
struct SFailedOpening {
    std::string opening, port, device;
};

// All 256 byte values, twice, so that any translation (CR/LF, XON/XOFF, signals,
// end of file, parity marking) or echo on either side shows.
inline std::string EveryByte()
{
    std::string s;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b)
            s += static_cast<char>(b);
    return s;
}

template <typename FarEnd>
class LinkContract : public testing::Test {
protected:
    using Port = typename FarEnd::Port;

    void SetUp() override
    {
        if (const std::string why = FarEnd::Unavailable(); !why.empty())
            GTEST_SKIP() << why;
    }
    void Open(Port& port, const std::string& settings = "115200,N,8,1")
    {
        ASSERT_EQ(m_link.LinkOpen(port.Opening(settings)), 0) << m_link.LinkLastFailure().reason;
    }
    void ExpectHeld(Port& port, bool held)
    {
        if (const std::optional<bool> is = m_far.Held(port)) {
            EXPECT_EQ(*is, held);
        }
    }

    FarEnd m_far;
    CNativeSerialLink m_link;
};

TYPED_TEST_SUITE_P(LinkContract);

TYPED_TEST_P(LinkContract, BytesGoOutInOrderUnchanged)
{
    using namespace std::string_literals;
    auto& port = this->m_far.Main();
    this->Open(port);
    CNativeSerialLink& link = this->m_link;
    EXPECT_EQ(link.LinkSend(3, "SN\0"), 3);
    EXPECT_EQ(link.LinkSend(5, "MSR\0W"), 5);
    EXPECT_EQ(link.LinkSend(0, ""), 0);
    EXPECT_EQ(port.Read(8), "SN\0MSR\0W"s);

    const std::string all = EveryByte();
    ASSERT_EQ(link.LinkSend(static_cast<int>(all.size()), all.data()), static_cast<int>(all.size()));
    EXPECT_EQ(port.Read(all.size()), all);
    EXPECT_EQ(port.Read(1, 50), "");  // nothing more (no echo of what came in)
}

TYPED_TEST_P(LinkContract, BytesComeInUnchanged)
{
    auto& port = this->m_far.Main();
    this->Open(port);
    const std::string all = EveryByte();
    port.Write(all);
    EXPECT_EQ(ReceiveAll(this->m_link, all.size()), all);
    EXPECT_EQ(port.Read(1, 50), "");  // nothing echoed back to the terminal
}

TYPED_TEST_P(LinkContract, BytesWithinTheGapComeAsOneReceiveAndALaterChunkWaits)
{
    using namespace std::chrono_literals;
    auto& port = this->m_far.Main();
    this->Open(port);
    CNativeSerialLink& link = this->m_link;
    std::array<char, 64> buf{};

    // 20 ms apart, well within the gap: one reply.
    std::thread peer([&] {
        port.Write("AB");
        std::this_thread::sleep_for(20ms);
        port.Write("CD");
    });
    const int n = link.LinkReceiveTimed(64, buf.data(), TypeParam::kWithinGapMs, 2000);
    peer.join();
    EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(std::max(n, 0))), "ABCD");

    // Far beyond a 50 ms gap: two replies.
    buf.fill(0);
    peer = std::thread([&] {
        port.Write("EF");
        std::this_thread::sleep_for(std::chrono::milliseconds(TypeParam::kApartMs));
        port.Write("GH");
    });
    const int first = link.LinkReceiveTimed(64, buf.data(), 50, 2000);
    EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(std::max(first, 0))), "EF");
    const int second = link.LinkReceiveTimed(64, buf.data(), 50, 2000);
    peer.join();
    EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(std::max(second, 0))), "GH");
}

// The first byte ends the first wait at once, however long it may be.
TYPED_TEST_P(LinkContract, TheFirstByteEndsTheWait)
{
    using namespace std::chrono_literals;
    auto& port = this->m_far.Main();
    this->Open(port);
    std::thread peer([&] {
        std::this_thread::sleep_for(200ms);
        port.Write("X");
    });
    std::array<char, 64> buf{};
    const auto start = std::chrono::steady_clock::now();
    const int n = this->m_link.LinkReceiveTimed(64, buf.data(), 50, 5000);
    const double ms = MsSince(start);
    peer.join();
    EXPECT_EQ(n, 1);
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 2500);
}

TYPED_TEST_P(LinkContract, NothingArrivingReturnsZeroAfterTheFirstWaitWithTheBufferUntouched)
{
    this->Open(this->m_far.Main());
    struct Case {
        const char* what;
        int gap, first;  // first < 0: LinkReceive (its own 500 ms)
        double expectMs;
    } const cases[] = {
        {"timed, 100 ms", 50, 100, 100},
        {"timed, no wait", 50, 0, 0},
        {"LinkReceive", 0, -1, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<char, 64> buf;
        buf.fill('\x5A');
        const auto start = std::chrono::steady_clock::now();
        const int n = c.first < 0 ? this->m_link.LinkReceive(64, buf.data())
                                  : this->m_link.LinkReceiveTimed(64, buf.data(), c.gap, c.first);
        const double ms = MsSince(start);
        EXPECT_EQ(n, 0);
        EXPECT_GE(ms, c.expectMs - TypeParam::kEarlyMs);
        EXPECT_LT(ms, c.expectMs + 1000);
        for (const char b : buf)
            ASSERT_EQ(b, '\x5A');
    }
}

TYPED_TEST_P(LinkContract, ALongReplyKeepsWhatFitsAndDropsItsRestUntilTheLineIsQuiet)
{
    // The rest of an over-long reply is never the next receive's reply: it is read
    // until the line is quiet for the gap and handed over as dropped. Both ways the
    // bytes come: all there before the receive, and arriving while it waits. (What
    // comes unasked is dropped for a shorter time: see the flood tests.)
    using namespace std::chrono_literals;
    auto& port = this->m_far.Main();
    this->Open(port);
    CNativeSerialLink& link = this->m_link;
    const auto reply = [](std::size_t size) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i)
            bytes += static_cast<char>('A' + i % 26);
        return bytes;
    };
    struct Case {
        std::size_t size;
        int capacity;
        bool early;
    } const cases[] = {{65, 64, true},   {100, 64, true}, {4096, 64, true}, {100, 64, false},
                       {4096, 64, false}, {40, 32, true},  {64, 64, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes into " + std::to_string(c.capacity) +
                     (c.early ? ", waiting" : ", arriving"));
        const std::string whole = reply(c.size);
        std::vector<char> buf(static_cast<std::size_t>(c.capacity) + 8, '#');
        ASSERT_EQ(link.LinkSend(3, "VER"), 3);   // a reply: its request went out first
        std::thread peer;
        if (c.early) {
            port.Write(whole);
            std::this_thread::sleep_for(50ms);
        } else {
            peer = std::thread([&] {
                std::this_thread::sleep_for(100ms);
                for (std::size_t at = 0; at < whole.size(); at += 700) {
                    port.Write(whole.substr(at, 700));
                    std::this_thread::sleep_for(5ms);
                }
            });
        }
        const int n = link.LinkReceiveTimed(c.capacity, buf.data(), 50, 2000);
        if (peer.joinable())
            peer.join();
        ASSERT_EQ(n, std::min<int>(c.capacity, static_cast<int>(c.size)));
        EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(n)), whole.substr(0, static_cast<std::size_t>(n)));
        EXPECT_EQ(buf[static_cast<std::size_t>(c.capacity)], '#') << "written past the capacity";
        EXPECT_EQ(link.LinkTakeDropped(), whole.substr(static_cast<std::size_t>(n)));
        EXPECT_EQ(link.LinkTakeDropped(), "") << "handed over once";

        // The next request's reply comes alone.
        port.Write("SN0001");
        const int next = link.LinkReceiveTimed(c.capacity, buf.data(), 50, 2000);
        EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(std::max(next, 0))), "SN0001");
    }
}

TYPED_TEST_P(LinkContract, BytesThatFitAreKeptForTheNextReceive)
{
    // A receive never throws away what it was not asked to take: bytes that came
    // before it and fit its buffer are its own, also across a card wait's start.
    using namespace std::chrono_literals;
    auto& port = this->m_far.Main();
    this->Open(port);
    port.Write("56789");
    std::this_thread::sleep_for(100ms);
    this->m_link.LinkPrepareReceive();
    std::array<char, 8> buf;
    buf.fill('#');
    ASSERT_EQ(this->m_link.LinkReceiveTimed(8, buf.data(), 50, 1000), 5);
    EXPECT_EQ(std::string(buf.data(), buf.size()), "56789###");
    EXPECT_EQ(this->m_link.LinkTakeDropped(), "");
}

TYPED_TEST_P(LinkContract, WithoutAnOpenPortEverythingFailsAtOnce)
{
    CNativeSerialLink& link = this->m_link;
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        std::array<char, 64> buf;
        buf.fill('\x5A');
        const auto start = std::chrono::steady_clock::now();
        EXPECT_LT(link.LinkReceive(64, buf.data()), 0);
        EXPECT_LT(link.LinkReceiveTimed(64, buf.data(), 50, 1000), 0);
        EXPECT_LT(link.LinkSend(3, "VER"), 0);
        EXPECT_LT(MsSince(start), 200);
        EXPECT_EQ(buf[0], '\x5A');
    };
    link.LinkClose();  // nothing open: harmless
    check("never opened");
    this->Open(this->m_far.Main());
    link.LinkClose();
    link.LinkClose();
    check("after close");
    EXPECT_LT(link.LinkOpen(this->m_far.Absent().opening), 0);
    check("after a failed open");
}

TYPED_TEST_P(LinkContract, ClosedPortCanBeOpenedAgain)
{
    auto& port = this->m_far.Main();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        this->Open(port);
        this->ExpectHeld(port, true);
        EXPECT_EQ(this->m_link.LinkSend(3, "VER"), 3);
        EXPECT_EQ(port.Read(3), "VER");
        port.Write("X");
        EXPECT_EQ(ReceiveAll(this->m_link, 1), "X");
        this->m_link.LinkClose();
        this->ExpectHeld(port, false);
    }
}

TYPED_TEST_P(LinkContract, OpeningASecondPortReleasesTheFirstAndMovesTheTraffic)
{
    auto& first = this->m_far.Main();
    auto& second = this->m_far.Other();
    CNativeSerialLink& link = this->m_link;
    this->Open(first);
    CNativeSerialLink other;
    if (TypeParam::kRefusesSecondOpen) {
        EXPECT_LT(other.LinkOpen(first.Opening()), 0) << "a port is used by one link at a time";
        EXPECT_NE(other.LinkLastFailure().reason.find("in use"), std::string::npos)
            << other.LinkLastFailure().reason;
    }

    this->Open(second);
    this->ExpectHeld(first, false);
    this->ExpectHeld(second, true);
    EXPECT_EQ(other.LinkOpen(first.Opening()), 0) << other.LinkLastFailure().reason;
    other.LinkClose();

    // Traffic goes to the new port only.
    EXPECT_EQ(link.LinkSend(2, "LE"), 2);
    EXPECT_EQ(second.Read(2), "LE");
    EXPECT_EQ(first.Read(1, 50), "");
    // Bytes from the old port no longer reach the link.
    first.Write("OLD");
    second.Write("NEW");
    EXPECT_EQ(ReceiveAll(this->m_link, 3), "NEW");
}

TYPED_TEST_P(LinkContract, FailedOpensSayWhichPortAndWhy)
{
    auto& port = this->m_far.Main();
    struct Case {
        std::string opening;
        std::string port, device, reasonPart;
    };
    std::vector<Case> cases = {
        {"\\\\.\\,115200,N,8,1", "", "", "no port is selected"},
        {port.Opening("38400,X,8,1"), port.Name(), "", "parity"},
        {"garbage", "", "", "COMn"},
    };
    for (const SFailedOpening& o : {this->m_far.Absent(), this->m_far.Dangling()})
        cases.push_back({o.opening, o.port, o.device, "does not exist"});
    for (const SFailedOpening& o : this->m_far.NotSerial())
        cases.push_back({o.opening, o.port, o.device, "not a serial port"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opening);
        EXPECT_LT(this->m_link.LinkOpen(c.opening), 0);
        const SerialLink::Failure f = this->m_link.LinkLastFailure();
        EXPECT_EQ(f.port, c.port);
        EXPECT_EQ(f.device, c.device);
        EXPECT_NE(f.reason.find(c.reasonPart), std::string::npos) << f.reason;
    }

    // A good open clears the last failure.
    this->Open(port);
    EXPECT_EQ(this->m_link.LinkLastFailure().reason, "");
}

// The terminal going away fails the receive promptly, whether it happens before
// or during the wait, and every later receive and send fails at once too, without
// spinning, until the port is reopened.
TYPED_TEST_P(LinkContract, HangUpFailsPromptlyAndStaysFailed)
{
    CNativeSerialLink& link = this->m_link;
    for (const bool duringWait : {false, true}) {
        SCOPED_TRACE(duringWait ? "hang-up during the wait" : "hang-up before the receive");
        const auto port = this->m_far.NewPort();
        this->Open(*port);

        std::thread peer;
        if (duringWait)
            peer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(TypeParam::kHangUpAfterMs));
                port->HangUp();
            });
        else
            port->HangUp();

        std::array<char, 64> buf;
        buf.fill('\x5A');
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = TypeParam::ThreadCpuMs();
        EXPECT_LT(link.LinkReceiveTimed(64, buf.data(), 50, 3000), 0);
        EXPECT_LT(MsSince(start), 1500);
        EXPECT_LT(TypeParam::ThreadCpuMs() - cpuStart, 300) << "the wait must block, not spin";
        if (peer.joinable())
            peer.join();
        // The reason is kept for the user.
        EXPECT_EQ(link.LinkLostReason(), port->LostReason());

        for (int i = 0; i < 3; ++i) {
            const auto again = std::chrono::steady_clock::now();
            EXPECT_LT(link.LinkReceiveTimed(64, buf.data(), 50, 1000), 0);
            EXPECT_LT(link.LinkReceive(64, buf.data()), 0);
            EXPECT_LT(link.LinkSend(3, "VER"), 0);
            EXPECT_LT(MsSince(again), 200);
        }
        EXPECT_EQ(buf[0], '\x5A');
        link.LinkClose();
        EXPECT_EQ(link.LinkLostReason(), "");
    }

    // The link itself is fine: another port works.
    auto& other = this->m_far.Other();
    this->Open(other);
    EXPECT_EQ(link.LinkSend(3, "VER"), 3);
    EXPECT_EQ(other.Read(3), "VER");
}

REGISTER_TYPED_TEST_SUITE_P(LinkContract, BytesGoOutInOrderUnchanged, BytesComeInUnchanged,
                            BytesWithinTheGapComeAsOneReceiveAndALaterChunkWaits, TheFirstByteEndsTheWait,
                            NothingArrivingReturnsZeroAfterTheFirstWaitWithTheBufferUntouched,
                            ALongReplyKeepsWhatFitsAndDropsItsRestUntilTheLineIsQuiet,
                            BytesThatFitAreKeptForTheNextReceive, WithoutAnOpenPortEverythingFailsAtOnce,
                            ClosedPortCanBeOpenedAgain, OpeningASecondPortReleasesTheFirstAndMovesTheTraffic,
                            FailedOpensSayWhichPortAndWhy, HangUpFailsPromptlyAndStaysFailed);
