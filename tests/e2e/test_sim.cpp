// The simulated terminal on its own, driven over its pseudo-terminal with plain
// POSIX calls: what it answers, when it stays silent, what its transcript says.
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::string_literals;
using namespace std::chrono_literals;

namespace {
constexpr const char* kFactoryEntry = "@@@5193@@@";

// The tool's end of the line, opened as a serial port program would.
class CPeer {
public:
    CPeer(const std::string& path, speed_t speed)
    {
        m_nFd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        ::tcgetattr(m_nFd, &t);
        cfmakeraw(&t);
        ::tcsetattr(m_nFd, TCSANOW, &t);
        SetSpeed(speed);
    }
    ~CPeer()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }
    bool IsOpen() const { return m_nFd >= 0; }
    void Close()
    {
        ::close(m_nFd);
        m_nFd = -1;
    }

    // At once, as a program does that puts back other settings (TCSANOW, no drain).
    void SetSpeed(speed_t speed)
    {
        termios t{};
        ::tcgetattr(m_nFd, &t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        ::tcsetattr(m_nFd, TCSANOW, &t);
    }

    void Send(const std::string& bytes) { ASSERT_EQ(::write(m_nFd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // Everything that arrives within `quietMs` of the last byte (or of the start).
    std::string Receive(int quietMs = 300)
    {
        std::string bytes;
        pollfd p{m_nFd, POLLIN, 0};
        while (::poll(&p, 1, quietMs) > 0) {
            char buffer[256];
            const ssize_t n = ::read(m_nFd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }
    std::string Exchange(const std::string& request, int quietMs = 300)
    {
        Send(request);
        return Receive(quietMs);
    }

private:
    int m_nFd = -1;
};

class SimTerminal : public ::testing::Test {
protected:
    void Start(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {})
    {
        if (!env.contains("DORVA4_ENTRY_CODE"))
            env["DORVA4_ENTRY_CODE"] = "";   // the factory code, whatever the caller's environment says
        ASSERT_FALSE(m_sim.Start(args, env).empty());
    }
    CSimProcess m_sim;
};
}  // namespace

TEST(SimTranscript, ParsesBytesAndNotes)
{
    const auto bytes = ParseSimLine("   1234 ms  115200 recv SN      53 4e 00 |SN.| ignored: not in test mode");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->ms, 1234);
    EXPECT_EQ(bytes->baud, 115200);
    EXPECT_TRUE(bytes->Is("recv", "SN"));
    EXPECT_EQ(bytes->bytes, "SN\0"s);
    EXPECT_TRUE(bytes->Ignored());
    const auto note = ParseSimLine("     10 ms       - note port    closed by the tool");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->Is("note", "port"));
    EXPECT_EQ(note->rest, "closed by the tool");
    EXPECT_FALSE(ParseSimLine("/dev/pts/3"));
}

// One session from entry to leaving, request by request, as the terminal would see it.
TEST_F(SimTerminal, AnswersOnlyInTestModeAt115200)
{
    Start({"--version", "V-TEXT", "--sw-version", "SW-TEXT", "--serial", "1234567890ABCDEF", "--revision",
           "REV9", "--banner", "HELLO"});
    struct Step {
        speed_t speed;
        std::string request;
        std::string reply;
    };
    const std::string serialReply = "1234567890ABCDEFREV9"s + std::string(12, '\0');
    const std::vector<Step> first = {
        {B19200, "VER", ""},          // not in test mode yet
        {B19200, kFactoryEntry, "HELLO"},
        {B19200, "VER", ""},          // test mode, but not at 115200
    };
    const std::vector<Step> second = {
        {B115200, "VER", "V-TEXT"},   {B115200, "SWV", "SW-TEXT"},  {B115200, "SN\0"s, serialReply},
        {B115200, "SWVER", "SW-TEXT"}, // "SWV" answered, "ER" unknown
        {B115200, "BUZ01", ""},       {B115200, "BUZ04", ""},        {B115200, "LED00", ""},
        {B115200, "LED04", ""},       {B115200, "LED0*", ""},        {B115200, "\x04", ""},
        {B115200, "END", ""},         {B115200, "VER", ""},          // left test mode
        {B115200, kFactoryEntry, "HELLO"}, // the entry code works at any speed
    };
    for (const auto* steps : {&first, &second}) {
        CPeer peer(m_sim.LinkPath(), steps->front().speed);
        ASSERT_TRUE(peer.IsOpen());
        for (const Step& s : *steps)
            EXPECT_EQ(peer.Exchange(s.request), s.reply) << "request " << s.request;
    }

    const std::vector<SimLine> lines = m_sim.Lines();
    std::vector<std::string> received;
    for (const SimLine& l : lines)
        if (l.direction == "recv")
            received.push_back(std::to_string(l.baud) + " " + l.name + (l.Ignored() ? " ignored" : ""));
    const std::vector<std::string> expected = {
        "19200 VER ignored", "19200 ENTRY", "19200 VER ignored", "115200 VER", "115200 SWV", "115200 SN",
        "115200 SWV",        "115200 ?",    "115200 BUZ01",      "115200 BUZ04", "115200 LED00", "115200 LED04",
        "115200 LED0*",      "115200 CANCEL", "115200 END",       "115200 VER ignored", "115200 ENTRY"};
    EXPECT_EQ(received, expected) << m_sim.TranscriptText();
}

TEST_F(SimTerminal, SplitsChunksIntoRequestsAndReportsUnknownBytes)
{
    Start();
    CPeer peer(m_sim.LinkPath(), B115200);
    ASSERT_EQ(peer.Exchange(kFactoryEntry), "DORVA4 TEST MODE");

    EXPECT_EQ(peer.Exchange("VERSWV"), "DORVA4 V1.02 SIMSW 2.15");   // two requests in one chunk
    EXPECT_EQ(peer.Exchange("xVER"), "DORVA4 V1.02 SIM");            // junk before a request
    EXPECT_EQ(peer.Exchange("MSR"), "");                              // the card request is five bytes
    EXPECT_EQ(peer.Exchange("SN"), "");                               // and the serial request three
    // A request cut in two by the line still counts as one.
    peer.Send("SW");
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(peer.Exchange("V"), "SW 2.15");

    std::vector<std::string> unknown;
    for (const SimLine& l : m_sim.Lines())
        if (l.Is("recv", "?"))
            unknown.push_back(l.bytes);
    EXPECT_EQ(unknown, (std::vector<std::string>{"x", "MSR", "SN"})) << m_sim.TranscriptText();
}

TEST_F(SimTerminal, CardVerdictsFollowTheDelayAndTheNextCardSetting)
{
    Start({"--card-delay", "200", "--fail-text", "NG 7"});
    CPeer peer(m_sim.LinkPath(), B115200);
    ASSERT_EQ(peer.Exchange(kFactoryEntry), "DORVA4 TEST MODE");

    // The verdict comes after the delay, not at once.
    peer.Send("IFM");
    EXPECT_EQ(peer.Receive(100), "");
    EXPECT_EQ(peer.Receive(400), "GOOD");

    struct Case {
        const char* command;   // stdin line before the card request, or nullptr
        std::string request;
        std::string verdict;
    } cases[] = {
        {"fail", "MSR\0W"s, "NG 7"},
        {nullptr, "IFM", "GOOD"},   // a stdin verdict holds for one card only
        {"none", "IFM", ""},
        {"fail", "IFM", "NG 7"},
    };
    for (const Case& c : cases) {
        if (c.command != nullptr) {
            m_sim.Command(c.command);
            ASSERT_TRUE(m_sim.WaitFor([](const SimLine& l) { return l.Is("note", "next-card"); }, 3000,
                                      m_sim.Lines().size() - 1));
        }
        EXPECT_EQ(peer.Exchange(c.request, 600), c.verdict) << (c.command ? c.command : "default");
    }

    // Wait Cancel and leaving test mode both drop a pending verdict.
    for (const std::string& stop : {"\x04"s, "END"s}) {
        peer.Send("IFM");
        peer.Send(stop);
        EXPECT_EQ(peer.Receive(600), "") << "after " << stop;
        peer.Exchange(kFactoryEntry);
    }
}

TEST_F(SimTerminal, KeepsServingAfterTheToolClosesThePortAndDropsWhatItSendsMeanwhile)
{
    Start({"--card-delay", "300"});
    {
        CPeer peer(m_sim.LinkPath(), B38400);
        ASSERT_EQ(peer.Exchange(kFactoryEntry), "DORVA4 TEST MODE");
        peer.Send("VER");   // and close at once
    }
    ASSERT_TRUE(m_sim.WaitFor([](const SimLine& l) { return l.Is("note", "port") && l.rest.find("closed") == 0; },
                              3000));
    m_sim.Command("send LOST");
    ASSERT_TRUE(m_sim.WaitFor([](const SimLine& l) { return l.Is("send", "TEXT"); }, 3000));

    for (int session = 0; session < 3; ++session) {
        CPeer peer(m_sim.LinkPath(), B115200);
        EXPECT_EQ(peer.Exchange("VER"), "DORVA4 V1.02 SIM") << "session " << session << m_sim.TranscriptText();
    }
    {
        CPeer peer(m_sim.LinkPath(), B115200);
        peer.Send("IFM");   // its verdict falls due after the close
    }
    std::this_thread::sleep_for(600ms);
    CPeer peer(m_sim.LinkPath(), B115200);
    m_sim.Command("send HI\\x00\\xb0");
    EXPECT_EQ(peer.Receive(), "HI\0\xb0"s);   // nothing stale before it

    int dropped = 0;
    for (const SimLine& l : m_sim.Lines())
        dropped += l.rest.find("dropped") != std::string::npos;
    EXPECT_EQ(dropped, 2) << m_sim.TranscriptText();   // "LOST" and the verdict of the last IFM
    EXPECT_EQ(m_sim.Quit(), 0);
}

// The wire: bytes take bytes * 10 / baud on the line, and a change of the line's speed
// within that time garbles them: logged as garbled, not acted on. A close alone does
// not garble: the system sends what is pending before it lets go of a serial port.
TEST_F(SimTerminal, GarblesBytesWhoseLineSpeedChangesWhileTheyAreSent)
{
    Start();
    // The simulator learns the line's speed by looking at it; every session here
    // gives it a moment to, as the tool's sessions do.
    const auto openPeer = [&](speed_t speed) {
        auto peer = std::make_unique<CPeer>(m_sim.LinkPath(), speed);
        std::this_thread::sleep_for(50ms);
        return peer;
    };
    const auto firstReceived = [&](std::size_t from) -> std::optional<SimLine> {
        const auto at = m_sim.WaitFor([](const SimLine& l) { return l.direction == "recv"; }, 3000, from);
        if (!at)
            return std::nullopt;
        return m_sim.Lines()[*at];
    };
    ASSERT_EQ(openPeer(B115200)->Exchange(kFactoryEntry), "DORVA4 TEST MODE");

    struct Case {
        const char* what;
        speed_t speed;
        std::string request;
        int changeAfterMs;   // then the line goes to 9600
        std::string reply;   // empty: garbled
    } cases[] = {
        {"3 bytes at 115200 take 0.26 ms; a change at once", B115200, "VER", 0, ""},
        {"3 bytes at 115200, a change 50 ms later", B115200, "VER", 50, "DORVA4 V1.02 SIM"},
        {"the entry code at 1200 takes 83 ms; a change after 20 ms", B1200, kFactoryEntry, 20, ""},
        {"the entry code at 1200, a change 300 ms later", B1200, kFactoryEntry, 300, "DORVA4 TEST MODE"},
    };
    // A change that must come within the bytes' time on the line may, on a busy
    // machine, run after it: such a try shows nothing and is made again.
    constexpr int kTries = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int attempt = 1;; ++attempt) {
            const auto peer = openPeer(c.speed);
            const std::size_t from = m_sim.Lines().size();
            peer->Send(c.request);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.changeAfterMs));
            peer->SetSpeed(B9600);
            const std::string reply = peer->Receive();
            const std::optional<SimLine> line = firstReceived(from);
            ASSERT_TRUE(line) << m_sim.TranscriptText();
            if (c.reply.empty() && !line->Garbled() && attempt < kTries)
                continue;   // still in test mode: the bytes were a request or the entry code
            EXPECT_EQ(reply, c.reply);
            EXPECT_EQ(line->Garbled(), c.reply.empty()) << m_sim.TranscriptText();
            if (line->Garbled()) {
                EXPECT_NE(line->rest.find("speed changed from"), std::string::npos) << line->rest;
            }
            break;
        }
    }

    // Leaving test mode, then closing: "END" put back to 9600 at once is garbled and
    // the terminal stays in test mode; "END" closed at once is not, and it leaves.
    for (const bool restore : {true, false}) {
        SCOPED_TRACE(restore ? "restore, close" : "close");
        for (int attempt = 1;; ++attempt) {
            const std::size_t from = m_sim.Lines().size();
            const auto peer = openPeer(B115200);
            peer->Send("END");
            if (restore)
                peer->SetSpeed(B9600);
            peer->Close();
            const std::optional<SimLine> line = firstReceived(from);
            ASSERT_TRUE(line) << m_sim.TranscriptText();
            EXPECT_TRUE(line->Is("recv", "END"));
            if (restore && !line->Garbled() && attempt < kTries) {
                // The change came too late and "END" left test mode: back in for the next try.
                ASSERT_EQ(openPeer(B115200)->Exchange(kFactoryEntry), "DORVA4 TEST MODE");
                continue;
            }
            EXPECT_EQ(line->Garbled(), restore) << m_sim.TranscriptText();
            EXPECT_EQ(openPeer(B115200)->Exchange("VER"), restore ? "DORVA4 V1.02 SIM" : "");
            break;
        }
    }

    // A garbled entry code is still never written.
    EXPECT_EQ(m_sim.TranscriptText().find("35 31 39 33"), std::string::npos);   // "5193" in hex
}

