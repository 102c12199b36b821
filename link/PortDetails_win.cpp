// A COM port's details from the Windows device installer (SetupAPI) and the
// configuration manager: the port's own device node, and the USB device it is on.
#include "PortDetails.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>
#include <initguid.h>   // before devguid.h and devpkey.h: defines the GUIDs and keys here
#include <devguid.h>
#include <devpkey.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace {
std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                              nullptr);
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

// A registry property of a device node: a string, or the first of a string list.
std::wstring NodeText(DEVINST node, ULONG property)
{
    wchar_t buffer[1024] = {};
    ULONG size = sizeof buffer - 2 * sizeof buffer[0];   // a list ends in two terminators
    ULONG type = 0;
    if (::CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer, &size, 0) != CR_SUCCESS ||
        (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    return buffer;
}

// The USB product string, as the device reported it.
std::wstring BusReportedName(DEVINST node)
{
    wchar_t buffer[256] = {};
    ULONG size = sizeof buffer - sizeof buffer[0];
    DEVPROPTYPE type = 0;
    if (::CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                   reinterpret_cast<PBYTE>(buffer), &size, 0) != CR_SUCCESS ||
        type != DEVPROP_TYPE_STRING)
        return {};
    return buffer;
}

std::wstring InstanceId(DEVINST node)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    return ::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS ? std::wstring(id) : std::wstring();
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return ::_wcsnicmp(text.c_str(), prefix, std::wcslen(prefix)) == 0;
}

// The four hex digits after "VID_" or "PID_" in a hardware id ("USB\VID_0403&PID_6001").
std::string IdField(const std::wstring& hardwareId, const wchar_t* key)
{
    std::wstring upper = hardwareId;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    const std::size_t at = upper.find(key);
    if (at == std::wstring::npos || at + 4 + 4 > upper.size())
        return {};
    std::string out;
    for (std::size_t i = at + 4; i < at + 8; ++i) {
        if (!std::iswxdigit(upper[i]))
            return {};
        out += static_cast<char>(std::towlower(upper[i]));
    }
    return out;
}

void FillDetails(DEVINST port, CPortDetails& d)
{
    d.strDescription = Utf8(NodeText(port, CM_DRP_FRIENDLYNAME));
    d.strDriver = Utf8(NodeText(port, CM_DRP_SERVICE));
    d.strManufacturer = Utf8(NodeText(port, CM_DRP_MFG));
    // The USB device: the port's own node (usbser, CDC) or its parent (a vendor bus
    // driver such as FTDI's, whose port is a child of the USB device).
    DEVINST usb = port;
    if (!StartsWith(InstanceId(usb), L"USB\\")) {
        DEVINST parent = 0;
        if (::CM_Get_Parent(&parent, port, 0) != CR_SUCCESS || !StartsWith(InstanceId(parent), L"USB\\"))
            return;
        usb = parent;
    }
    const std::wstring hardwareId = NodeText(usb, CM_DRP_HARDWAREID);
    d.strVendorId = IdField(hardwareId, L"VID_");
    d.strProductId = IdField(hardwareId, L"PID_");
    d.strProduct = Utf8(BusReportedName(usb));
    // "USB\VID_0403&PID_6001\A50285BI": the last part is the serial number, unless
    // Windows made one up for a device without any (it then holds '&').
    const std::wstring id = InstanceId(usb);
    const std::size_t slash = id.rfind(L'\\');
    if (slash != std::wstring::npos && id.find(L'&', slash) == std::wstring::npos)
        d.strSerial = Utf8(id.substr(slash + 1));
    d.strUsbPath = Utf8(NodeText(usb, CM_DRP_LOCATION_PATHS));
}

}  // namespace

void AddSystemDetails(CPortDetails& d, const CDetailSources&)
{
    const std::wstring wanted = L"COM" + std::to_wstring(d.nPort);
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &info); ++i)
        if (::lstrcmpiW(PortNameOf(devices, info).c_str(), wanted.c_str()) == 0) {
            FillDetails(info.DevInst, d);
            break;
        }
    ::SetupDiDestroyDeviceInfoList(devices);
}
