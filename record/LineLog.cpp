/*
 * Appends rows to one text file per local day, under a byte cap. The constructor makes the folder,
 * deletes day files past their keep time and opens today's file; Write then changes files whenever
 * a row's own day differs from the open one. A full file swallows further rows until the day
 * changes, while a failure closes the file and makes Write return at once from then on. The status
 * text follows each of these changes.
 */
#include "LineLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// One number per date, 2026-12-15 giving 20261215. It serves only to tell days apart; date
// arithmetic goes through Days.
int DayNumber(const CLocalTime& t)
{
    return t.year * 10000 + t.month * 100 + t.day;
}

std::chrono::sys_days Days(int year, int month, int day)
{
    return std::chrono::sys_days(std::chrono::year(year) / std::chrono::month(unsigned(month)) /
                                 std::chrono::day(unsigned(day)));
}

// The date in "line-YYYY-MM-DD.log", or nullopt for any other name.
std::optional<std::chrono::sys_days> LogFileDate(const std::string& name)
{
    // A 'd' stands for one digit and any other character for itself. Once the loop has passed, the
    // std::stoi calls below see digits only and cannot throw.
    constexpr std::string_view kPattern = "line-dddd-dd-dd.log";
    if (name.size() != kPattern.size())
        return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : name[i] != kPattern[i])
            return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t n) { return std::stoi(name.substr(at, n)); };
    const std::chrono::year_month_day date{std::chrono::year(number(5, 4)),
                                           std::chrono::month(unsigned(number(10, 2))),
                                           std::chrono::day(unsigned(number(13, 2)))};
    // "line-2026-02-30.log" fits the pattern but names no real day, so RemoveOld leaves it alone.
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date);
}

// A path for a message: the system's separators ('\\' on Windows, also for a folder
// given with '/'), as UTF-8.
std::string PathText(fs::path path)
{
    const std::u8string text = path.make_preferred().u8string();
    return std::string(text.begin(), text.end());
}

std::FILE* OpenAppend(const fs::path& path)
{
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"ab");
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace

std::optional<fs::path> LineLogFolder(const char* setting, const fs::path& fallback)
{
    // Unset and empty both mean the fallback. Only the exact text "off" gives nullopt; "OFF" would
    // be taken as a folder name.
    if (setting == nullptr || *setting == '\0')
        return fallback;
    if (std::string_view(setting) == "off")
        return std::nullopt;
    return fs::path(setting);
}

CLineLog::CLineLog(fs::path folder, Report report, std::uint64_t capBytes, long long nowWallMs)
    : m_pathFolder(std::move(folder)), m_report(std::move(report)), m_nCap(capBytes)
{
    std::error_code error;
    fs::create_directories(m_pathFolder, error);
    if (error) {
        Fail("cannot create " + PathText(m_pathFolder), error.message());
        return;
    }
    const CLocalTime today = LocalTime(nowWallMs);
    RemoveOld(m_pathFolder, today);
    OpenDay(today);
}

CLineLog::~CLineLog()
{
    Close();
}

std::string CLineLog::FileName(const CLocalTime& day)
{
    // Must stay in step with the pattern in LogFileDate, or RemoveOld would no longer recognise
    // the files written here.
    char name[48];
    std::snprintf(name, sizeof name, "line-%04d-%02d-%02d.log", day.year % 10000, day.month % 100, day.day % 100);
    return name;
}

int CLineLog::RemoveOld(const fs::path& folder, const CLocalTime& today, int keepDays)
{
    // The oldest day still kept: with today 2026-12-15 and keepDays 30 it is 2026-11-15, and the
    // file of 2026-11-14 goes.
    const std::chrono::sys_days oldest = Days(today.year, today.month, today.day) - std::chrono::days(keepDays);
    int removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto date = LogFileDate(it->path().filename().string());
        // Separate from the loop's error, so a file that cannot be checked or removed is passed
        // over and does not end the listing.
        std::error_code ignored;
        if (date && *date < oldest && it->is_regular_file(ignored) && fs::remove(it->path(), ignored))
            ++removed;
    }
    return removed;
}

bool CLineLog::OpenDay(const CLocalTime& day)
{
    Close();
    m_nDay = DayNumber(day);
    m_pathFile = m_pathFolder / FileName(day);
    m_file = OpenAppend(m_pathFile);
    if (m_file == nullptr) {
        Fail("cannot write " + PathText(m_pathFile), std::strerror(errno));
        return false;
    }
    // Appending continues a file from an earlier run, so the count starts at its present size, or
    // at 0 if that cannot be read.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(m_pathFile, error);
    m_nBytes = error ? 0 : size;
    // A file that reached the cap in an earlier run today already has its last row.
    CLineRow full;
    full.strWhat = kFullText;
    // The 1 is the row's newline. With a cap of 1000 and a closing row of 60 bytes, a file of 940
    // bytes is still open and one of 941 is full.
    m_bFull = m_nBytes + full.PlainLine().size() + 1 > m_nCap;
    m_strStatus = (m_bFull ? "Line log full for today: " : "Line log: ") + PathText(m_pathFile);
    return true;
}

void CLineLog::Write(const CLineRow& row)
{
    if (m_bFailed)
        return;
    // The day comes from the row's own time, not from the clock now, so a row stamped before
    // midnight still goes to the earlier day's file.
    const CLocalTime when = LocalTime(row.nWallMs);
    if (DayNumber(when) != m_nDay && !OpenDay(when))
        return;
    // Tested after the day change because OpenDay sets the flag anew; tested first, one full day
    // would silence the days after it.
    if (m_bFull)
        return;
    std::string line = row.PlainLine() + '\n';
    // Room is kept for the row that says the log is full, so the file stays within the cap.
    CLineRow full;
    full.kind = CLineRow::Kind::Note;
    full.nMs = row.nMs;
    full.nWallMs = row.nWallMs;
    full.strWhat = kFullText;
    const std::string fullLine = full.PlainLine() + '\n';
    // The closing row replaces the row that did not fit. With a cap of 1000, 900 bytes written and
    // a closing row of 60, a row of 40 bytes is written and one of 41 is not.
    if (m_nBytes + line.size() + fullLine.size() > m_nCap) {
        line = fullLine;
        m_bFull = true;
        m_strStatus = "Line log full for today: " + PathText(m_pathFile);
    }
    // Flushed per row: a crash loses nothing already shown.
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() || std::fflush(m_file) != 0) {
        Fail("cannot write " + PathText(m_pathFile), std::strerror(errno));
        return;
    }
    m_nBytes += line.size();
    // Reached with the flag set only by the closing row itself, as later rows return above, so a
    // full file is reported once and not per row.
    if (m_bFull && m_report)
        m_report(m_strStatus);
}

void CLineLog::Fail(const std::string& what, const std::string& reason)
{
    Close();
    m_bFailed = true;
    m_strStatus = "Line log off: " + what + ": " + reason;
    if (m_report)
        m_report(m_strStatus);
}

void CLineLog::Close()
{
    // The null test and the reset below let OpenDay, Fail and the destructor call this in any
    // order without closing a file twice.
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
}
