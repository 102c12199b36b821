/*
 * Runs one action at exit() through a pointer shared by the whole process: the constructor sets it
 * and the destructor clears it, so exits outside a guard's life do nothing.
 */
#include "ExitGuard.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <utility>

namespace {

std::function<void()>* g_pOnExit = nullptr;   // the live guard's action

void RunOnExit()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (g_pOnExit == nullptr || app == nullptr || QThread::currentThread() != app->thread())
        return;
    const std::function<void()> onExit = std::move(*g_pOnExit);
    // Cleared before the call, so the action cannot be started twice.
    g_pOnExit = nullptr;
    onExit();
}

}  // namespace

CExitGuard::CExitGuard(std::function<void()> onExit)
{
    static const bool registered = std::atexit(RunOnExit) == 0;
    static_cast<void>(registered);
    g_pOnExit = new std::function<void()>(std::move(onExit));
}

CExitGuard::~CExitGuard()
{
    delete g_pOnExit;
    g_pOnExit = nullptr;
}