// Behind a virtual machine's serial device the pseudo-terminal stays open for good:
// the tool's session starts with a speed change right before its first bytes, and
// no open shows. Without --held-open that entry code counts as garbled; with it, a
// chunk on a quiet line counts at the speed read with it, and a change while bytes
// are still on the line garbles them as before.
TEST_F(SimTerminal, HeldOpenTakesAQuietLinesFirstChunkAtTheSpeedItComesWith)
{
    struct Case {
        const char* what;
        bool heldOpen;
        speed_t speed;
        int changeAfterMs;   // then the line goes to 9600; < 0 no change
        bool garbled;
    } cases[] = {
        {"without --held-open, a speed change right before the entry code", false, B38400, -1, true},
        {"with --held-open, a speed change right before the entry code", true, B38400, -1, false},
        {"with --held-open, a change while the entry code is on the line (83 ms at 1200)", true, B1200, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSimProcess sim;
        std::vector<std::string> args;
        if (c.heldOpen)
            args.push_back("--held-open");
        ASSERT_FALSE(sim.Start(args, {{"DORVA4_ENTRY_CODE", ""}}).empty());
        // The device in between holds the line at 9600 long enough to be seen.
        CPeer peer(sim.LinkPath(), B9600);
        std::this_thread::sleep_for(100ms);
        peer.SetSpeed(c.speed);
        peer.Send(kFactoryEntry);
        if (c.changeAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.changeAfterMs));
            peer.SetSpeed(B9600);
        }
        EXPECT_EQ(peer.Receive(), c.garbled ? "" : "DORVA4 TEST MODE");
        const auto at = sim.WaitFor([](const SimLine& l) { return l.Is("recv", "ENTRY"); }, 3000);
        ASSERT_TRUE(at) << sim.TranscriptText();
        const SimLine line = sim.Lines()[*at];
        EXPECT_EQ(line.Garbled(), c.garbled) << sim.TranscriptText();
        if (!c.garbled) {
            EXPECT_EQ(line.baud, 38400);
        }
    }
}

