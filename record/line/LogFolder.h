#pragma once

#include <filesystem>
#include <optional>

// The log folder of this program: DORVA4_LOG_DIR (LineLog.h), else the per-user
// application data folder; nullopt when the setting is "off". The line log, the unit
// records and the unit store all live there. Needs the application's name set (a
// QCoreApplication made from the program's arguments).
std::optional<std::filesystem::path> LogFolderFromEnvironment();
