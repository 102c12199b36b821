/*
 * Gives a windowed Windows process usable standard streams: it finds which of the three already
 * lead somewhere, attaches to the parent's console when one does not, and redirects just the
 * missing ones.
 */
#include "StationConsole.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>

namespace {
bool HasHandle(DWORD which)
{
    const HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}
}  // namespace

void AttachStationConsole()
{
    // Sampled before AttachConsole, which can change the standard handles, so that a pipe or file
    // the caller set up is still recognised and left alone.
    const bool in = HasHandle(STD_INPUT_HANDLE);
    const bool out = HasHandle(STD_OUTPUT_HANDLE);
    const bool err = HasHandle(STD_ERROR_HANDLE);
    if (in && out && err)
        return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;   // started without a console (e.g. from Explorer): nowhere to write
    if (!out)
        std::freopen("CONOUT$", "w", stdout);
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
    // The operator's answers (--confirm, --scan) are typed into that console.
    if (!in) {
        const HANDLE console = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, 0, nullptr);
        // Sets the process handle, not stdin; CStationInput reads through GetStdHandle and so sees
        // it.
        if (console != INVALID_HANDLE_VALUE)
            ::SetStdHandle(STD_INPUT_HANDLE, console);
    }
}
#else
void AttachStationConsole() {}
#endif
