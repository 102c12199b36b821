/*
 * Looks up a serial's earlier units in the bench's store. A store that is off or will not open
 * gives a history with strError set, while a store file not there yet gives an empty one without
 * error, so callers can tell the two apart.
 */
#include "UnitHistory.h"

#include "LineLog.h"
#include "LogFolder.h"
#include "UnitHistoryQuery.h"
#include "UnitStore.h"

#include <system_error>

CUnitHistory ReadUnitHistory(const std::string& serial)
{
    CUnitHistory history;
    const std::optional<std::filesystem::path> folder = LogFolderFromEnvironment();
    if (!folder) {
        history.strError = std::string("the bench's unit store is off (") + kLogDirSetting + "=off)";
        return history;
    }
    CUnitStore store(*folder);
    std::error_code ec;
    if (!std::filesystem::exists(store.File(), ec))
        return history;   // no unit was stored on this bench yet
    std::string error;
    if (!store.Open(error)) {
        history.strError = error;
        return history;
    }
    return QueryUnitHistory(store.Database(), QString::fromStdString(serial));
}
