#include "DefaultStationOperator.h"

#include <QString>
#include <QSysInfo>

#include <cstdlib>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

std::string DefaultStation()
{
    return QSysInfo::machineHostName().toStdString();
}

std::string DefaultOperator()
{
    // The shells' names for it on Linux and on Windows.
    for (const char* name : {"USER", "LOGNAME", "USERNAME"})
        if (const char* value = std::getenv(name); value && *value)
            return value;
#ifndef _WIN32
    // Services and containers often run without those variables.
    if (const passwd* entry = ::getpwuid(::getuid()))
        return entry->pw_name;
#endif
    return {};
}

std::string StationFromEnvironment()
{
    if (const char* value = std::getenv("DORVA4_STATION"); value && *value)
        return value;
    return DefaultStation();
}

std::string OperatorFromEnvironment()
{
    const char* value = std::getenv("DORVA4_OPERATOR");
    return value ? value : "";
}
