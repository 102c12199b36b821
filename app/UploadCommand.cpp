/*
 * Sends the bench's pending units to the site database in one run without a window. The settings
 * are checked first, then units known only from their records are taken into the store, and then a
 * CSiteUploader works while this code waits and watches its progress. What is left is counted from
 * the store at the end, and that count helps decide the exit status.
 */
#include "UploadCommand.h"

#include "LineLog.h"
#include "LogFolder.h"
#include "PathText.h"
#include "ProgramName.h"
#include "RecordCatchUp.h"
#include "SiteUploader.h"
#include "UnitStore.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

// A server that sends nothing for this long is given up on; its units stay pending.
constexpr int kStallMs = 30000;

void Say(const std::string& text)
{
    std::fputs(ProgramMessage(text).c_str(), stderr);
}

}  // namespace

int UploadPending()
{
    const CSiteSetting site = SiteSettingFromEnvironment();
    if (!site.bSet) {
        Say(std::string(kSiteDbSetting) + " is not set: there is no site database to upload to");
        return kUploadNothingToSend;
    }
    if (!site.strError.empty()) {
        Say(site.strError);
        return kUploadNothingToSend;
    }
    const std::optional<std::filesystem::path> folder = LogFolderFromEnvironment();
    if (!folder) {
        Say(std::string("the bench's unit store is off (") + kLogDirSetting + "=off): there is nothing to upload");
        return kUploadNothingToSend;
    }
    // Every unit with a record goes: the ones the store lacks are taken in first.
    CCatchUp caughtUp;
    {
        // The inner scope closes this store before the uploader is given the same file. Passing
        // nullopt sets no limit of days, where the yield commands pass kCatchUpDays.
        CUnitStore store(*folder);
        caughtUp = CatchUpRecords(store, *folder, std::nullopt);
    }
    if (!caughtUp.strError.empty())
        Say("units with a record that the store lacks stay out of it: " + caughtUp.strError);
    const std::filesystem::path file = *folder / CUnitStore::kFileName;
    CSiteUploader uploader(file, site, {}, kStallMs);
    uploader.Kick();
    QElapsedTimer stalled;
    stalled.start();
    long long progress = uploader.Progress();
    bool bDone = false;
    // The limit is on silence, not on the whole upload: each change in progress restarts the
    // clock, so a long backlog may take hours, while 30 seconds without a change end the wait.
    while (!(bDone = uploader.WaitIdle(500)) && stalled.elapsed() < kStallMs) {
        if (const long long now = uploader.Progress(); now != progress) {
            progress = now;
            stalled.restart();
        }
    }
    const CUploadCount count = uploader.Last();
    const int left = CSiteUpload::Pending(file);
    if (!bDone)
        Say("the site database " + site.strName + " stopped answering; the units it did not take stay pending");
    else if (!count.strError.empty())
        Say(count.strError);
    if (left < 0) {
        Say("the bench's unit store " + PathText(file) + " cannot be read");
        return kUploadSomeLeft;
    }
    // Progress counts units the site had already as well as those it took: with a progress of 12
    // and 9 taken, 3 were already there.
    std::printf("%lld unit(s) uploaded, %lld already on the site, %d left, %d taken from records\n", uploader.Taken(),
                uploader.Progress() - uploader.Taken(), left, caughtUp.nTaken);
    return std::fflush(stdout) == 0 && left == 0 && caughtUp.strError.empty() ? kUploadAllSent : kUploadSomeLeft;
}