TEST_F(SimTerminal, EntryCodeComesFromTheSettingAndIsNeverWritten)
{
    Start({}, {{"DORVA4_ENTRY_CODE", "#Bench-7#"}});
    CPeer peer(m_sim.LinkPath(), B57600);
    EXPECT_EQ(peer.Exchange(kFactoryEntry), "");
    EXPECT_EQ(peer.Exchange("#Bench-7#"), "DORVA4 TEST MODE");
    const std::string transcript = m_sim.TranscriptText();
    EXPECT_EQ(transcript.find("Bench"), std::string::npos);
    EXPECT_EQ(transcript.find("42 65 6e 63 68"), std::string::npos) << transcript;   // "Bench" in hex
}

TEST(SimExit, QuitAndSignalsRemoveTheLink)
{
    for (int signal : {0, SIGTERM, SIGINT}) {
        CSimProcess sim;
        ASSERT_FALSE(sim.Start({}).empty());
        EXPECT_EQ(::access(sim.LinkPath().c_str(), F_OK), 0);
        {
            CPeer peer(sim.LinkPath(), B115200);   // also with the tool still holding the port
            EXPECT_EQ(signal == 0 ? sim.Quit() : sim.Signal(signal), 0) << "signal " << signal;
        }
        EXPECT_NE(::access(sim.LinkPath().c_str(), F_OK), 0) << "signal " << signal;
    }
}

