#pragma once

#include <chrono>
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

    // A lock another program holds is waited for at most kLockWait, and on each file
    // once: after a wait ran out, the lock is only tried (a row lost at once while it
    // is still held) until it is taken again. A wait also ends, and the row is lost,
    // as soon as `stop` says so (a station run's signal); set once at start.
    static constexpr std::chrono::milliseconds kLockWait{2000};
    static void SetStopWaiting(bool (*stop)());

    // Takes the file's lock and keeps it until Close: a lock file that lets one
    // program of the bench at a time do a job. Waits at most `wait` for another
    // program to let go (a wait `stop` also ends). The system lets go when the
    // holder ends, however it ends: no lock stays behind a killed program.
    // Held when the wait ran out, Failed with the reason in `error`.
    enum class ELock { Taken, Held, Failed };
    ELock Hold(std::chrono::milliseconds wait, std::string& error);

    // Writes `bytes` as a new file in `folder` named `stem` + `ext` or, while that is
    // taken (by anything, a link included), `stem`-2 + `ext`, -3, ...: written in
    // full under a temporary name first, then given the first free name without
    // replacing anything. `stem` is UTF-8. The file, or nullopt with the reason.
    static std::optional<std::filesystem::path> WriteNew(const std::filesystem::path& folder, const std::string& stem,
                                                         const std::string& ext, std::string_view bytes,
                                                         std::string& error);

private:
    // Takes the lock as said above; false with the reason.
    bool Lock(std::string& error);
    // Tries until the lock is taken or `wait` is over; Held when it ran out.
    ELock WaitForLock(std::chrono::milliseconds wait, std::string& error);
    // One try without waiting, and its release (per system).
    ELock TryLock(std::string& error);
    void Unlock();
    bool AppendLocked(const std::function<std::string(const CEnd&)>& make, std::string& error);

    // The `n`th name WriteNew tries: `stem` + `ext`, then `stem`-2 + `ext`, ...
    static std::filesystem::path NumberedName(const std::filesystem::path& folder, const std::string& stem,
                                              const std::string& ext, int n);

    std::filesystem::path m_path;
#ifdef _WIN32
    void* m_hFile = nullptr;
#else
    int m_nFd = -1;
#endif
};
