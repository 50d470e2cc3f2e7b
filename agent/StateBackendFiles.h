#pragma once
// The file-system side of the state store: the directory it lives in, the
// checks a path passes before the store opens it, private new files, and
// bounded reads of the legacy JSON file. Every function answers 0 or an errno
// unless it says otherwise; none follows a symbolic link at the final name.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace vlancore
{

// The largest state the agent reads: the JSON file it imports, and the
// database (30,000 VLANs with every setting set take about 20 MiB).
constexpr std::size_t kMaxStateBytes = 64u << 20;

std::string DirectoryOf(const std::string& path);
std::string BaseOf(const std::string& path);

// How the store's files are shared: with the owner alone (0600, directories
// 0700 or, for root, 0755), or readable by an admin group (0640, 0750).
struct FileModes
{
    std::optional<gid_t> group;
    mode_t File() const { return group ? 0640 : 0600; }
    mode_t Directory() const;
};

// mkdir -p, new directories with `modes`.
int MakeDirectories(const std::string& dir, const FileModes& modes);

// A directory only its owner can change: owned by the effective user or
// root, not writable by group or others. EPERM when it is not.
int CheckDirectory(const std::string& dir);

enum class PathKind
{
    Missing,
    Regular, // a regular file of the effective user or root (an admin group reads
             // root's store), writable by no one else
    Unsafe,  // a link, a FIFO, a device, a directory, or someone else's file
};

struct PathCheck
{
    PathKind kind = PathKind::Missing;
    int error = 0; // the errno of a failed lstat; ELOOP, EPERM or EINVAL for Unsafe
    off_t size = 0;
    std::string why; // for Unsafe, in words
};

PathCheck CheckPath(const std::string& path);

// A new file at `path` (O_CREAT | O_EXCL | O_NOFOLLOW), with exactly the
// mode and group of `modes`. The descriptor, or -errno.
int CreatePrivateFile(const std::string& path, const FileModes& modes);

// Removes the files in `dir` whose names begin with `prefix` and that no
// process holds an flock on (left by a process killed while making them),
// with their SQLite side files.
void RemoveAbandoned(const std::string& dir, const std::string& prefix);

// Reads a regular file of at most `limit` bytes without blocking on a FIFO
// or following a link. EFBIG past the limit; EINVAL for what is not a
// regular file.
int ReadBoundedFile(const std::string& path, std::size_t limit, std::string& text);

} // namespace vlancore