TEST(SimCommandLine, RefusesBadOptionsWithAReasonAndNonZeroExit)
{
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string reason;
    } cases[] = {
        {{"--bogus"}, {}, "unknown option"},
        {{"stray"}, {}, "unknown option"},
        {{"--port"}, {}, "needs a value"},
        {{"--port", "0"}, {}, "1 to 255"},
        {{"--port", "256"}, {}, "1 to 255"},
        {{"--port", "1x"}, {}, "1 to 255"},
        {{"--card-delay", "-1"}, {}, "0 to 60000"},
        {{"--card-delay=99999999999"}, {}, "0 to 60000"},
        {{"--verdict", "GOOD"}, {}, "good, fail or none"},
        {{"--serial", "12345678901234567"}, {}, "at most 16 bytes"},
        {{"--revision", "\\x0"}, {}, "malformed escape"},
        {{"--link-dir", "/nonexistent/dir"}, {}, "cannot create /nonexistent/dir/COM1"},
        {{}, {{"DORVA4_ENTRY_CODE", "\x01"}}, "DORVA4_ENTRY_CODE must be"},
        {{"--flood-after", "LED01"}, {}, "--flood-after must be ENTRY, VER, SWV or SN"},
    };
    for (const Case& c : cases) {
        const SimRun run = RunSim(c.args, c.env);
        EXPECT_NE(run.exitCode, 0) << c.reason;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.reason;   // no device line: scripts must not wait on it
    }
    // An invalid entry code is reported by name only.
    EXPECT_EQ(RunSim({}, {{"DORVA4_ENTRY_CODE", std::string(33, 'S')}}).err.find("SSS"), std::string::npos);

    const SimRun help = RunSim({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--link-dir", "--port", "--transcript", "--banner", "--version", "--sw-version",
                               "--serial", "--revision", "--verdict", "--fail-text", "--card-delay", "--echo",
                               "--flood-after", "send TEXT"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}
