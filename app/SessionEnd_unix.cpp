// Ending on SIGTERM, SIGHUP and SIGINT: the handler only notes the signal and writes
// a byte to a pipe; the pipe's notifier asks for the close at the event loop's next
// turn, and a card wait that is running ends at its next read (EndAsked).
#include "SessionEnd.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Read by the handler, which may run on any thread: lock-free atomics only.
std::atomic<int> g_nWakeFd{-1};          // the pipe's write end
std::atomic<int> g_nInHandler{0};        // handlers running now
std::atomic<bool> g_bSignalled{false};   // an end signal came
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void OnEndSignal(int)
{
    const int saved = errno;
    g_nInHandler.fetch_add(1);
    g_bSignalled.store(true);
    const char byte = 1;
    if (const int fd = g_nWakeFd.load(); fd >= 0) {
        const ssize_t written = write(fd, &byte, 1);   // a full pipe already says it
        static_cast<void>(written);
    }
    g_nInHandler.fetch_sub(1);
    errno = saved;
}

sigset_t EndSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndSignals)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

struct CSessionEnd::SystemHooks {
    std::unique_ptr<QSocketNotifier> notifier;   // goes before the pipe it watches
    int fds[2] = {-1, -1};
    struct sigaction previous[std::size(kEndSignals)] = {};
    bool installed[std::size(kEndSignals)] = {};

    ~SystemHooks()
    {
        // No handler starts on this thread meanwhile; one already running on another
        // thread has taken the descriptor before it is withdrawn, and is waited for
        // before the pipe closes.
        const sigset_t set = EndSignalSet();
        sigset_t old;
        pthread_sigmask(SIG_BLOCK, &set, &old);
        notifier.reset();
        for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
            if (installed[i])
                sigaction(kEndSignals[i], &previous[i], nullptr);
        g_nWakeFd.store(-1);
        while (g_nInHandler.load() != 0)
            std::this_thread::yield();
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
};

void CSessionEnd::SystemHooksDeleter::operator()(SystemHooks* hooks) const
{
    delete hooks;
}

bool CSessionEnd::SystemAsked()
{
    return g_bSignalled.load();
}

CSessionEnd::SystemHooksPtr CSessionEnd::InstallSystemHooks(CSessionEnd& owner)
{
    SystemHooksPtr hooks(new SystemHooks);
    g_bSignalled.store(false);
    if (pipe2(hooks->fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return hooks;   // without a pipe the signals keep their default action
    g_nWakeFd.store(hooks->fds[1]);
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
