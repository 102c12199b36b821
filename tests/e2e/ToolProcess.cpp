#include "ToolProcess.h"

#include "ChildCommand.h"

#include <chrono>
#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

CToolRun RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int timeoutMs,
                 int signal, const std::string& when)
{
    const CChildCommand command(DORVA4_TEST_PATH, args, env);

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
        ::execve(command.Argv()[0], command.Argv(), command.Envp());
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
