/*
 * Walks the day folders under "units", reads each JSON record found there and stores the units
 * whose id the store does not know. DayFolders picks and sorts the folders, ReadRecord turns a
 * file into a record or nothing, and CatchUpRecords joins them to the store. A file that gives no
 * record is passed over, while an error of the store ends the walk.
 */
#include "RecordCatchUp.h"

#include "LocalTime.h"
#include "UnitRecordJson.h"

#include <QFile>

#include <algorithm>
#include <system_error>
#include <vector>

namespace {

// A record is a few kilobytes; anything far larger is no record of ours.
constexpr qint64 kMaxRecordBytes = 4 * 1024 * 1024;

// Checks the shape only, as in "2024-05-17"; with fixed widths, comparing such names as text
// compares the dates.
bool IsDayName(const std::u8string& name)
{
    return name.size() == 10 && name[4] == '-' && name[7] == '-' &&
           std::all_of(name.begin(), name.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

// The day folders to look in, oldest first.
std::vector<std::filesystem::path> DayFolders(const std::filesystem::path& units, std::optional<int> days)
{
    // Today counts as one of the days, so 7 goes back 6 times 24 hours. Without a limit the text
    // stays empty and no name sorts before it.
    const std::string first =
        days ? DayText(LocalTime(WallNowMs() - static_cast<long long>(*days - 1) * 24 * 3600 * 1000)) : std::string();
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(units, ec), end; !ec && it != end; it.increment(ec)) {
        const std::u8string name = it->path().filename().u8string();
        // symlink_status does not follow links, so a link to a directory is not entered.
        if (IsDayName(name) && std::string(name.begin(), name.end()) >= first && it->symlink_status(ec).type() == std::filesystem::file_type::directory)
            folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::optional<CUnitRecord> ReadRecord(const std::filesystem::path& file)
{
    QFile in(QString::fromStdU16String(file.u16string()));
    // The size is checked first, so that an oversized file is never read into memory.
    if (in.size() > kMaxRecordBytes || !in.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<CUnitRecord> record = UnitRecordFromJson(in.readAll());
    if (!record || record->strId.empty())
        return std::nullopt;
    return record;
}

}  // namespace

CCatchUp CatchUpRecords(CUnitStore& store, const std::filesystem::path& folder, std::optional<int> days)
{
    CCatchUp result;
    for (const std::filesystem::path& day : DayFolders(folder / "units", days)) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(day, ec), end; !ec && it != end; it.increment(ec)) {
            const std::filesystem::path& file = it->path();
            const std::u8string name = file.filename().u8string();
            // Not the temporary files of a record being written, nor anything planted.
            if (name.empty() || name.front() == '.' || file.extension().u8string() != u8".json" ||
                it->symlink_status(ec).type() != std::filesystem::file_type::regular)
                continue;
            const std::optional<CUnitRecord> record = ReadRecord(file);
            if (!record)
                continue;
            std::vector<bool> known;
            if (!store.Known({record->strId}, known, result.strError))
                return result;
            // Asking first makes a repeated run harmless: units already stored are neither stored
            // nor counted again.
            if (known.front())
                continue;
            // On failure the result still carries the number of units taken before it, next to the
            // reason.
            if (!store.Store(*record, CUnitStore::kStation, result.strError))
                return result;
            ++result.nTaken;
        }
    }
    return result;
}
