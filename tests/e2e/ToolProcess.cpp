#include "ToolProcess.h"

#include <chrono>
#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

CToolRun RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int timeoutMs,
                 int signal, const std::string& when)
{
    // Everything the child needs is built before the fork: the parent may run threads.
    std::vector<std::string> argStrings = {DORVA4_TEST_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!env.contains(entry.substr(0, entry.find('='))))
            envStrings.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (!value.empty())
            envStrings.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    CToolRun run;
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0)
        return run;
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    const Clock::time_point end = start + std::chrono::milliseconds(timeoutMs);
    bool sent = signal == 0;
    int open = 2;
    while (open > 0 && Clock::now() < end) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        ::poll(fds, 2, 50);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            else {
                ::close(i == 0 ? outPipe[0] : errPipe[0]);
                (i == 0 ? outPipe[0] : errPipe[0]) = -1;
                --open;
            }
        }
        if (!sent && run.err.find(when) != std::string::npos) {
            ::kill(pid, signal);
            sent = true;
        }
    }
    for (int fd : {outPipe[0], errPipe[0]})
        if (fd >= 0)
            ::close(fd);
    int status = 0;
    while (Clock::now() < end && ::waitpid(pid, &status, WNOHANG) == 0)
        ::usleep(5000);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return run;
    }
    run.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    run.signalled = WIFSIGNALED(status);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
