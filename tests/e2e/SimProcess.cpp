/*
 * Runs the simulator as a child process for end-to-end tests and reads back what it did. Start
 * comes first and waits for the device line; after that, commands go in through the stdin pipe and
 * results come out of the transcript file, parsed afresh at each look. Quit and Signal end the
 * child and reset the pid, by which the destructor tells whether one is left to kill. RunSim is a
 * separate path that captures both output streams of a short run.
 */
#include "SimProcess.h"

#include "ChildCommand.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef DORVA4_SIM_PATH
#error "DORVA4_SIM_PATH must name the simulator binary"
#endif

namespace {
using Clock = std::chrono::steady_clock;

// Starts the simulator with stdin/stdout/stderr on the given descriptors.
int Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int in, int out,
          int err)
{
    const CChildCommand command(DORVA4_SIM_PATH, args, env);

    // The pipe descriptors are close-on-exec, while the copies dup2 makes are not, so the
    // simulator keeps just its standard streams. A failed execve ends the child with 127, which
    // the parent sees as an ordinary exit code.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(command.Argv()[0], command.Argv(), command.Envp());
    ::_exit(127);
}

// Polls with WNOHANG every 5 ms so that the deadline holds. A normal exit gives its own status and
// death by a signal gives 128 plus its number, so SIGKILL (9) reads as 137. A negative result
// means a timeout or a waitpid error.
int WaitExit(int pid, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (Clock::now() < end) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// Reads both pipes until they close or the deadline passes.
void ReadBoth(int outFd, int errFd, std::string& out, std::string& err, Clock::time_point end)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* texts[2] = {&out, &err};
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && Clock::now() < end) {
        if (::poll(fds, 2, 50) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also leads to a read, which then returns 0. Setting the
            // descriptor to -1 makes poll ignore that entry, and the outer loop ends once both are
            // -1.
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            else
                fds[i].fd = -1;
        }
    }
}
}  // namespace

std::optional<SimLine> ParseSimLine(const std::string& line)
{
    static const std::regex kLine(R"(^\s*(\d+) ms\s+(\S+) (recv|send|note) (\S+)\s*(.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, kLine))
        return std::nullopt;
    SimLine s;
    s.ms = std::stoll(m[1]);
    s.baud = m[2] == "-" ? 0 : std::stol(m[2]);
    s.direction = m[3];
    s.name = m[4];
    s.rest = m[5];
    // The hex column ends at the first token that is not two characters long or starts with '|',
    // so "53 4E 00 | SN" gives three bytes, the last of them zero.
    if (s.direction != "note") {
        std::istringstream hex(s.rest);
        std::string token;
        while (hex >> token && token.size() == 2 && token[0] != '|')
            s.bytes += static_cast<char>(std::stoi(token, nullptr, 16));
    }
    return s;
}

CSimProcess::~CSimProcess()
{
    // The child is killed and reaped before its folder is removed, so it cannot write there during
    // the removal.
    if (m_nPid > 0) {
        ::kill(m_nPid, SIGKILL);
        ::waitpid(m_nPid, nullptr, 0);
    }
    if (m_nStdin >= 0)
        ::close(m_nStdin);
    if (!m_strDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }
}

std::string CSimProcess::Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                               int port)
{
    char dirTemplate[] = "/tmp/dorva4-e2e-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr)
        return {};
    m_strDir = dirTemplate;
    m_nPort = port;

    std::vector<std::string> all = {"--link-dir", m_strDir, "--port", std::to_string(port), "--transcript",
                                    m_strDir + "/transcript.log"};
    all.insert(all.end(), args.begin(), args.end());

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return {};
    // The parent must close its copy of the output's write end: only then does a simulator that
    // dies early end the read below with 0, instead of leaving the loop to run for its full ten
    // seconds.
    m_nPid = Spawn(all, env, in[0], out[1], 2);
    ::close(in[0]);
    ::close(out[1]);
    m_nStdin = in[1];

    // The first line of standard output is the device; it is printed once the link exists.
    std::string line;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && Clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c[256];
        const ssize_t n = ::read(out[0], c, sizeof c);
        if (n <= 0)
            break;
        line.append(c, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    const std::size_t newline = line.find('\n');
    if (newline == std::string::npos)
        return {};
    m_strDevice = line.substr(0, newline);
    return m_strDevice;
}

std::string CSimProcess::LinkPath() const
{
    return m_strDir + "/COM" + std::to_string(m_nPort);
}

void CSimProcess::Command(const std::string& line)
{
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(m_nStdin, text.data(), text.size());
}

int CSimProcess::Quit(int timeoutMs)
{
    if (m_nPid <= 0)
        return -1;
    Command("quit");
    return WaitOrKill(timeoutMs);
}

int CSimProcess::Signal(int signal, int timeoutMs)
{
    if (m_nPid <= 0)
        return -1;
    ::kill(m_nPid, signal);
    return WaitOrKill(timeoutMs);
}

// A child that outlasts the wait is killed and reaped here, yet the caller still gets -1 and not
// 137. The pid is cleared either way, so a second Quit returns -1 at once.
int CSimProcess::WaitOrKill(int timeoutMs)
{
    const int code = WaitExit(m_nPid, timeoutMs);
    if (code < 0) {
        ::kill(m_nPid, SIGKILL);
        ::waitpid(m_nPid, nullptr, 0);
    }
    m_nPid = -1;
    return code;
}

bool CSimProcess::Running()
{
    return m_nPid > 0 && ::waitpid(m_nPid, nullptr, WNOHANG) == 0;
}

std::string CSimProcess::TranscriptText() const
{
    std::ifstream file(m_strDir + "/transcript.log", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Lines that do not parse are dropped, so an index counts parsed entries, not lines of the file.
std::vector<SimLine> CSimProcess::Lines() const
{
    std::vector<SimLine> lines;
    std::istringstream text(TranscriptText());
    std::string line;
    while (std::getline(text, line))
        if (auto parsed = ParseSimLine(line))
            lines.push_back(*parsed);
    return lines;
}

// The deadline is tested after a look, so the transcript is examined at least once even with a
// timeout of 0. Passing the last result plus 1 as `from` waits for the next match.
std::optional<std::size_t> CSimProcess::WaitFor(const std::function<bool(const SimLine&)>& match, int timeoutMs,
                                                std::size_t from, const std::function<void(int)>& pump) const
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<SimLine> lines = Lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (match(lines[i]))
                return i;
        if (Clock::now() >= end)
            return std::nullopt;
        if (pump)
            pump(10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SimRun RunSim(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    SimRun run;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return run;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int pid = Spawn(args, env, devNull, out[1], err[1]);
    ::close(devNull);
    ::close(out[1]);
    ::close(err[1]);
    // A simulator that starts instead of refusing its arguments would run forever.
    ReadBoth(out[0], err[0], run.out, run.err, Clock::now() + std::chrono::seconds(5));
    ::close(out[0]);
    ::close(err[0]);
    // The exit is awaited only after both pipes have been read, because a child blocked on a full
    // pipe could not exit. A run that had to be killed keeps the exit code -1.
    run.exitCode = WaitExit(pid, 1000);
    if (run.exitCode < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return run;
}
