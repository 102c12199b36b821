#include "LogFolder.h"

#include "LineLog.h"

#include <QStandardPaths>

#include <cstdlib>

std::optional<std::filesystem::path> LogFolderFromEnvironment()
{
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return LineLogFolder(std::getenv(kLogDirSetting), std::filesystem::path(fallback.toStdWString()));
}
