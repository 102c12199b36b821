#pragma once

#include "SchemaVersion.h"
#include "UnitRecord.h"

#include <QSqlDatabase>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The bench's own store of finished units: units.sqlite in the log folder, through
// Qt SQL's SQLite driver, with the tables of package/site-schema.sql (SiteSchema.h).
// The window and any number of station runs on the bench write it at once: it is in
// WAL mode, each unit is one transaction that waits for the others, and the tables
// are made or upgraded in a transaction of their own. A wait for the others ends
// within kLockWaitMs, and an object waits so at most once: after one such wait it
// tries once and gives up (the unit's JSON record still brings it in later, see
// RecordCatchUp.h). The file is refused when it is a link, a FIFO or anything but a
// regular file, as the tool's other own files are.
//
// Local only: table outbox (unit_id TEXT PRIMARY KEY) names each unit stored and not
// yet uploaded to the site database; the uploader removes a unit's row once the site
// database has committed the unit.
//
// Texts are stored as the window shows them (UTF-8): the terminal's as TerminalQText.h
// decodes them, the tool's own in the system's code page. A step's reply_hex keeps the
// reply's bytes exactly (TerminalText.h's HexBytes: "56 45 52"). Every value is a bound
// parameter: what the terminal sent is stored as it is and never read as SQL.
//
// One object is one connection of Qt SQL's, named for it and its thread: use it on the
// thread that made it (a QSqlDatabase is per thread).
class CUnitStore {
public:
    static constexpr const char* kFileName = "units.sqlite";
    // How long a write waits for the other programs' writes to the file, at most
    // once per object, and how often it asks whether to stop meanwhile.
    static constexpr int kLockWaitMs = 2000;
    static constexpr int kLockSliceMs = 100;
    // The origin column.
    static constexpr const char* kWindow = "window";
    static constexpr const char* kStation = "station";

    // Nothing is opened yet (see Open).
    explicit CUnitStore(std::filesystem::path folder);
    ~CUnitStore();
    CUnitStore(const CUnitStore&) = delete;
    CUnitStore& operator=(const CUnitStore&) = delete;

    // Asked while a write waits for the lock: true ends the wait (a signal).
    void SetStop(std::function<bool()> stop) { m_fnStop = std::move(stop); }

    // Opens the file, making it (and the folder) when missing, with its tables made
    // or upgraded. False with the reason when it cannot; a later call tries again.
    // A file from a newer program (a higher schema_version) opens for reading only.
    bool Open(std::string& error);
    // Stores a finished unit (`origin`: kWindow or kStation; the record's own origin
    // when it has one), opening the file first when needed: its units row, its steps
    // rows and its outbox row, all or none.
    bool Store(const CUnitRecord& unit, const char* origin, std::string& error);
    // Which of these unit ids the store has (the others are missing). False with the
    // reason when it cannot be read.
    bool Known(const std::vector<std::string>& ids, std::vector<bool>& known, std::string& error);

    std::filesystem::path File() const { return m_pathFile; }
    // This object's open connection (invalid before Open).
    QSqlDatabase Database() const;

private:
    bool OpenConnection(std::string& error);
    bool MakeTables(std::string& error);
    // BEGIN IMMEDIATE, waiting for the other writers as the class says.
    bool BeginWrite(std::string& error);
    // Runs `sql`, waiting so while another program holds the file.
    bool RunWaiting(const QString& sql, std::string& error);
    bool InsertUnit(const CUnitRecord& unit, const char* origin, std::string& error);

    std::filesystem::path m_pathFile;
    QString m_strConnection;
    bool m_bOpen = false;
    bool m_bWaitedOut = false;   // a wait for the lock has ended at its bound
    CSchemaState m_state;
    std::function<bool()> m_fnStop;
};
