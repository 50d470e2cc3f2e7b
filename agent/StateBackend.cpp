#include "StateBackend.h"

#include "StateCodec.h"

#include <Common/VynDebug.h>
#include <platform/vyntext.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlancore
{

namespace
{

std::wstring W(const std::string& text) { return VynFromUtf8(text); }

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

// mkdir -p; 0 or an errno.
int MakeDirectories(const std::string& dir)
{
    if (dir.empty() || dir == "." || dir == "/")
        return 0;
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    if (const int parent = MakeDirectories(DirectoryOf(dir)); parent != 0)
        return parent;
    // A system-wide file is readable by all; a user's own directory is private.
    const mode_t mode = ::geteuid() == 0 ? 0755 : 0700;
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

// A symbolic link at the path is written through, not replaced.
std::string WriteTarget(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return path;
    return resolved;
}

int WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size())
    {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int ReadAll(int fd, std::string& data)
{
    data.clear();
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        data.append(buffer, static_cast<size_t>(n));
    }
}

// An exclusive flock on the lock file for the object's life.
class FileLock
{
public:
    int Acquire(const std::string& path)
    {
        if (const int err = MakeDirectories(DirectoryOf(path)); err != 0)
            return err;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        m_fd = UniqueFd(fd);
        while (::flock(m_fd.Get(), LOCK_EX) != 0)
            if (errno != EINTR)
                return errno;
        return 0;
    }

private:
    UniqueFd m_fd; // closing it releases the lock
};

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.Release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int UniqueFd::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool StateBackend::FileId::operator==(const FileId& other) const
{
    if (exists != other.exists)
        return false;
    if (!exists)
        return true;
    return dev == other.dev && ino == other.ino && size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec && ctime.tv_sec == other.ctime.tv_sec &&
           ctime.tv_nsec == other.ctime.tv_nsec;
}

namespace
{
template <class Id> void FromStat(const struct stat& st, Id& id)
{
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
}
} // namespace

StateBackend::StateBackend(std::string path) : m_path(std::move(path)), m_lockPath(m_path + ".lock") {}

std::string StateBackend::LastProblem() const
{
    std::shared_lock lock(m_mutex);
    return m_problem;
}

int StateBackend::StatPath(FileId& id) const
{
    struct stat st{};
    if (::stat(m_path.c_str(), &st) != 0)
    {
        id = FileId{};
        // A path through something that is not a directory names no file either.
        return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    }
    FromStat(st, id);
    return 0;
}

void StateBackend::Install(std::shared_ptr<const Inventory> inventory, const FileId& id, UniqueFd pin)
{
    m_inventory = std::move(inventory);
    m_id = id;
    m_pin = std::move(pin);
    m_status = Ok();
    m_problem.clear();
    m_loaded = true;
}

CResult StateBackend::LoadLocked()
{
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
    {
        const int err = errno;
        m_loaded = false;
        g_Debug.Print(L"VlanCore: cannot open the state file %s (errno %d)", W(m_path).c_str(), err);
        return Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(err));
    }
    struct stat st{};
    std::string text;
    int err = ::fstat(fd.Get(), &st) != 0 ? errno : 0;
    if (err == 0)
        err = ReadAll(fd.Get(), text);
    if (err != 0)
    {
        m_loaded = false;
        g_Debug.Print(L"VlanCore: cannot read the state file %s (errno %d)", W(m_path).c_str(), err);
        return Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(err));
    }
    FileId id;
    FromStat(st, id);
    ++m_loads;
    auto inventory = std::make_shared<Inventory>();
    std::string problem;
    if (!DecodeInventory(text, *inventory, problem))
    {
        // Remembered per file, so a refused file is not parsed again per call.
        m_inventory.reset();
        m_id = id;
        m_pin = std::move(fd);
        m_status = Fail(VYN_AGENT_E_STATE_CORRUPT);
        m_problem = problem;
        m_loaded = true;
        g_Debug.Print(L"VlanCore: the state file %s is refused and left as it is: %s", W(m_path).c_str(),
                      W(problem).c_str());
        return m_status;
    }
    Install(std::move(inventory), id, std::move(fd));
    return m_status;
}

