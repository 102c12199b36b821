// DORVA4_Sim: a simulated DORVA4 terminal on a pseudo-terminal, for tests and demos.
#include "EntryCode.h"
#include "PtyPort.h"
#include "SimOptions.h"
#include "SimTerminal.h"
#include "Transcript.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
// While the tool has the port closed the master reports a hang-up on every poll, so
// it is left out of the poll and looked at this often instead.
constexpr int kClosedPortCheckMs = 10;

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

    bool peerOpen = port.PeerOpen();
    long lastOpenBaud = port.Baud();
    bool stdinOpen = true;
    std::string stdinLine;
    bool running = true;
    while (running) {
        long long due = terminal.MsUntilDue();
        if (!peerOpen)
            due = due < 0 ? kClosedPortCheckMs : std::min<long long>(due, kClosedPortCheckMs);

        pollfd fds[3] = {{g_signalPipe[0], POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0},
                         {peerOpen ? port.Fd() : -1, POLLIN, 0}};
        if (::poll(fds, 3, static_cast<int>(due)) < 0 && errno != EINTR)
            return Fail(program, std::string("poll: ") + std::strerror(errno));

        if (fds[0].revents != 0) {
            transcript.Note("quit", "signal");
            break;
        }

        if (!peerOpen && port.PeerOpen()) {
            peerOpen = true;
            transcript.Note("port", "opened by the tool");
        }
        // Read whatever is there, also after a close: bytes the tool wrote just before
        // closing are still delivered, and must not wait for the next session. Closing
        // may also put back the line settings found at open (Qt does), so bytes read
        // after the close count at the speed last seen while the port was open.
        std::string chunk;
        while (port.Read(chunk) > 0) {
            const long baud = port.Baud();
            if (port.PeerOpen())
                lastOpenBaud = baud;
            terminal.OnReceived(chunk, lastOpenBaud);
        }
        if (port.PeerOpen())
            lastOpenBaud = port.Baud();
        if (peerOpen && !port.PeerOpen()) {
            peerOpen = false;
            transcript.Note("port", "closed by the tool");
        }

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
