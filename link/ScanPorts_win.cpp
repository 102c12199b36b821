#include "ScanPorts.h"

#ifdef _WIN32
#include <windows.h>

int SystemProbe(const std::string& device)
{
    const HANDLE h = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return static_cast<int>(::GetLastError());
    ::CloseHandle(h);
    return 0;
}
#endif