CResult StateBackend::CurrentLocked(const FileId& now, std::shared_ptr<const Inventory>& out)
{
    if (!(m_loaded && m_id == now))
        if (const CResult loaded = LoadLocked(); !m_loaded)
            return loaded;
    if (m_status.ulErrCode == VYN_AGENT_OK)
        out = m_inventory;
    return m_status;
}

CResult StateBackend::Write(const Inventory& inventory, FileId& id, UniqueFd& pin)
{
    const std::string target = WriteTarget(m_path);
    const std::string dir = DirectoryOf(target);
    if (const int err = MakeDirectories(dir); err != 0)
        return Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(err));
    const std::string text = EncodeInventory(inventory);
    std::string temp = dir + "/." + BaseOf(target) + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(errno));
    int err = ::fchmod(fd.Get(), 0644) != 0 ? errno : 0;
    if (err == 0)
        err = WriteAll(fd.Get(), text);
    if (err == 0 && ::fsync(fd.Get()) != 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err != 0)
    {
        ::unlink(temp.c_str());
        g_Debug.Print(L"VlanCore: cannot write the state file %s (errno %d)", W(target).c_str(), err);
        return Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(err));
    }
    // The rename itself is durable once the directory is.
    if (UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dirFd)
        ::fsync(dirFd.Get());
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0)
        return Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(errno));
    FromStat(st, id);
    pin = std::move(fd);
    return Ok();
}

CResult StateBackend::CreateDemo(std::shared_ptr<const Inventory>& out)
{
    std::lock_guard writer(m_writer);
    FileLock lock;
    const int lockErr = lock.Acquire(m_lockPath);
    FileId now;
    if (const int err = StatPath(now); err != 0)
        return Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(err));
    std::unique_lock guard(m_mutex);
    if (now.exists)
    {
        // Another process made it meanwhile.
        return CurrentLocked(now, out);
    }
    auto demo = std::make_shared<const Inventory>(DemoInventory());
    FileId id;
    UniqueFd pin;
    const CResult written = lockErr == 0 ? Write(*demo, id, pin) : Fail(VYN_AGENT_E_STATE_LOCK, lockErr);
    if (written.ulErrCode != VYN_AGENT_OK)
    {
        g_Debug.Print(L"VlanCore: the demonstration inventory is served from memory; %s cannot be created",
                      W(m_path).c_str());
        id = FileId{};
        pin = UniqueFd();
    }
    Install(demo, id, std::move(pin));
    out = m_inventory;
    return m_status;
}

CResult StateBackend::Snapshot(std::shared_ptr<const Inventory>& out)
{
    FileId now;
    if (const int err = StatPath(now); err != 0)
        return Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(err));
    {
        std::shared_lock lock(m_mutex);
        if (m_loaded && m_id == now)
        {
            if (m_status.ulErrCode == VYN_AGENT_OK)
                out = m_inventory;
            return m_status;
        }
    }
    if (!now.exists)
        return CreateDemo(out);
    std::unique_lock lock(m_mutex);
    return CurrentLocked(now, out);
}

CResult StateBackend::Update(const std::function<CResult(Inventory&)>& change)
{
    std::lock_guard writer(m_writer);
    FileLock lock;
    if (const int err = lock.Acquire(m_lockPath); err != 0)
    {
        g_Debug.Print(L"VlanCore: cannot lock %s (errno %d)", W(m_lockPath).c_str(), err);
        return Fail(VYN_AGENT_E_STATE_LOCK, static_cast<std::uint32_t>(err));
    }
    FileId now;
    if (const int err = StatPath(now); err != 0)
        return Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(err));

    std::shared_ptr<const Inventory> base;
    if (!now.exists)
        base = std::make_shared<const Inventory>(DemoInventory());
    else
    {
        std::unique_lock guard(m_mutex);
        if (const CResult current = CurrentLocked(now, base); current.ulErrCode != VYN_AGENT_OK)
            return current;
    }

    auto work = std::make_shared<Inventory>(*base);
    work->ClearModified();
    const CResult result = change(*work);
    if (!Succeeded(result) || !work->Modified())
        return result;
    work->ClearModified();

    FileId id;
    UniqueFd pin;
    if (const CResult written = Write(*work, id, pin); written.ulErrCode != VYN_AGENT_OK)
        return written;
    std::unique_lock guard(m_mutex);
    Install(std::move(work), id, std::move(pin));
    return result;
}

} // namespace vlancore
