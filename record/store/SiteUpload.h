#pragma once

#include "SiteDatabase.h"

#include <QString>

class COwnFile;
class QSqlError;
class QVariant;

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Where the site database's tables are described (the installed site-schema.sql), for
// whoever must create them.
std::string SiteSchemaPath();

// How one pass over the outbox went.
struct CUploadCount {
    int nSent = 0;          // units the site database now has (committed)
    int nTaken = 0;         // of these, the ones it did not have before (the others were there)
    int nLeft = -1;         // units still pending; -1 when the local store could not be read
    std::string strError;   // why units are left; empty when none are (redacted)
    bool bRefused = false;  // the site answered and would not take them (not an outage)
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

    // `stop` is asked between batches, with the count so far: true ends the pass there.
    CUploadCount Run(const std::function<bool(const CUploadCount&)>& stop = {});
    // How long a pass waits for another program's pass on the same store to end.
    void SetLockWait(int ms) { m_nLockWaitMs = ms; }
    static constexpr int kDefaultLockWaitMs = 2000;

    // Units pending in a local store (-1 when it cannot be read). Any thread.
    static int Pending(const std::filesystem::path& localStore);

private:
    struct CQueries;
    bool OpenLocal(std::string& error);
    bool OpenSiteChecked(std::string& error);
    bool EnsureSchema(std::string& error);
    // Units the site now has (-1: none), and of them `taken`, the ones new there.
    int SendBatch(const std::vector<QString>& ids, std::string& error, int& taken);
    // The units' and their steps' rows, as the site takes them; false with the error.
    bool ReadBatch(const std::vector<QString>& ids, std::vector<QVariant>& units, std::vector<QVariant>& steps,
                   QSqlError& sqlError);
    // A table's insert: its statements by rows a statement, its name, columns and key.
    struct CInsert;
    bool InsertRows(const CInsert& insert, const std::vector<QVariant>& values, const std::vector<QString>& ids,
                    std::string& error, int* rowsTaken);
    // The sent units leave the outbox; the number sent, `error` when they stay in it.
    int DropPending(const std::vector<QString>& ids, std::string& error);
    // This bench's one pass; false with the count's error and what is left.
    bool HoldPassLock(COwnFile& lock, CUploadCount& count) const;
    std::vector<QString> PendingIds() const;
    bool SiteAlive() const;
    // Sends the units in batches; false when the pass ends (a stop, a lost site, units
    // sent but not taken out of the outbox).
    bool SendAll(const std::vector<QString>& ids, CUploadCount& count, std::set<QString>& refused,
                 const std::function<bool(const CUploadCount&)>& stop);
    // A refused batch, each unit on its own: the refused stay pending; false as SendAll.
    bool SendOneByOne(const std::vector<QString>& batch, CUploadCount& count, std::set<QString>& refused);
    void CloseSiteConnection();

    std::filesystem::path m_localStore;
    CSiteSetting m_site;
    QString m_strLocalName, m_strSiteName;
    bool m_bLocalOpen = false, m_bSiteOpen = false;
    bool m_bSchemaRefused = false;   // the last connection's tables could not be written
    int m_nLockWaitMs = kDefaultLockWaitMs;
    std::unique_ptr<CQueries> m_pQueries;
};
