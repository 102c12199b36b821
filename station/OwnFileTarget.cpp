#include "OwnFileTarget.h"

#include "PathText.h"
#include "UnitStore.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Links are followed this many times at most (the system's own limit is 40).
constexpr int kMaxLinks = 40;

// Where writing `output` ends up: the name itself when it is no link, else where
// its links lead, also when the last one leads nowhere yet.
fs::path Destination(const fs::path& output)
{
    std::error_code ec;
    fs::path at = fs::absolute(output, ec);
    for (int i = 0; i < kMaxLinks && fs::is_symlink(fs::symlink_status(at, ec)); ++i) {
        const fs::path target = fs::read_symlink(at, ec);
        if (ec)
            break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return at;
}

bool Same(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool Affixed(const std::string& name, const std::string& prefix, const std::string& suffix)
{
    return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// What a file named `name` in the log folder itself is, if it is the tool's.
std::optional<std::string> InFolder(const std::string& name)
{
    const std::string store = CUnitStore::kFileName;
    if (name == store || name == store + "-wal" || name == store + "-shm" || name == store + "-journal")
        return "the unit store";
    if (name == store + "-upload.lock")
        return "the site upload's lock";
    if (Affixed(name, "line-", ".log"))
        return "the line log";
    if (Affixed(name, "units-", ".csv"))
        return "the day's unit CSV";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> OwnFileTarget(const fs::path& output, const fs::path& logFolder)
{
    const fs::path destination = Destination(output);
    std::error_code ec;
    const fs::path parent = fs::weakly_canonical(destination.parent_path(), ec);
    // Windows' names are the same in any case.
#ifdef _WIN32
    const std::string name = Lower(PathText(destination.filename()));
#else
    const std::string name = PathText(destination.filename());
#endif
    if (Same(parent, logFolder))
        if (std::optional<std::string> what = InFolder(name))
            return what;
    if (Same(parent.parent_path(), logFolder / "units") && Lower(name).ends_with(".json"))
        return "a unit record";
    // Another name of the store itself (a hard link).
    if (fs::exists(destination, ec))
        for (const char* journal : {"", "-wal", "-shm"})
            if (Same(destination, logFolder / PathFromText(std::string(CUnitStore::kFileName) + journal)))
                return "the unit store";
    return std::nullopt;
}
