#pragma once

#include "LineRow.h"
#include "OwnFile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Setting: the folder of the line log, or "off".
inline constexpr const char* kLogDirSetting = "DORVA4_LOG_DIR";

// The log's folder from the setting's value: `fallback` when it is unset or empty,
// nullopt when it is "off".
std::optional<std::filesystem::path> LineLogFolder(const char* setting, const std::filesystem::path& fallback);

// The line record on disk: one file a day (line-YYYY-MM-DD.log, local date), one row
// a line, written through per row. At most a cap of bytes a day, then one "log full
// for today" row and nothing more until the next day; the cap and that one row hold
// for all the programs writing the folder (COwnFile's lock). A row is written whole
// or not at all (a full disk), and always starts on a line of its own. A folder or
// file that cannot be opened (a link, a FIFO: see COwnFile) is reported once; then
// the log stays off and the program goes on. A row that cannot be written is lost,
// reported once, and the next rows are tried.
class CLineLog {
public:
    static constexpr std::uint64_t kDefaultCapBytes = std::uint64_t(64) << 20;
    static constexpr int kKeepDays = 30;
    static constexpr const char* kFullText = "log full for today";
    using Report = std::function<void(const std::string&)>;

    // Creates the folder, removes this log's files older than kKeepDays and opens
    // today's file. `report` gets the one problem, if any.
    CLineLog(std::filesystem::path folder, Report report, std::uint64_t capBytes = kDefaultCapBytes,
             long long nowWallMs = WallNowMs());
    ~CLineLog();
    CLineLog(const CLineLog&) = delete;
    CLineLog& operator=(const CLineLog&) = delete;

    void Write(const CLineRow& row);

    bool Failed() const { return m_bFailed; }
    bool Full() const { return m_bFull; }
    std::filesystem::path File() const { return m_pathFile; }
    // One line for the user: where the log goes, that it is full, or what went wrong.
    std::string Status() const { return m_strStatus; }

    static std::string FileName(const CLocalTime& day);
    // Removes files named line-YYYY-MM-DD.log whose date is more than `keepDays`
    // before `today`; nothing else in the folder is touched. Returns how many.
    static int RemoveOld(const std::filesystem::path& folder, const CLocalTime& today, int keepDays = kKeepDays);

private:
    bool OpenDay(const CLocalTime& day);
    // Whether the file, ending so, is full for today (by this program or another).
    bool FullAt(const COwnFile::CEnd& end) const;
    void Fail(const std::string& what, const std::string& reason);
    void Close();

    std::filesystem::path m_pathFolder;
    std::filesystem::path m_pathFile;
    Report m_report;
    std::uint64_t m_nCap;
    int m_nDay = 0;               // yyyymmdd of the open file
    COwnFile m_file;
    bool m_bFailed = false;
    bool m_bLostReported = false;   // a row could not be written
    bool m_bFull = false;
    std::string m_strStatus;
};
