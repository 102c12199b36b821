#include "StationUpload.h"

#include "PathText.h"
#include "SiteUploader.h"

void UploadAtRunEnd(const std::optional<std::filesystem::path>& storeFile,
                    const std::function<void(const std::string&)>& say)
{
    const CSiteSetting site = SiteSettingFromEnvironment();
    if (!site.bSet)
        return;
    if (!site.strError.empty()) {
        say(site.strError + "; the units stay in the bench's store");
        return;
    }
    if (!storeFile) {
        say(std::string(kSiteDbSetting) + " is set, but the log folder is off: no unit is stored, none is uploaded");
        return;
    }
    // Problems reach standard error from the summary below, not from the worker.
    CSiteUploader uploader(*storeFile, site, {});
    uploader.Kick();
    if (!uploader.WaitIdle(kStationUploadWaitMs)) {
        const int pending = CSiteUpload::Pending(*storeFile);
        say("the site database " + site.strName + " did not take the units within " +
            std::to_string(kStationUploadWaitMs / 1000) + " s: " +
            (pending >= 0 ? std::to_string(pending) + " unit(s)" : std::string("they")) + " stay pending in " +
            PathText(*storeFile) + " (DORVA4_Test --upload sends them)");
        return;
    }
    const CUploadCount count = uploader.Last();
    if (count.nLeft != 0)
        say((count.nLeft > 0 ? std::to_string(count.nLeft) + " unit(s)" : std::string("units")) +
            " stay pending in " + PathText(*storeFile) + ": " + count.strError);
}
