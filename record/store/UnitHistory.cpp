#include "UnitHistory.h"

#include "LineLog.h"
#include "LogFolder.h"
#include "SiteDatabase.h"
#include "UnitHistoryQuery.h"
#include "UnitStore.h"

#include <QSqlDatabase>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// How long --history and the history window wait for the site database before they
// show the bench's own units: its connect timeout and a query, with room.
constexpr int kSiteWaitMs = 8000;

CUnitHistory ReadLocalHistory(const std::string& serial, bool pendingOnly)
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
    return QueryUnitHistory(store.Database(), serial, pendingOnly);
}

// The bench's units the site does not have yet, among the site's, newest first.
void AddPending(CUnitHistory& history, const std::string& serial)
{
    const CUnitHistory pending = ReadLocalHistory(serial, true);
    for (const CHistoryUnit& unit : pending.vecUnits) {
        const auto same = [&unit](const CHistoryUnit& other) { return other.strId == unit.strId; };
        if (std::any_of(history.vecUnits.begin(), history.vecUnits.end(), same))
            continue;
        history.vecUnits.push_back(unit);
        history.vecUnits.back().bPending = true;
    }
    std::stable_sort(history.vecUnits.begin(), history.vecUnits.end(),
                     [](const CHistoryUnit& a, const CHistoryUnit& b) { return a.nStartWallMs > b.nStartWallMs; });
}

// The site's answer, on a thread of its own: a server that accepted the connection
// and hangs holds that thread only, which is left behind.
bool ReadSiteHistory(const CSiteSetting& site, const std::string& serial, CUnitHistory& history, std::string& why)
{
    struct CShared {
        std::mutex mutex;
        std::condition_variable done;
        bool bDone = false;
        CUnitHistory history;
        std::string strWhy;
    };
    static std::atomic<int> next{0};
    const auto shared = std::make_shared<CShared>();
    std::thread([shared, site, serial, name = QStringLiteral("dorva4-history-%1").arg(++next)] {
        CUnitHistory result;
        std::string error;
        if (OpenSite(site, name, error)) {
            result = QueryUnitHistory(QSqlDatabase::database(name, false), serial);
            if (!result.strError.empty())
                error = RedactSite(site, "the site database " + site.strName + " did not answer: " + result.strError);
            CloseSite(name);
        }
        std::lock_guard lock(shared->mutex);
        shared->history = std::move(result);
        shared->strWhy = error;
        shared->bDone = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, std::chrono::milliseconds(kSiteWaitMs), [&] { return shared->bDone; })) {
        why = "the site database " + site.strName + " did not answer within " + std::to_string(kSiteWaitMs / 1000) +
              " s";
        return false;
    }
    why = shared->strWhy;
    if (!why.empty())
        return false;
    history = std::move(shared->history);
    history.bFromSite = true;
    return true;
}

}  // namespace

CUnitHistory ReadUnitHistory(const std::string& serial)
{
    const CSiteSetting site = SiteSettingFromEnvironment();
    std::string why = site.strError;
    if (site.bSet && why.empty()) {
        CUnitHistory history;
        if (ReadSiteHistory(site, serial, history, why)) {
            AddPending(history, serial);
            return history;
        }
    }
    CUnitHistory history = ReadLocalHistory(serial, false);
    if (site.bSet)
        history.strNote = RedactSite(site, why + "; these are the bench's own units");
    return history;
}
