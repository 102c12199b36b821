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

    std::FILE* transcriptFile = stdout;
    if (!options.transcript.empty()) {
        transcriptFile = std::fopen(options.transcript.c_str(), "w");
        if (transcriptFile == nullptr)
            return Fail(program, "cannot write " + options.transcript + ": " + std::strerror(errno));
    }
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

    CWire wire;
    const auto deliver = [&](const std::vector<CWire::Outcome>& outcomes) {
        for (const CWire::Outcome& o : outcomes) {
            if (o.garbled.empty())
                terminal.OnReceived(o.bytes, o.baud);
            else
                terminal.OnGarbled(o.bytes, o.baud, o.garbled);
        }
    };

    bool peerOpen = port.PeerOpen();
    Clock::time_point openedAt = Clock::now();
    // The line's speed at the last look while the tool had the port open and set up;
    // bytes read next were written at it, unless the speed changed while they were sent.
    std::optional<long> lineBaud;
    Clock::time_point lastChunkAt{};

    // Read whatever is there, also after a close: bytes the tool wrote just before
    // closing are still delivered, and must not wait for the next session. Each
    // chunk goes on the wire at the speed the line had at the last look while the
    // tool had the port open; the speed now shows whether the tool changed it in
    // the meantime (some programs put back older settings as they close, right
    // after their last write). Without a look at this session's line, the speed
    // now is all there is.
    const auto readAll = [&] {
        std::string chunk;
        while (port.Read(chunk) > 0) {
            const long baud = port.Baud();
            const Clock::time_point readAt = Clock::now();
            const bool afterQuiet = options.heldOpen && !wire.NextDue() && readAt - lastChunkAt >= kQuietLine;
            lastChunkAt = readAt;
            wire.Add(chunk, peerOpen && !afterQuiet ? lineBaud.value_or(baud) : baud, readAt);
            deliver(wire.Check(baud, readAt));
            if (peerOpen)
                lineBaud = baud;
        }
    };
    const auto noteClosed = [&](bool readFirst) {
        if (readFirst)
            readAll();   // the session's last bytes, at its speed
        peerOpen = false;
        lineBaud.reset();
        transcript.Note("port", "closed by the tool");
    };

    bool stdinOpen = true;
    std::string stdinLine;
    bool running = true;
    while (running) {
        const Clock::time_point now = Clock::now();
        Clock::time_point deadline = now + kLookInterval;
        if (const long long dueMs = terminal.MsUntilDue(); dueMs >= 0)
            deadline = std::min(deadline, now + std::chrono::milliseconds(dueMs));
        if (const std::optional<Clock::time_point> wireDue = wire.NextDue())
            deadline = std::min(deadline, *wireDue);
        // Bytes at 115200 bit/s are through in fractions of a millisecond: wait in nanoseconds.
        const auto wait =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(deadline - now, Clock::duration{}));
        const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                               static_cast<long>(wait.count() % 1'000'000'000)};

        pollfd fds[3] = {{g_signalPipe[0], POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0},
                         {peerOpen ? port.Fd() : -1, POLLIN, 0}};
        if (::ppoll(fds, 3, &timeout, nullptr) < 0 && errno != EINTR)
            return Fail(program, std::string("poll: ") + std::strerror(errno));

        if (fds[0].revents != 0) {
            transcript.Note("quit", "signal");
            break;
        }

        // A close while the port still shows open: the tool closed it and opened it
        // again since the last look, maybe at another speed. What is there to read
        // may come from either session, so it counts at the speed now.
        if (port.ClosedSinceLastLook() && peerOpen && port.PeerOpen())
            noteClosed(false);
        if (!peerOpen && port.PeerOpen()) {
            peerOpen = true;
            openedAt = Clock::now();
            transcript.Note("port", "opened by the tool");
        }
        readAll();
        // Look again: at the end of a chunk's time on the line, or meanwhile.
        const long baud = port.Baud();
        const bool open = port.PeerOpen();
        const Clock::time_point lookAt = Clock::now();
        deliver(wire.Check(baud, lookAt));
        if (peerOpen && open && (lineBaud || lookAt - openedAt >= kOpenSettle))
            lineBaud = baud;
        if (peerOpen && !open)
            noteClosed(true);

        if (fds[1].revents != 0) {
            char buffer[1024];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                // Without an input the simulator goes on until a signal ends it.
                stdinOpen = false;
                transcript.Note("stdin", "closed");
            } else {
                stdinLine.append(buffer, static_cast<std::size_t>(n));
                std::size_t end;
                while (running && (end = stdinLine.find('\n')) != std::string::npos) {
                    const std::string line = stdinLine.substr(0, end);
                    stdinLine.erase(0, end + 1);
                    if (!terminal.OnCommand(line)) {
                        transcript.Note("quit", "command");
                        running = false;
                    }
                }
            }
        }

        terminal.OnTime();
    }

    port.Unlink();
    if (transcriptFile != stdout)
        std::fclose(transcriptFile);
    return 0;
}
