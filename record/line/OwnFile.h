#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A file of the tool's own in its log folder (the day's log, the day's units CSV),
// which windows and station runs on one bench share. It is opened so that nothing
// planted there can redirect or stall it: no link is followed, opening never blocks
// (a FIFO), and anything but a regular file is refused. Rows are added under a lock
// that every program writing the folder takes, each row whole or not at all.
class COwnFile {
public:
    COwnFile() = default;
    ~COwnFile();
    COwnFile(const COwnFile&) = delete;
    COwnFile& operator=(const COwnFile&) = delete;

    // Opens `path` to add rows, creating it when missing. False with the reason.
    bool Open(const std::filesystem::path& path, std::string& error);
    void Close();
    bool IsOpen() const;

    // The file's end when a row is added.
    struct CEnd {
        std::uint64_t nSize = 0;
        std::string strTail;   // its last kTailBytes bytes (all of a shorter file)
    };
    static constexpr std::size_t kTailBytes = 64;
    // With the file locked against the other programs: `make` gives the bytes to add
    // from the file's end as it is now (empty: nothing). They are added whole, or the
    // file is cut back to where it ended. False with the reason.
    bool Append(const std::function<std::string(const CEnd&)>& make, std::string& error);

    // Writes `bytes` as a new file in `folder` named `stem` + `ext` or, while that is
    // taken (by anything, a link included), `stem`-2 + `ext`, -3, ...: written in
    // full under a temporary name first, then given the first free name without
    // replacing anything. `stem` is UTF-8. The file, or nullopt with the reason.
    static std::optional<std::filesystem::path> WriteNew(const std::filesystem::path& folder, const std::string& stem,
                                                         const std::string& ext, std::string_view bytes,
                                                         std::string& error);

private:
    // The `n`th name WriteNew tries: `stem` + `ext`, then `stem`-2 + `ext`, ...
    static std::filesystem::path NumberedName(const std::filesystem::path& folder, const std::string& stem,
                                              const std::string& ext, int n);

#ifdef _WIN32
    void* m_hFile = nullptr;
#else
    int m_nFd = -1;
#endif
};

// A path from UTF-8 text (std::filesystem takes a std::string in the system's
// narrow code page on Windows).
std::filesystem::path Utf8Path(std::string_view text);
