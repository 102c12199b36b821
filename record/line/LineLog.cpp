/*
 * Keeps one text file a day and appends rows to it through CLineLog::Write, which switches files
 * when a row's local date differs from that of the open one. What to append is decided inside a
 * callback given to COwnFile::Append, from the file's end as it is at that moment, because other
 * programs may add to the same file. Fail turns the log off for the object's life, while a failed
 * append loses only that row.
 */
#include "LineLog.h"

#include "PathText.h"

#include <cstdio>

#include <chrono>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Packs the date so that days compare as one int: 2026-12-15 gives 20261215. No real date gives 0,
// the value m_nDay has before a file is opened.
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
    // Each 'd' stands for one digit, which works because the fixed letters of the name hold no
    // 'd'. The equal length keeps the offsets 5, 10 and 13 below inside the name.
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
    // Digits alone do not make a date: line-2026-02-30.log gets this far and is refused here, so
    // RemoveOld leaves it.
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date);
}

// The row that ends a full day.
std::string FullLine(long long ms, long long wallMs)
{
    CLineRow full;
    full.kind = CLineRow::Kind::Note;
    full.nMs = ms;
    full.nWallMs = wallMs;
    full.strWhat = CLineLog::kFullText;
    return full.PlainLine() + '\n';
}

// How every full row ends, whatever its time: no other row can end so, as a note's
// text holds no tab.
std::string FullRowEnd()
{
    // The time is the only part that varies between full rows, so the text from the first tab on
    // is the same for each.
    CLineRow full;
    full.strWhat = CLineLog::kFullText;
    const std::string line = full.PlainLine() + '\n';
    return line.substr(line.find('\t'));
}

// After a row that was cut (a crash, an older program), a row starts with a line end
// of its own.
std::string Lead(const COwnFile::CEnd& end)
{
    return !end.strTail.empty() && end.strTail.back() != '\n' ? "\n" : "";
}

}  // namespace

std::optional<fs::path> LineLogFolder(const char* setting, const fs::path& fallback)
{
    if (setting == nullptr || *setting == '\0')
        return fallback;
    if (std::string_view(setting) == "off")
        return std::nullopt;
    return PathFromText(setting);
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
    return "line-" + DayText(day) + ".log";
}

int CLineLog::RemoveOld(const fs::path& folder, const CLocalTime& today, int keepDays)
{
    // A file dated exactly keepDays ago stays: with today 2026-12-15 and 30 days, 2026-11-15 is
    // kept and 2026-11-14 goes.
    const std::chrono::sys_days oldest = Days(today.year, today.month, today.day) - std::chrono::days(keepDays);
    int removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto date = LogFileDate(PathText(it->path().filename()));
        // Has its own error code, so that a file that cannot be removed is skipped and does not
        // end the loop.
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
    std::string error;
    if (!m_file.Open(m_pathFile, error)) {
        Fail("cannot write " + PathText(m_pathFile), error);
        return false;
    }
    // A file that reached the cap earlier today already has its last row.
    m_bFull = false;
    m_file.Append(
        [this](const COwnFile::CEnd& end) {
            m_bFull = FullAt(end);
            return std::string();
        },
        error);
    m_strStatus = (m_bFull ? "Line log full for today: " : "Line log: ") + PathText(m_pathFile);
    return true;
}

bool CLineLog::FullAt(const COwnFile::CEnd& end) const
{
    static const std::string s_strFullEnd = FullRowEnd();
    const std::string_view tail = end.strTail;
    // The time has a fixed width, so FullLine(0, 0) is as long as any full row. While this sum is
    // within the cap, one full row still fits, which Write relies on.
    return end.nSize + Lead(end).size() + FullLine(0, 0).size() > m_nCap ||
           (tail.size() >= s_strFullEnd.size() && tail.substr(tail.size() - s_strFullEnd.size()) == s_strFullEnd);
}

void CLineLog::Write(const CLineRow& row)
{
    if (m_bFailed)
        return;
    const CLocalTime when = LocalTime(row.nWallMs);
    // Tested before m_bFull, since a new day's file ends yesterday's full state.
    if (DayNumber(when) != m_nDay && !OpenDay(when))
        return;
    if (m_bFull)
        return;
    const std::string line = row.PlainLine() + '\n';
    const std::string fullLine = FullLine(row.nMs, row.nWallMs);
    bool filled = false;
    std::string error;
    const bool written = m_file.Append(
        [&](const COwnFile::CEnd& end) -> std::string {
            if (FullAt(end)) {   // another program wrote the full row
                m_bFull = true;
                return {};
            }
            const std::string lead = Lead(end);
            // Room is kept for the row that says the log is full, so the file stays
            // within the cap.
            if (end.nSize + lead.size() + line.size() + fullLine.size() > m_nCap) {
                // With a cap of 1000, a file of 900 bytes and a full row of 40, a row of 60 still
                // goes in (exactly 1000), while one of 70 is replaced by the full row, leaving
                // 940.
                m_bFull = filled = true;
                return lead + fullLine;
            }
            return lead + line;
        },
        error);
    if (!written) {
        // The callback may have set this for a full row that was not written; once cleared, the
        // next row is tried.
        m_bFull = false;
        if (!m_bLostReported) {
            m_bLostReported = true;
            m_strStatus = "Line log: rows lost: cannot write " + PathText(m_pathFile) + ": " + error;
            if (m_report)
                m_report(m_strStatus);
        }
        return;
    }
    if (m_bFull)
        m_strStatus = "Line log full for today: " + PathText(m_pathFile);
    // Only the program that wrote the full row reports it; finding another's changes the status
    // alone.
    if (filled && m_report)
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
    m_file.Close();
}
