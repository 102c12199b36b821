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
    const bool out = HasHandle(STD_OUTPUT_HANDLE);
    const bool err = HasHandle(STD_ERROR_HANDLE);
    if (out && err)
        return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;   // started without a console (e.g. from Explorer): nowhere to write
    if (!out)
        std::freopen("CONOUT$", "w", stdout);
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
}
#else
void AttachStationConsole() {}
#endif
