#pragma once

#include "SiteUpload.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// The site upload on a worker thread of its own, so that nobody who stores a unit
// ever waits for the server: Kick() asks for a pass and returns at once. A pass
// that a hung server holds is abandoned at the end (the thread is left to the
// process's exit); its units stay pending in the outbox, for the next pass or run.
// Why this program's units cannot go to the site although DORVA4_DB is set (the
// setting cannot be read, or there is no store: the log folder is off), or "" when
// they can. The window and station runs say it at their start.
std::string SiteUploadObstacle(const CSiteSetting& site, bool bStoreOn);

class CSiteUploader {
public:
    // `report` gets each new problem, redacted, on the worker thread.
    // `lockWaitMs`: how long a pass waits for another program's pass (CSiteUpload).
    CSiteUploader(std::filesystem::path localStore, CSiteSetting site,
                  std::function<void(const std::string&)> report,
                  int lockWaitMs = CSiteUpload::kDefaultLockWaitMs);
    ~CSiteUploader();
    CSiteUploader(const CSiteUploader&) = delete;
    CSiteUploader& operator=(const CSiteUploader&) = delete;

    // A pass over the outbox soon (at start-up, after each new unit); the first one
    // starts the worker. Never blocks.
    void Kick();
    // `done` gets each pass's count as it ends, on the worker thread.
    void OnPass(std::function<void(const CUploadCount&)> done);
    // Waits up to `ms` for every pass asked for so far to end; false at the deadline.
    bool WaitIdle(int ms);
    // How the last pass went (nLeft -1 before the first one ends).
    CUploadCount Last() const;
    // Units sent so far, by every pass (the one running too, batch by batch).
    long long Progress() const;
    // Of them, the ones the site did not have before.
    long long Taken() const;

private:
    struct CState;
    std::shared_ptr<CState> m_pState;
    std::function<void()> m_fnWorker;   // the worker's loop until the first Kick starts it
};
