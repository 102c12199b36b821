#include "ScanPorts.h"

#include "PathText.h"

#ifdef _WIN32
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The serial port drivers' own list (HARDWARE\DEVICEMAP\SERIALCOMM: device -> "COMn").
bool InSerialCommList(const std::string& name)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    bool found = false;
    for (DWORD i = 0; !found; ++i) {
        char value[256];
        DWORD valueSize = sizeof value;
        char data[64];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG r =
            ::RegEnumValueA(key, i, value, &valueSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        // ERROR_MORE_DATA: too long for a COM name.
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataSize] = '\0';
        found = SameName(data, name);
    }
    ::RegCloseKey(key);
    return found;
}

// Wine resolves \\.\COMn through the link <prefix>/dosdevices/comn, which is its
// list of COM names; the DOS device names and SERIALCOMM there hold only the ports
// its mount manager made at start-up. Returns Wine's path converter, or nullptr
// when not under Wine.
using WineDosFileName = WCHAR*(CDECL*)(const char* unixPath);
WineDosFileName WinePathConverter()
{
    static const WineDosFileName converter = []() -> WineDosFileName {
        const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        const HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
        if (!ntdll || !kernel32 || !::GetProcAddress(ntdll, "wine_get_version"))
            return nullptr;
        const FARPROC proc = ::GetProcAddress(kernel32, "wine_get_dos_file_name");
        return proc ? reinterpret_cast<WineDosFileName>(reinterpret_cast<void (*)()>(proc)) : nullptr;
    }();
    return converter;
}

EComListed WineListed(WineDosFileName toDos, const std::string& name)
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix || !*prefix)
        return EComListed::Unknown;
    std::string entry = name;
    for (char& c : entry)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    WCHAR* dos = toDos((std::string(prefix) + "/dosdevices/" + entry).c_str());
    if (!dos)
        return EComListed::Unknown;
    // "\\?\": a path ending in "com5" is otherwise taken for the device COM5 itself.
    const std::wstring path = std::wstring(L"\\\\?\\") + dos;
    ::HeapFree(::GetProcessHeap(), 0, dos);
    // Only the link's target is looked at (nothing is opened); Wine cannot describe
    // a character device as a file and answers ERROR_INVALID_PARAMETER, so only a
    // missing entry or target counts as not there.
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return EComListed::Listed;
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? EComListed::NotListed
                                                                       : EComListed::Listed;
}

}  // namespace

EComListed SystemComListed(const std::string& name)
{
    if (const WineDosFileName toDos = WinePathConverter())
        return WineListed(toDos, name);
    // The DOS device names hold every COM port of a loaded driver, whoever has it
    // open; room for the whole list of targets of one name.
    char targets[4096];
    if (::QueryDosDeviceA(name.c_str(), targets, sizeof targets) != 0)
        return EComListed::Listed;
    const DWORD err = ::GetLastError();
    if (err == ERROR_INSUFFICIENT_BUFFER || InSerialCommList(name))
        return EComListed::Listed;
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? EComListed::NotListed
                                                                       : EComListed::Unknown;
}

int OpenComPort(const std::string& device)
{
    const HANDLE h = ::CreateFileW(PathFromText(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return static_cast<int>(::GetLastError());
    ::CloseHandle(h);
    return 0;
}

int SystemProbe(const std::string& device)
{
    return ProbeComName(device, SystemComListed, OpenComPort);
}
#endif
