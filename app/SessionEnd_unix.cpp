// Ending on SIGTERM, SIGHUP and SIGINT: the handler only writes a byte to a pipe;
// the pipe's notifier asks for the close at the event loop's next turn.
#include "SessionEnd.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
int g_nWakeFd = -1;   // the pipe's write end, for the handler

void OnEndSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    const ssize_t written = write(g_nWakeFd, &byte, 1);   // a full pipe already says it
    static_cast<void>(written);
    errno = saved;
}

}  // namespace

struct CSessionEnd::SystemHooks {
    std::unique_ptr<QSocketNotifier> notifier;   // goes before the pipe it watches
    int fds[2] = {-1, -1};
    struct sigaction previous[std::size(kEndSignals)] = {};
    bool installed[std::size(kEndSignals)] = {};

    ~SystemHooks()
    {
        notifier.reset();
        for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
            if (installed[i])
                sigaction(kEndSignals[i], &previous[i], nullptr);
        g_nWakeFd = -1;
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
};

void CSessionEnd::SystemHooksDeleter::operator()(SystemHooks* hooks) const
{
    delete hooks;
}

CSessionEnd::SystemHooksPtr CSessionEnd::InstallSystemHooks(CSessionEnd& owner)
{
    SystemHooksPtr hooks(new SystemHooks);
    if (pipe2(hooks->fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return hooks;   // without a pipe the signals keep their default action
    g_nWakeFd = hooks->fds[1];
    const int readFd = hooks->fds[0];
    hooks->notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(readFd), QSocketNotifier::Read);
    QObject::connect(hooks->notifier.get(), &QSocketNotifier::activated, &owner, [&owner, readFd] {
        char bytes[64];
        while (read(readFd, bytes, sizeof bytes) > 0) {
        }
        owner.RequestEnd();
    });

    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
        // A signal the program was started to ignore (nohup, a background job's
        // SIGINT) stays ignored.
        if (sigaction(kEndSignals[i], nullptr, &hooks->previous[i]) != 0 || hooks->previous[i].sa_handler == SIG_IGN)
            continue;
        hooks->installed[i] = sigaction(kEndSignals[i], &action, nullptr) == 0;
    }
    return hooks;
}
