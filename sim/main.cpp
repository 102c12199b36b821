// DORVA4_Sim: a simulated DORVA4 terminal on a pseudo-terminal, for tests and demos.
#include "EntryCode.h"
#include "PtyPort.h"
#include "SimOptions.h"
#include "SimTerminal.h"
#include "Transcript.h"
#include "Wire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// The port is looked at this often when nothing else happens: while the tool has it
// closed, the master reports a hang-up on every poll, so it is left out of the poll;
// while it is open, a change of the line's speed wakes nothing, and must be seen
// before the tool's next write would be taken for bytes written at the old speed.
constexpr auto kLookInterval = std::chrono::milliseconds(10);
// Just after an open the tool may still be setting the line up: the speed seen then
// is not necessarily the one its first bytes are written at.
constexpr auto kOpenSettle = std::chrono::milliseconds(5);
// With --held-open the tool's opens never show, so a new session's first bytes come
// right after it set the line's speed, unseen. A chunk after this long a silence,
// with nothing left on the wire, is taken at the speed read with it: a speed change
// counts as made before its bytes, as the tool makes it. A change while bytes are
// still on the line garbles them as before.
constexpr auto kQuietLine = std::chrono::milliseconds(20);

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

bool InstallSignalHandlers()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int Fail(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return 2;
}

// The tool's side of the port as the simulator sees it: its opens and closes, the
// line's speed, and the bytes it writes, put on the wire at the speed they were
// written at and handed to the terminal when they have crossed it.
class CSimLine {
public:
    CSimLine(const CSimOptions& options, CPtyPort& port, CSimTerminal& terminal, CTranscript& transcript)
        : m_options(options), m_port(port), m_terminal(terminal), m_transcript(transcript), m_bPeerOpen(port.PeerOpen())
    {
    }

    bool PeerOpen() const { return m_bPeerOpen; }
    std::optional<Clock::time_point> NextDue() const { return m_wire.NextDue(); }

    // After any wake-up: notes an open or a close, reads, and looks at the line again.
    void Look()
    {
        // A close while the port still shows open: the tool closed it and opened it
        // again since the last look, maybe at another speed. What is there to read
        // may come from either session, so it counts at the speed now.
        if (m_port.ClosedSinceLastLook() && m_bPeerOpen && m_port.PeerOpen())
            NoteClosed(false);
        if (!m_bPeerOpen && m_port.PeerOpen()) {
            m_bPeerOpen = true;
            m_openedAt = Clock::now();
            m_transcript.Note("port", "opened by the tool");
        }
        ReadAll();
        // Look again: at the end of a chunk's time on the line, or meanwhile.
        const long baud = m_port.Baud();
        const bool open = m_port.PeerOpen();
        const Clock::time_point lookAt = Clock::now();
        Deliver(m_wire.Check(baud, lookAt));
        if (m_bPeerOpen && open && (m_lineBaud || lookAt - m_openedAt >= kOpenSettle))
            m_lineBaud = baud;
        if (m_bPeerOpen && !open)
            NoteClosed(true);
    }

private:
    void Deliver(const std::vector<CWire::Outcome>& outcomes)
    {
        for (const CWire::Outcome& o : outcomes) {
            if (o.garbled.empty())
                m_terminal.OnReceived(o.bytes, o.baud);
            else
                m_terminal.OnGarbled(o.bytes, o.baud, o.garbled);
        }
    }

    // Reads whatever is there, also after a close: bytes the tool wrote just before
    // closing are still delivered, and must not wait for the next session. Each
    // chunk goes on the wire at the speed the line had at the last look while the
    // tool had the port open; the speed now shows whether the tool changed it in
    // the meantime (some programs put back older settings as they close, right
    // after their last write). Without a look at this session's line, the speed
    // now is all there is.
    void ReadAll()
    {
        std::string chunk;
        while (m_port.Read(chunk) > 0) {
            const long baud = m_port.Baud();
            const Clock::time_point readAt = Clock::now();
            const bool afterQuiet = m_options.heldOpen && !m_wire.NextDue() && readAt - m_lastChunkAt >= kQuietLine;
            m_lastChunkAt = readAt;
            m_wire.Add(chunk, m_bPeerOpen && !afterQuiet ? m_lineBaud.value_or(baud) : baud, readAt);
            Deliver(m_wire.Check(baud, readAt));
            if (m_bPeerOpen)
                m_lineBaud = baud;
        }
    }

    void NoteClosed(bool readFirst)
    {
        if (readFirst)
            ReadAll();   // the session's last bytes, at its speed
        m_bPeerOpen = false;
        m_lineBaud.reset();
        m_transcript.Note("port", "closed by the tool");
    }

    const CSimOptions& m_options;
    CPtyPort& m_port;
    CSimTerminal& m_terminal;
    CTranscript& m_transcript;
    CWire m_wire;
    bool m_bPeerOpen;
    Clock::time_point m_openedAt = Clock::now();
    // The line's speed at the last look while the tool had the port open and set up;
    // bytes read next were written at it, unless the speed changed while they were sent.
    std::optional<long> m_lineBaud;
    Clock::time_point m_lastChunkAt{};
};

