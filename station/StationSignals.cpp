#include "StationSignals.h"

#include <atomic>
#include <csignal>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
// Lock-free atomics are safe to touch from a signal handler (and from the console
// control thread on Windows).
std::atomic<int> g_count{0};
std::atomic<int> g_first{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSigHup = kStationSignals[0];
constexpr int kSigInt = kStationSignals[1];
constexpr int kSigTerm = kStationSignals[2];

void Note(int signal)
{
    int none = 0;
    g_first.compare_exchange_strong(none, signal);
    g_count.fetch_add(1);
}

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD type)
{
    Note(type == CTRL_C_EVENT ? kSigInt : kSigTerm);
    // Closing the console ends the process when this returns: give the run time to
    // leave test mode first (Windows allows about 5 s).
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::Sleep(4000);
    return TRUE;
}
#else
extern "C" void OnSignal(int signal)
{
    Note(signal);
}
#endif
}  // namespace

void InstallStationSignals()
{
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART: a wait in poll() wakes and looks again
    // A dropped ssh session (SIGHUP) ends the run as SIGTERM does.
    for (const int signal : {SIGHUP, SIGINT, SIGTERM})
        ::sigaction(signal, &action, nullptr);
    // A reader that closed standard output ends no run: the write fails instead.
    ::signal(SIGPIPE, SIG_IGN);
#endif
}

int StationSignalCount()
{
    return g_count.load();
}

int StationSignalNumber()
{
    return g_first.load();
}

int StationSignalExitCode()
{
    return 128 + StationSignalNumber();
}

void RaiseStationSignal(int signal)
{
    Note(signal == kSigTerm || signal == kSigHup ? signal : kSigInt);
}

std::string StationSignalName(int signal)
{
    switch (signal) {
    case kSigHup: return "SIGHUP";
    case kSigTerm: return "SIGTERM";
    default: return "SIGINT";
    }
}
