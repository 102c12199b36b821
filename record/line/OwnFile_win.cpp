/*
 * Does the file work through Win32 handles: Open keeps a handle only for a plain disk file,
 * TryLock and Unlock lock a single byte through it, and AppendLocked writes the row between the
 * two. Reads and writes carry their own offset in an OVERLAPPED, so nothing depends on the
 * handle's file position. WriteNew uses no lock; it fills a temporary file and moves it to the
 * first free name. Reasons come from GetLastError, which has to be read before a later call
 * replaces it.
 */
#include "OwnFile.h"

#include "PathText.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace {

HANDLE Handle(void* h)
{
    return static_cast<HANDLE>(h);
}

std::string Reason(DWORD code)
{
    // The system allocates this buffer itself, so it is given back with LocalFree below.
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = n > 0 && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    // System messages end in a full stop and a line end; "Access is denied." and its line end
    // become "Access is denied", which fits inside a longer message.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

OVERLAPPED At(std::uint64_t offset)
{
    OVERLAPPED o{};
    // An OVERLAPPED holds the offset in two halves: kLockByte becomes OffsetHigh 0x7FFFFFFF and
    // Offset 0.
    o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// The programs sharing the folder lock one byte far past any real end: Windows'
// locks are mandatory, and this one never stands in the way of a read or write.
constexpr std::uint64_t kLockByte = 0x7FFFFFFF00000000ull;

bool WriteAllAt(HANDLE h, std::uint64_t offset, std::string_view bytes)
{
    while (!bytes.empty()) {
        OVERLAPPED o = At(offset);
        DWORD written = 0;
        // WriteFile counts in a DWORD, so large data goes in pieces of at most 256 MiB: 600 MiB is
        // written as 256, 256 and 88.
        const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        // A write that succeeds with 0 bytes also ends the loop, which would otherwise never
        // finish.
        if (!WriteFile(h, bytes.data(), chunk, &written, &o) || written == 0)
            return false;
        bytes.remove_prefix(written);
        offset += written;
    }
    return true;
}

}  // namespace

bool COwnFile::Open(const std::filesystem::path& path, std::string& error)
{
    Close();
    // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or junction is opened itself, and
    // then refused below, instead of being followed.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = Reason(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The type is asked first, so a pipe or device is refused without its attributes being read.
    // `info` starts zeroed, so when either call fails the reason below is "not a regular file".
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        error = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                    ? "a link, which the tool does not follow"
                    : "not a regular file";
        CloseHandle(h);
        return false;
    }
    m_hFile = h;
    m_path = path;
    return true;
}

void COwnFile::Close()
{
    // Closing the handle also gives up a lock taken by Hold, which has no unlock of its own.
    if (m_hFile != nullptr)
        CloseHandle(Handle(m_hFile));
    m_hFile = nullptr;
}

bool COwnFile::IsOpen() const
{
    return m_hFile != nullptr;
}

COwnFile::ELock COwnFile::TryLock(std::string& error)
{
    // Never a blocking LockFileEx: a wait must end in time and hear a signal.
    OVERLAPPED lockAt = At(kLockByte);
    if (LockFileEx(Handle(m_hFile), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockAt))
        return ELock::Taken;
    const DWORD code = GetLastError();
    // Both codes mean the lock was not granted at once, so WaitForLock goes on trying; any other
    // code ends the wait as Failed.
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return ELock::Held;
    error = Reason(code);
    return ELock::Failed;
}

void COwnFile::Unlock()
{
    // The range has to match the one TryLock locked, the same offset and one byte, or the system
    // does not release it.
    OVERLAPPED unlockAt = At(kLockByte);
    UnlockFileEx(Handle(m_hFile), 0, 1, 0, &unlockAt);
}

bool COwnFile::AppendLocked(const std::function<std::string(const CEnd&)>& make, std::string& error)
{
    const HANDLE h = Handle(m_hFile);
    bool ok = false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        error = Reason(GetLastError());
    } else {
        CEnd end;
        end.nSize = static_cast<std::uint64_t>(size.QuadPart);
        // With 100 bytes in the file the tail is 64 bytes read from offset 36; with 10 it is all
        // 10 from offset 0.
        const std::size_t tail = end.nSize < kTailBytes ? static_cast<std::size_t>(end.nSize) : kTailBytes;
        end.strTail.resize(tail);
        OVERLAPPED readAt = At(end.nSize - tail);
        DWORD read = 0;
        // A failed read leaves the tail empty and the append goes on; `make` still gets the true
        // size.
        if (tail == 0 || !ReadFile(h, end.strTail.data(), static_cast<DWORD>(tail), &read, &readAt))
            read = 0;
        end.strTail.resize(read);
        const std::string bytes = make(end);
        // The row starts at the size measured under the lock, which stays the end as long as the
        // other writers take the lock too. No bytes from `make` counts as success.
        ok = bytes.empty() || WriteAllAt(h, end.nSize, bytes);
        if (!ok) {
            // Read before the file is cut back, since that call can replace the last error.
            error = Reason(GetLastError());
            // No cut row stays behind for the next one to be glued onto.
            FILE_END_OF_FILE_INFO eof{};
            eof.EndOfFile.QuadPart = static_cast<LONGLONG>(end.nSize);
            SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof);
        }
    }
    return ok;
}

std::optional<std::filesystem::path> COwnFile::WriteNew(const std::filesystem::path& folder, const std::string& stem,
                                                        const std::string& ext, std::string_view bytes,
                                                        std::string& error)
{
    // The process id keeps programs apart and the counter keeps calls within one program apart, on
    // different threads too.
    static std::atomic<unsigned> s_nTemp{0};
    std::filesystem::path temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // The temporary name starts with a dot: not taken for a record while it is written.
    for (int tries = 0; h == INVALID_HANDLE_VALUE && tries < 100; ++tries) {
        temp = folder / PathFromText("." + stem + ext + "." + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++s_nTemp) + ".tmp");
        // CREATE_NEW fails on a name that exists, and share mode 0 keeps others from opening the
        // file while it is written.
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // Only a taken name is worth another number; any other error would come back each time.
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = Reason(GetLastError());
        return std::nullopt;
    }
    const bool written = WriteAllAt(h, 0, bytes) && FlushFileBuffers(h);
    // Saved before CloseHandle can change it; it is used only when the write or the flush failed.
    const DWORD writeError = GetLastError();
    // The handle shares nothing, delete access included, so the move below would fail while it is
    // open.
    CloseHandle(h);
    if (!written) {
        error = Reason(writeError);
        DeleteFileW(temp.c_str());
        return std::nullopt;
    }
    for (int n = 1; n < 1000; ++n) {
        const std::filesystem::path file = NumberedName(folder, stem, ext, n);
        // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that is taken.
        if (MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH))
            return file;
        // A taken name leads on to the next number, up to 999; anything else stops here, and its
        // error becomes the reason.
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    error = Reason(GetLastError());
    DeleteFileW(temp.c_str());
    return std::nullopt;
}