// Standard input's commands, one a line.
class CSimCommands {
public:
    enum class EResult { Go, Again, Quit };

    CSimCommands(CSimTerminal& terminal, CTranscript& transcript) : m_terminal(terminal), m_transcript(transcript) {}
    bool Open() const { return m_bOpen; }

    // Reads what is there and runs each complete line; Again when the read was
    // interrupted, Quit on "quit".
    EResult Read()
    {
        char buffer[1024];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                return EResult::Again;
            // Without an input the simulator goes on until a signal ends it.
            m_bOpen = false;
            m_transcript.Note("stdin", "closed");
            return EResult::Go;
        }
        m_strLine.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = m_strLine.find('\n')) != std::string::npos;) {
            const std::string line = m_strLine.substr(0, end);
            m_strLine.erase(0, end + 1);
            if (!m_terminal.OnCommand(line)) {
                m_transcript.Note("quit", "command");
                return EResult::Quit;
            }
        }
        return EResult::Go;
    }

private:
    CSimTerminal& m_terminal;
    CTranscript& m_transcript;
    bool m_bOpen = true;
    std::string m_strLine;
};

// How long the loop may sleep: until the terminal or the wire has something due, or
// the next look. Bytes at 115200 bit/s are through in fractions of a millisecond:
// the wait is in nanoseconds.
timespec Timeout(const CSimTerminal& terminal, const CSimLine& line)
{
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = now + kLookInterval;
    if (const long long dueMs = terminal.MsUntilDue(); dueMs >= 0)
        deadline = std::min(deadline, now + std::chrono::milliseconds(dueMs));
    if (const std::optional<Clock::time_point> wireDue = line.NextDue())
        deadline = std::min(deadline, *wireDue);
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(deadline - now, Clock::duration{}));
    return {static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
}

// Serves the tool until a signal or "quit"; the exit status.
int Serve(const char* program, CSimTerminal& terminal, CSimLine& line, CPtyPort& port, CTranscript& transcript)
{
    CSimCommands commands(terminal, transcript);
    for (;;) {
        const timespec timeout = Timeout(terminal, line);
        pollfd fds[3] = {{g_signalPipe[0], POLLIN, 0}, {commands.Open() ? 0 : -1, POLLIN, 0},
                         {line.PeerOpen() ? port.Fd() : -1, POLLIN, 0}};
        if (::ppoll(fds, 3, &timeout, nullptr) < 0 && errno != EINTR)
            return Fail(program, std::string("poll: ") + std::strerror(errno));
        if (fds[0].revents != 0) {
            transcript.Note("quit", "signal");
            return 0;
        }
        line.Look();
        if (fds[1].revents != 0) {
            const CSimCommands::EResult result = commands.Read();
            if (result == CSimCommands::EResult::Again)
                continue;
            if (result == CSimCommands::EResult::Quit) {
                terminal.OnTime();
                return 0;
            }
        }
        terminal.OnTime();
    }
}

// The transcript's file: standard output, or the file the options name.
std::FILE* OpenTranscript(const CSimOptions& options)
{
    return options.transcript.empty() ? stdout : std::fopen(options.transcript.c_str(), "w");
}
}  // namespace

int main(int argc, char* argv[])
{
    const char* program = "DORVA4_Sim";
    const CSimCommandLine commandLine = ParseSimCommandLine(argc, argv, std::getenv(kEntryCodeSetting));
    if (commandLine.help) {
        std::fputs(SimUsage(program).c_str(), stdout);
        return 0;
    }
    if (!commandLine.error.empty())
        return Fail(program, commandLine.error);
    const CSimOptions& options = commandLine.options;

    std::FILE* const transcriptFile = OpenTranscript(options);
    if (transcriptFile == nullptr)
        return Fail(program, "cannot write " + options.transcript + ": " + std::strerror(errno));
    if (!InstallSignalHandlers())
        return Fail(program, std::string("cannot set up signal handling: ") + std::strerror(errno));

    CPtyPort port;
    if (std::string error = port.Open(); !error.empty())
        return Fail(program, error);
    if (!options.linkDir.empty())
        if (std::string error = port.Link(options.linkDir, options.port); !error.empty())
            return Fail(program, error);

    // Scripts wait for this line: the port is ready once it is printed.
    std::printf("%s\n", port.DevicePath().c_str());
    std::fflush(stdout);

    CTranscript transcript(transcriptFile);
    CSimTerminal terminal(options, port, transcript);
    transcript.Note("start", port.DevicePath() +
                                 (options.linkDir.empty() ? "" : " as COM" + std::to_string(options.port)));
    CSimLine line(options, port, terminal, transcript);
    const int status = Serve(program, terminal, line, port, transcript);
    if (status != 0)
        return status;

    port.Unlink();
    if (transcriptFile != stdout)
        std::fclose(transcriptFile);
    return 0;
}
