#include "DefaultStationOperator.h"

#include "PathText.h"

#include <QString>
#include <QSysInfo>

#include <optional>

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
    // The shells' names for it on Linux and on Windows (in any script: read as UTF-8).
    for (const char* name : {"USER", "LOGNAME", "USERNAME"})
        if (std::optional<std::string> value = EnvironmentText(name); value && !value->empty())
            return *value;
#ifndef _WIN32
    // Services and containers often run without those variables.
    if (const passwd* entry = ::getpwuid(::getuid()))
        return entry->pw_name;
#endif
    return {};
}

std::string StationFromEnvironment()
{
    if (std::optional<std::string> value = EnvironmentText("DORVA4_STATION"); value && !value->empty())
        return *value;
    return DefaultStation();
}

std::string OperatorFromEnvironment()
{
    return EnvironmentText("DORVA4_OPERATOR").value_or(std::string());
}
