/*
 * Opens, locks and writes the files through POSIX descriptors. Open stores a descriptor only once
 * it has proved to be a regular file; TryLock and Unlock work on that descriptor, and AppendLocked
 * relies on running between them, since it measures the end and then writes there. WriteNew stands
 * apart: it takes no lock and relies on a rename or link that fails on a taken name. Reasons come
 * from errno, so it has to be read or saved before another call changes it.
 */
#include "OwnFile.h"

#include "PathText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string Reason(int error)
{
    if (error == ELOOP)
        return "a link, which the tool does not follow";
    return std::strerror(error);
}

bool WriteAll(int fd, std::string_view bytes)
{
    // write may take only part of the bytes, so the rest goes round again; an interrupted call
    // wrote nothing and is simply repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the callers, who build
            // their reason from it.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

COwnFile::ELock COwnFile::TryLock(std::string& error)
{
    // Never a blocking flock: a wait must end in time and hear a signal.
    if (::flock(m_nFd, LOCK_EX | LOCK_NB) == 0)
        return ELock::Taken;
    // An interrupted try counts as Held, so WaitForLock asks `stop` and tries again instead of
    // reporting a failure.
    if (errno == EWOULDBLOCK || errno == EINTR)
        return ELock::Held;
    error = std::strerror(errno);
    return ELock::Failed;
}

void COwnFile::Unlock()
{
    ::flock(m_nFd, LOCK_UN);
}

bool COwnFile::Open(const std::filesystem::path& path, std::string& error)
{
    Close();
    // Read access is needed for the tail, and O_APPEND puts each write at the end whatever the
    // offset. On a link as the last path component O_NOFOLLOW fails with ELOOP, which Reason puts
    // into words.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          0666);
    if (fd < 0) {
        error = Reason(errno);
        return false;
    }
    struct stat st {};
    // The check is made on the open descriptor, not the path, so the file checked is the one
    // written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    m_nFd = fd;
    m_path = path;
    return true;
}

void COwnFile::Close()
{
    // Closing also drops the flock, which is how a lock taken by Hold ends.
    if (m_nFd >= 0)
        ::close(m_nFd);
    m_nFd = -1;
}

bool COwnFile::IsOpen() const
{
    return m_nFd >= 0;
}

bool COwnFile::AppendLocked(const std::function<std::string(const CEnd&)>& make, std::string& error)
{
    struct stat st {};
    if (::fstat(m_nFd, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    CEnd end;
    end.nSize = static_cast<std::uint64_t>(st.st_size);
    // A file of 1000 bytes gives its last 64, read from offset 936; one of 10 bytes gives all 10
    // from offset 0.
    const std::size_t tail = end.nSize < kTailBytes ? static_cast<std::size_t>(end.nSize) : kTailBytes;
    end.strTail.resize(tail);
    const ssize_t read = ::pread(m_nFd, end.strTail.data(), tail, static_cast<off_t>(end.nSize - tail));
    // A failed or short read only shortens the tail; nSize still tells `make` the true size.
    end.strTail.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    const std::string bytes = make(end);
    if (bytes.empty())
        return true;
    if (WriteAll(m_nFd, bytes))
        return true;
    error = std::strerror(errno);
    // No cut row stays behind for the next one to be glued onto.
    if (::ftruncate(m_nFd, static_cast<off_t>(end.nSize)) != 0)
        error += " (and the cut row stays: " + std::string(std::strerror(errno)) + ")";
    return false;
}

std::optional<std::filesystem::path> COwnFile::WriteNew(const std::filesystem::path& folder, const std::string& stem,
                                                        const std::string& ext, std::string_view bytes,
                                                        std::string& error)
{
    // The temporary name starts with a dot: not taken for a record while it is written.
    std::string temp = (folder / PathFromText("." + stem + ext + ".XXXXXX")).string();
    // mkostemp writes the chosen name over the X's in `temp` itself, so the later calls use the
    // real name.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // The bytes are flushed to disk before the file gets its final name, so a name never appears
    // ahead of its content.
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // close may change errno, so the reason for a failed write is saved first.
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        error = std::strerror(written ? errno : writeError);
        ::unlink(temp.c_str());
        return std::nullopt;
    }
    for (int n = 1; n < 1000; ++n) {
        const std::filesystem::path file = NumberedName(folder, stem, ext, n);
        int result = -1;
#ifdef RENAME_NOREPLACE
        // The rename takes the temporary name away with it; the hard link below leaves it, and
        // needs an unlink.
        result = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
        if (result == 0)
            return file;
        if (errno == EEXIST)
            continue;
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
#endif
        {
            // A file system without an exclusive rename: a hard link fails as well on
            // a name that is taken.
            result = ::link(temp.c_str(), file.c_str());
            if (result == 0) {
                ::unlink(temp.c_str());
                return file;
            }
            if (errno == EEXIST)
                continue;
        }
        break;
    }
    // When all 999 names are taken, errno is still EEXIST from the last try.
    error = std::strerror(errno);
    ::unlink(temp.c_str());
    return std::nullopt;
}
