#pragma once

#include "SiteDatabase.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Where the site database's tables are described (the installed site-schema.sql), for
// whoever must create them.
std::string SiteSchemaPath();

// How one pass over the outbox went.
struct CUploadCount {
    int nSent = 0;          // units the site database now has (committed)
    int nLeft = -1;         // units still pending; -1 when the local store could not be read
    std::string strError;   // why units are left; empty when none are (redacted)
};

// Moves the bench's pending units (the local store's outbox) to the site database.
// Each unit is inserted whole or not at all, and idempotently on its UUID, so a retry
// after a lost answer never doubles it; its outbox row goes only after the server
// has committed it. Keeps its two connections from pass to pass. Blocks while the
// server does: use it from one worker thread only, never the window's.
class CSiteUpload {
public:
    CSiteUpload(std::filesystem::path localStore, CSiteSetting site);
    ~CSiteUpload();
    CSiteUpload(const CSiteUpload&) = delete;
    CSiteUpload& operator=(const CSiteUpload&) = delete;

    // `stop` is asked between batches, with the units sent so far: true ends the pass there.
    CUploadCount Run(const std::function<bool(int)>& stop = {});

    // Units pending in a local store (-1 when it cannot be read). Any thread.
    static int Pending(const std::filesystem::path& localStore);

private:
    struct CQueries;
    bool OpenLocal(std::string& error);
    bool OpenSiteChecked(std::string& error);
    bool EnsureSchema(std::string& error);
    int SendBatch(const std::vector<QString>& ids, std::string& error);
    void CloseSiteConnection();

    std::filesystem::path m_localStore;
    CSiteSetting m_site;
    QString m_strLocalName, m_strSiteName;
    bool m_bLocalOpen = false, m_bSiteOpen = false;
    std::unique_ptr<CQueries> m_pQueries;
};
