#include "StationUpload.h"

#include "PathText.h"
#include "SiteUploader.h"

#include <algorithm>
#include <atomic>

namespace {
// How often the wait looks for a stop request.
constexpr int kStopPollMs = 50;

// Waits for the uploader's pass at most `ms`; false when it ran out or `stop` said so.
bool WaitForPass(CSiteUploader& uploader, int ms, const std::function<bool()>& stop)
{
    for (int waited = 0; waited < ms; waited += kStopPollMs) {
        if (stop && stop())
            return false;
        if (uploader.WaitIdle(std::min(kStopPollMs, ms - waited)))
            return true;
    }
    return false;
}
}  // namespace

namespace {
std::atomic<bool> g_bPassLeftRunning{false};
}  // namespace

bool UploadPassLeftRunning()
{
    return g_bPassLeftRunning;
}

void UploadAtRunEnd(const std::optional<std::filesystem::path>& storeFile,
                    const std::function<void(const std::string&)>& say, const std::function<bool()>& stop)
{
    const CSiteSetting site = SiteSettingFromEnvironment();
    if (!site.bSet)
        return;
    if (const std::string obstacle = SiteUploadObstacle(site, storeFile.has_value()); !obstacle.empty()) {
        say(obstacle);
        return;
    }
    const auto stayPending = [&](const std::string& why) {
        const int pending = CSiteUpload::Pending(*storeFile);
        say("the site database " + site.strName + " " + why + ": " +
            (pending >= 0 ? std::to_string(pending) + " unit(s)" : std::string("they")) + " stay pending in " +
            PathText(*storeFile) + " (DORVA4_Test --upload sends them)");
    };
    const std::string asked = "was not waited for: the run was asked to end";
    if (stop && stop()) {   // asked already: no pass is begun
        stayPending(asked);
        return;
    }
    // Problems reach standard error from the summary below, not from the worker.
    CSiteUploader uploader(*storeFile, site, {});
    uploader.Kick();
    if (!WaitForPass(uploader, kStationUploadWaitMs, stop)) {
        g_bPassLeftRunning = true;
        stayPending(stop && stop() ? asked
                                   : "did not take the units within " + std::to_string(kStationUploadWaitMs / 1000) +
                                         " s");
        return;
    }
    const CUploadCount count = uploader.Last();
    if (count.nLeft != 0)
        say((count.nLeft > 0 ? std::to_string(count.nLeft) + " unit(s)" : std::string("units")) +
            " stay pending in " + PathText(*storeFile) + ": " + count.strError);
}
