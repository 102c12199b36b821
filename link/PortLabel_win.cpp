// The friendly name of a COM port, from the Windows device installer (SetupAPI).
#include "PortLabel.h"

#include <windows.h>

#include <setupapi.h>
#include <initguid.h>   // before devguid.h: defines GUID_DEVCLASS_PORTS here
#include <devguid.h>

#include <string>

namespace {
std::string Utf8(const wchar_t* text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

// The device's "PortName" value ("COM3") from its hardware key, or empty.
std::wstring PortNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof name[0];   // room for the terminator
    DWORD type = 0;
    const LSTATUS status =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    ::RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(name) : std::wstring();
}
}  // namespace

std::string SystemPortName(int port)
{
    const std::wstring wanted = L"COM" + std::to_wstring(port);
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return {};
    std::string friendly;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; friendly.empty() && ::SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        if (::lstrcmpiW(PortNameOf(devices, device).c_str(), wanted.c_str()) != 0)
            continue;
        wchar_t name[256] = {};
        if (::SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                reinterpret_cast<BYTE*>(name), sizeof name - sizeof name[0],
                                                nullptr))
            friendly = Utf8(name);
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return friendly;
}
