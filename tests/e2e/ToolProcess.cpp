/*
 * Starts the program under test as a child process with its output streams on pipes, collects what
 * it prints and reports how it ended. The short overload only forwards with default stream
 * options. The long one works in three phases under a single deadline: fork and set-up, a poll
 * loop that reads both outputs and may send one signal, then a wait for the exit that ends in
 * SIGKILL once time is up.
 */
#include "ToolProcess.h"

#include "ChildCommand.h"

#include <chrono>
#include <csignal>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

CToolRun RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int timeoutMs,
                 int signal, const std::string& when)
{
    return RunTool(args, env, CToolIo{}, timeoutMs, signal, when);
}

CToolRun RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const CToolIo& io, int timeoutMs, int signal, const std::string& when)
{
    // Built before the fork, so the child has only system calls left to make before execve.
    const CChildCommand command(DORVA4_TEST_PATH, args, env);

    CToolRun run;
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0 || (io.input && ::pipe(inPipe) != 0))
        return run;
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        if (io.input) {
            ::dup2(inPipe[0], 0);
            ::close(inPipe[1]);
        }
        ::signal(SIGPIPE, SIG_DFL);   // as a shell starts it, whatever the test ignores
        if (io.nFileSizeLimit > 0) {
            // A write past the limit fails with EFBIG instead of raising SIGXFSZ.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(io.nFileSizeLimit), static_cast<rlim_t>(io.nFileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(command.Argv()[0], command.Argv(), command.Envp());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (io.input) {
        ::signal(SIGPIPE, SIG_IGN);   // a tool that ended early must not end the test
        ::close(inPipe[0]);
        // Small answers: they fit in the pipe at once.
        [[maybe_unused]] const ssize_t written = ::write(inPipe[1], io.input->data(), io.input->size());
        if (!io.bKeepInputOpen) {
            ::close(inPipe[1]);
            // -1 marks this end as closed, so closeInput below does not close the descriptor
            // number a second time.
            inPipe[1] = -1;
        }
    }

    const Clock::time_point end = start + std::chrono::milliseconds(timeoutMs);
    // Signal 0 means none: it counts as already sent, the condition below is not asked, and
    // nSignalMs stays -1.
    bool sent = signal == 0;
    int open = 2;
    while (open > 0 && Clock::now() < end) {
        // poll ignores negative descriptors, so a stream that has ended can keep its place here as
        // -1.
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        ::poll(fds, 2, 50);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            if (n > 0 && i == 0 && io.bCloseOutputAfterFirstLine && run.out.find('\n') != std::string::npos) {
                // Keeps the first line with its newline: "a\nb" becomes "a\n". With the read end
                // closed, further writes by the tool hit a broken pipe.
                run.out.erase(run.out.find('\n') + 1);
                ::close(outPipe[0]);
                outPipe[0] = -1;
                --open;
            } else if (n <= 0) {
                ::close(i == 0 ? outPipe[0] : errPipe[0]);
                (i == 0 ? outPipe[0] : errPipe[0]) = -1;
                --open;
            }
        }
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // signalWhen takes precedence over the text search. An empty `when` is found at once, so
        // the signal then goes out in the first pass.
        if (!sent && (io.signalWhen ? io.signalWhen(pid, ms)
                                    : (io.bWhenOnOutput ? run.out : run.err).find(when) != std::string::npos)) {
            if (io.nSignalDelayUs > 0)
                ::usleep(static_cast<useconds_t>(io.nSignalDelayUs));
            ::kill(pid, signal);
            sent = true;
            // Taken before the delay, so nSignalDelayUs is not included.
            run.nSignalMs = ms;
        }
    }
    for (int fd : {outPipe[0], errPipe[0]})
        if (fd >= 0)
            ::close(fd);
    // Standard input stays open until the tool has ended or is killed: an end of input
    // is an answer to a station run, and one the tool had not been given.
    const auto closeInput = [&inPipe] {
        if (inPipe[1] >= 0)
            ::close(inPipe[1]);
    };
    int status = 0;
    while (Clock::now() < end && ::waitpid(pid, &status, WNOHANG) == 0)
        ::usleep(5000);
    // Returns 0 only while the child still runs. If the loop above has reaped it, this call fails
    // with -1 and leaves status as it was. After a kill, the result keeps status -1 and the output
    // read so far.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        closeInput();
        return run;
    }
    closeInput();
    run.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    run.signalled = WIFSIGNALED(status);
    // A tool ended by SIGTERM (15) gives 143, as in a shell.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
