#include "LogFolder.h"

#include "LineLog.h"
#include "PathText.h"

#include <QStandardPaths>

std::optional<std::filesystem::path> LogFolderFromEnvironment()
{
    // Qt's text of the per-user folder is the system's own name for it, any script.
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const std::optional<std::string> setting = EnvironmentText(kLogDirSetting);
    return LineLogFolder(setting ? setting->c_str() : nullptr, PathFromText(fallback.toStdString()));
}
