#include "OwnFile.h"

// The parts of the log folder's files that are the same on every system; the rest is
// in OwnFile_unix.cpp and OwnFile_win.cpp.

std::filesystem::path Utf8Path(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

COwnFile::~COwnFile()
{
    Close();
}

std::filesystem::path COwnFile::NumberedName(const std::filesystem::path& folder, const std::string& stem,
                                             const std::string& ext, int n)
{
    return folder / Utf8Path(stem + (n == 1 ? std::string() : '-' + std::to_string(n)) + ext);
}
