/*
 * Prepares and checks the store's place on disk with plain system calls. CheckDirectory and
 * CheckPath apply one rule: the owner is the effective user or root, and neither group nor others
 * may write. MakeDirectories and CreatePrivateFile set the mode again after creation, because the
 * umask may have removed bits from it. RemoveAbandoned and ReadBoundedFile open first and then
 * test the descriptor, so the file they test is the one they lock or read. The functions share no
 * state.
 */
#include "StateBackendFiles.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlancore
{

// "/srv/a.db" gives "/srv", "/a.db" gives "/" and "a.db" gives ".", so the result can be opened or
// joined with a name.
std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t FileModes::Directory() const
{
    // The group decides first, also for root. Its members may list and enter but not write, as
    // CheckDirectory refuses group-writable directories.
    if (group)
        return 0750;
    // A system-wide directory may be listed by all; a user's is private.
    return ::geteuid() == 0 ? 0755 : 0700;
}

// Works from the top down by recursion: for "/a/b/c" with only "/a" present, it makes "/a/b" and
// then "/a/b/c". Directories that exist keep their mode and group.
int MakeDirectories(const std::string& dir, const FileModes& modes)
{
    // DirectoryOf ends at "." or "/", so this stops the recursion.
    if (dir.empty() || dir == "." || dir == "/")
        return 0;
    struct stat st
    {
    };
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    if (const int parent = MakeDirectories(DirectoryOf(dir), modes); parent != 0)
        return parent;
    // EEXIST means that another process took the name since the stat above; its mode and group are
    // left as they are.
    if (::mkdir(dir.c_str(), modes.Directory()) != 0)
        return errno == EEXIST ? 0 : errno;
    // Exactly the mode asked for, whatever the umask, and the admin group.
    if (modes.group && ::chown(dir.c_str(), static_cast<uid_t>(-1), *modes.group) != 0)
        return errno;
    return ::chmod(dir.c_str(), modes.Directory()) == 0 ? 0 : errno;
}

int CheckDirectory(const std::string& dir)
{
    struct stat st
    {
    };
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return EPERM;
    // 0755 passes; 0775 fails, and so does 01777, since the sticky bit is not considered.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ? EPERM : 0;
}

// A failed lstat other than ENOENT leaves the kind at Missing with an error set, so callers must
// look at the error before they take the path as free.
PathCheck CheckPath(const std::string& path)
{
    PathCheck check;
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0)
    {
        check.error = errno == ENOENT ? 0 : errno;
        return check;
    }
    // Unsafe until the last branch is reached, so a test added to the chain refuses by default.
    check.kind = PathKind::Unsafe;
    check.size = st.st_size;
    if (S_ISLNK(st.st_mode))
    {
        check.error = ELOOP;
        check.why = "it is a symbolic link";
    }
    else if (!S_ISREG(st.st_mode))
    {
        check.error = EINVAL;
        check.why = "it is not a regular file";
    }
    else if (st.st_uid != ::geteuid() && st.st_uid != 0)
    {
        check.error = EPERM;
        check.why = "it belongs to another user";
    }
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        check.error = EPERM;
        check.why = "others may write it";
    }
    else
        check.kind = PathKind::Regular;
    return check;
}

int CreatePrivateFile(const std::string& path, const FileModes& modes)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modes.File());
    if (fd < 0)
        return -errno;
    // Keeps the first failure, because the close and unlink below may overwrite errno.
    int err = 0;
    if (modes.group && ::fchown(fd, static_cast<uid_t>(-1), *modes.group) != 0)
        err = errno;
    // With a umask of 077 the open above would make 0600 out of 0640; this restores the group's
    // read bit.
    if (err == 0 && ::fchmod(fd, modes.File()) != 0)
        err = errno;
    if (err == 0)
        return fd;
    ::close(fd);
    ::unlink(path.c_str());
    return -err;
}

void RemoveAbandoned(const std::string& dir, const std::string& prefix)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> list(::opendir(dir.c_str()), &::closedir);
    if (!list)
        return;
    while (const dirent* entry = ::readdir(list.get()))
    {
        const std::string name = entry->d_name;
        // A further '-' after the prefix marks a side file such as "-wal". It is skipped here and
        // goes only together with its main file, whose lock decides.
        if (name.compare(0, prefix.size(), prefix) != 0 || name.find('-', prefix.size()) != std::string::npos)
            continue;
        const std::string path = dir + "/" + name;
        // O_NONBLOCK keeps a FIFO of that name from blocking the open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st
        {
        };
        // A living maker still holds its lock, so LOCK_NB fails at once and its file stays. Our
        // own lock lasts until the close, after the unlinks.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            for (const char* side : {"", "-journal", "-wal", "-shm"})
                ::unlink((path + side).c_str());
        ::close(fd);
    }
}

// The text is complete only when 0 is returned; after a failed read it may hold part of the file
// or padding.
int ReadBoundedFile(const std::string& path, std::size_t limit, std::string& text)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Closes the descriptor on each return below; the returned errno is read before the destructor
    // runs.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (static_cast<std::size_t>(st.st_size) > limit)
        return EFBIG;
    // The size may change while reading: read at most one byte past the limit.
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t done = 0;
    for (;;)
    {
        // With a limit of 100 and a size of 60 the buffer starts at 61 bytes. If the file grows
        // and fills it, the next size is 101, not 122; filling that too proves the file too large.
        if (done == text.size())
        {
            if (text.size() > limit)
                return EFBIG;
            text.resize(std::min(text.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return done > limit ? EFBIG : 0;
}

} // namespace vlancore
