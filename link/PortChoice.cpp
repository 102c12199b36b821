/*
 * Decides which port number a given text means, without opening anything. ChoosePort tries a plain
 * port name, then the device prefix, then, except on Windows, a path for ChooseDevicePath, and
 * otherwise refuses with a message.
 */
#include "PortChoice.h"

#include "ReplyRules.h"

#include <cctype>

namespace {
CPortChoice Named(int n)
{
    CPortChoice choice;
    choice.nPort = n;
    // The name is rebuilt from the number, so the spelling that was given does not carry over.
    choice.strName = "COM" + std::to_string(n);
    return choice;
}

CPortChoice Refused(std::string error)
{
    CPortChoice choice;
    choice.strError = std::move(error);
    return choice;
}

bool StartsWithCom(const std::string& text)
{
    // The casts matter: toupper is undefined for a negative char, which a non-ASCII byte can be.
    return text.size() >= 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(text[2])) == 'M';
}
}  // namespace

CPortChoice ChoosePort(const std::string& given, const CPortTable& table, [[maybe_unused]] const std::string& sysfsRoot)
{
    const std::string quoted = "'" + given + "'";
    if (const std::optional<int> n = CPortTable::PortNumber(given))
        return Named(*n);
    if (given.starts_with(kDevicePrefix)) {
        if (const std::optional<int> n = CPortTable::PortNumber(given.substr(kDevicePrefix.size())))
            return Named(*n);
        return Refused(quoted + " is not a port: after \\\\.\\ comes a port name from COM1 to COM255.");
    }
#ifndef _WIN32
    // The slash is what marks a path, so a bare "ttyUSB0" falls through to the refusal below.
    if (given.find('/') != std::string::npos)
        return ChooseDevicePath(given, table, sysfsRoot);
    const char* other = "a port name from COM1 to COM255 or a device path (/dev/ttyUSB0, /dev/serial/by-id/...)";
#else
    (void)table;
    const char* other = "a port name from COM1 to COM255 or \\\\.\\COMn";
#endif
    // "COM999" was clearly meant as a port name, so its message leaves out the other accepted
    // forms.
    if (StartsWithCom(given))
        return Refused(quoted + " is not a port name from COM1 to COM255.");
    return Refused(quoted + " is not a port: give " + other + ".");
}
