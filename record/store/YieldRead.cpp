/*
 * Reads a list of yield queries from the site database if one is set, and otherwise, or when that
 * fails, from the bench's own store. ReadYield chooses: ReadSite does the site's work on a
 * detached thread and waits a limited time for it, while ReadLocal reads the store on the calling
 * thread. Both pass through RunRequests, which delivers all the tables or none. After a site
 * answer the local store is still asked for its outbox count, and after a failed one the reason
 * goes into strNote.
 */
#include "YieldRead.h"

#include "LineLog.h"
#include "LogFolder.h"
#include "PathText.h"
#include "SiteDatabase.h"
#include "UnitStore.h"

#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

void RunRequests(const QSqlDatabase& db, const CYieldFilter& filter, const std::vector<CYieldRequest>& requests,
                 CYieldReport& report)
{
    // The first failure empties the tables already read, so a report does not mix answers with
    // gaps.
    for (const CYieldRequest& request : requests) {
        CYieldTable table = RunYieldQuery(db, request.query, filter, request.args);
        if (!table.strError.empty()) {
            report.strError = table.strError;
            report.tables.clear();
            return;
        }
        report.tables.emplace_back(request.query, std::move(table));
    }
}

// The bench's store: its figures, or only its outbox's count (`countOnly`).
CYieldReport ReadLocal(const CYieldFilter& filter, const std::vector<CYieldRequest>& requests, bool countOnly)
{
    CYieldReport report;
    const std::optional<std::filesystem::path> folder = LogFolderFromEnvironment();
    if (!folder) {
        report.strError = std::string("the bench's unit store is off (") + kLogDirSetting + "=off)";
        return report;
    }
    CUnitStore store(*folder);
    report.strSource = "this bench's store " + PathText(store.File());
    std::error_code ec;
    if (!std::filesystem::exists(store.File(), ec)) {
        // Zero here is a known count, unlike the default -1. The empty tables below let Table()
        // find an entry for each request, as after a real read.
        report.nWaiting = 0;   // no unit was stored on this bench yet: every figure is empty
        if (!countOnly)
            for (const CYieldRequest& request : requests)
                report.tables.emplace_back(request.query, CYieldTable());
        return report;
    }
    std::string error;
    if (!store.Open(error)) {
        report.strError = error;
        return report;
    }
    // A failure here is no failure of the report: nWaiting just stays at -1, unknown.
    QSqlQuery waiting(store.Database());
    if (waiting.exec(QStringLiteral("SELECT COUNT(*) FROM outbox")) && waiting.next())
        report.nWaiting = waiting.value(0).toLongLong();
    if (!countOnly)
        RunRequests(store.Database(), filter, requests, report);
    return report;
}

// The site's answer, on a thread of its own: a server that accepted the connection
// and hangs holds that thread only, which is left behind.
bool ReadSite(const CSiteSetting& site, const CYieldFilter& filter, const std::vector<CYieldRequest>& requests,
              CYieldReport& report, std::string& why)
{
    // Owned by the caller and the thread together: after a timeout the caller returns, and a
    // thread that finishes later still has somewhere to write.
    struct CShared {
        std::mutex mutex;
        std::condition_variable done;
        bool bDone = false;
        CYieldReport report;
        std::string strWhy;
    };
    // Each read gets a connection name of its own, since a hung thread may still hold an earlier
    // one.
    static std::atomic<int> next{0};
    const auto shared = std::make_shared<CShared>();
    // Everything is captured by value because the thread may outlive this call and its references.
    // Qt allows a connection to be used only in the thread that created it, so opening, reading
    // and closing all happen in here.
    std::thread([shared, site, filter, requests, name = QStringLiteral("dorva4-yield-%1").arg(++next)] {
        CYieldReport result;
        std::string error;
        if (OpenSite(site, name, error)) {
            // The handle is a temporary and is gone before CloseSite.
            RunRequests(QSqlDatabase::database(name, false), filter, requests, result);
            if (!result.strError.empty())
                error = RedactSite(site, "the site database " + site.strName + " did not answer: " + result.strError);
            CloseSite(name);
        }
        std::lock_guard lock(shared->mutex);
        shared->report = std::move(result);
        shared->strWhy = error;
        shared->bDone = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate covers an answer that came before the wait began, as well as a wake-up without
    // one.
    if (!shared->done.wait_for(lock, std::chrono::milliseconds(kYieldSiteWaitMs), [&] { return shared->bDone; })) {
        why = "the site database " + site.strName + " did not answer within " + std::to_string(kYieldSiteWaitMs / 1000) +
              " s";
        return false;
    }
    why = shared->strWhy;
    // An empty reason is the sign of success; the report is taken over only then.
    if (!why.empty())
        return false;
    report = std::move(shared->report);
    report.bFromSite = true;
    report.strSource = "the site database " + site.strName;
    return true;
}

}  // namespace

const CYieldTable* CYieldReport::Table(EYieldQuery query) const
{
    // Returns the first match, so of two requests for the same query with different arguments only
    // the first is found here. The pointer is into `tables` and lasts no longer than they do.
    for (const auto& [id, table] : tables)
        if (id == query)
            return &table;
    return nullptr;
}

CYieldReport ReadYield(const CYieldFilter& filter, const std::vector<CYieldRequest>& requests, bool bSite)
{
    const CSiteSetting site = bSite ? SiteSettingFromEnvironment() : CSiteSetting();
    // A setting with an error of its own skips the site, and the error becomes the note's reason.
    std::string why = site.strError;
    if (site.bSet && why.empty()) {
        CYieldReport report;
        if (ReadSite(site, filter, requests, report, why)) {
            // Only the count is taken over; an error in the local store leaves the site's figures
            // as they are.
            report.nWaiting = ReadLocal(filter, requests, true).nWaiting;
            return report;
        }
    }
    CYieldReport report = ReadLocal(filter, requests, false);
    if (site.bSet)
        report.strNote = RedactSite(site, why + "; these are this bench's own units");
    return report;
}

std::vector<CYieldRequest> YieldPanelRequests()
{
    std::vector<CYieldRequest> requests;
    for (const EYieldQuery query : YieldPanels())
        requests.push_back({query, {}});
    return requests;
}
