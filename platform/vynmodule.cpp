/*
 * Maps the Windows module calls onto the dynamic loader and finds files that lie beside a module
 * or in the system directory. LoadLibraryW turns a Windows name into candidate file names, Resolve
 * finds a path for each, and Open tries them in turn. Failure texts gather in a string kept per
 * thread, which VynLastLoadError hands out, while the Windows error code goes through
 * SetLastError. The system directory comes from the registry when a value is set there.
 */
#include <platform/vynmodule.h>
#include <platform/vynregistry.h>
#include <platform/vynsys.h>
#include <platform/vyntext.h>

#include <cwchar>
#include <dirent.h>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Belongs to one thread, so a failure on another thread does not overwrite the text before it is
// read.
thread_local std::string t_loadError;

void* Open(const std::string& path)
{
    // Drops any older message, so that the one read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes a module with unresolved functions fail here, where the next candidate can be
    // tried, and not at a later call.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
    {
        const char* e = dlerror();
        // Failures of several candidates are joined, since the telling one need not be the last.
        if (!t_loadError.empty())
            t_loadError += "; ";
        t_loadError += e != nullptr ? e : path + ": cannot be loaded";
    }
    return h;
}

// Windows finds a module whatever the case of its file name: when the exact
// name is not there, an entry of the same directory that differs only in
// case is taken.
std::string CaseInsensitiveMatch(const std::string& path)
{
    struct stat sb
    {
    };
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || ::stat(path.c_str(), &sb) == 0)
        return path;
    // For a file directly under the root the part before the slash is empty, so "/" has to be put
    // in. Only the last component is matched without case; the directory must exist as written.
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    const std::wstring wanted = VynFromUtf8(path.substr(slash + 1));
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return path;
    std::string found = path;
    while (dirent* e = ::readdir(d))
    {
        if (VynEqualsNoCase(VynFromUtf8(e->d_name), wanted))
        {
            // The name is copied while the directory is open, because the entry belongs to the
            // directory stream.
            found = path.substr(0, slash + 1) + e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// The directories the loader searches for this module's own dependencies
// (its run path, LD_LIBRARY_PATH, the system directories). A bare name is
// looked up there first, so the search does not depend on which object
// calls dlopen (a sanitizer's interceptor would otherwise be the caller).
const std::vector<std::string>& SearchDirs()
{
    static const std::vector<std::string> dirs = []
    {
        std::vector<std::string> out;
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) == 0 || info.dli_fname == nullptr)
            return out;
        // RTLD_NOLOAD only gives a handle to an object that is already loaded. If the loader does
        // not know it under this name, the main program's handle is used instead. Either handle is
        // released by dlclose below.
        void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (self == nullptr)
            self = dlopen(nullptr, RTLD_LAZY);
        if (self == nullptr)
            return out;
        Dl_serinfo size{};
        // The first query gives the size of the whole result, which holds the list and the strings
        // it points to.
        if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo))
        {
            std::vector<unsigned char> buf(size.dls_size);
            auto* si = reinterpret_cast<Dl_serinfo*>(buf.data());
            si->dls_size = size.dls_size;
            si->dls_cnt = size.dls_cnt;
            // The size query is repeated on the full buffer because it also sets up the header
            // that the next request needs. The strings lie inside buf and are copied out before it
            // goes.
            if (dlinfo(self, RTLD_DI_SERINFOSIZE, si) == 0 && dlinfo(self, RTLD_DI_SERINFO, si) == 0)
                for (unsigned i = 0; i < si->dls_cnt; ++i)
                    if (si->dls_serpath[i].dls_name != nullptr && *si->dls_serpath[i].dls_name != 0)
                        out.emplace_back(si->dls_serpath[i].dls_name);
        }
        dlclose(self);
        return out;
    }();
    return dirs;
}

// A bare name as the loader would find it, or the name itself.
std::string Resolve(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return CaseInsensitiveMatch(name);
    // The first directory that has the file wins, with the name's case as given. If none has it,
    // the bare name is left to dlopen's own search.
    for (const std::string& dir : SearchDirs())
    {
        const std::string path = dir + "/" + name;
        if (::access(path.c_str(), F_OK) == 0)
            return path;
    }
    return name;
}

bool EndsWithDll(const std::string& s)
{
    if (s.size() < 4)
        return false;
    std::string tail = s.substr(s.size() - 4);
    for (char& c : tail)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return tail == ".DLL";
}
} // namespace

HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    t_loadError.clear();
    if (lpLibFileName == nullptr || *lpLibFileName == 0)
    {
        t_loadError = "no module name";
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name = VynToUtf8(lpLibFileName);
    for (char& c : name)
        if (c == '\\')
            c = '/';
    std::vector<std::string> tries;
    if (EndsWithDll(name))
    {
        // "plugins\Foo.DLL" has become "plugins/Foo.DLL" by now and gives three tries:
        // "plugins/Foo.so", "plugins/libFoo.so" and then the name itself.
        const std::string stem = name.substr(0, name.size() - 4);
        const size_t slash = stem.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : stem.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
        tries.push_back(dir + base + ".so");
        tries.push_back(dir + "lib" + base + ".so");
    }
    tries.push_back(name);
    for (const std::string& path : tries)
    {
        if (void* h = Open(Resolve(path)))
        {
            // Messages of candidates that failed before this one are dropped, so a successful load
            // leaves no error text.
            t_loadError.clear();
            SetLastError(ERROR_SUCCESS);
            return h;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName)
{
    if (hModule == nullptr || lpProcName == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    dlerror();
    void* sym = dlsym(hModule, lpProcName);
    // A symbol whose address is null is reported as not found as well, since callers could not
    // call it.
    if (sym == nullptr)
    {
        const char* e = dlerror();
        t_loadError = e != nullptr ? e : std::string(lpProcName) + ": not found";
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE hModule)
{
    if (hModule == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Gives back one reference; the loader may keep the module while others remain.
    return dlclose(hModule) == 0 ? TRUE : FALSE;
}

// Takes the directory of the loaded object that contains address and appends name. When the loader
// does not know the address, or its path has no slash, name comes back alone and is relative to
// the working directory. name must not be null.
std::string VynPathBesideModule(const void* address, const char* name)
{
    Dl_info info{};
    if (::dladdr(address, &info) != 0 && info.dli_fname != nullptr)
    {
        const std::string self = info.dli_fname;
        if (const std::size_t slash = self.rfind('/'); slash != std::string::npos)
            return self.substr(0, slash + 1) + name;
    }
    return name;
}

// The pointer stays valid until a later LoadLibraryW or GetProcAddress on this thread changes the
// text.
const char* VynLastLoadError()
{
    return t_loadError.c_str();
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    std::wstring dir = L"/usr/lib";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ZUBARO\\Network_Services", 0, KEY_READ, &key) ==
        ERROR_SUCCESS)
    {
        DWORD type = 0;
        DWORD size = 0;
        // The first query asks for type and size only. The open key keeps its snapshot, so the
        // value cannot change before the second query reads it.
        if (RegQueryValueExW(key, L"SystemDirectory", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(wchar_t))
        {
            // The extra element stays zero, so text stored without a terminating zero still ends
            // inside the buffer.
            std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, 0);
            DWORD cb = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
            if (RegQueryValueExW(key, L"SystemDirectory", nullptr, &type,
                                 reinterpret_cast<LPBYTE>(buf.data()), &cb) == ERROR_SUCCESS &&
                buf[0] != 0)
                dir = buf.data();
        }
        RegCloseKey(key);
    }
    // As with the environment call, a missing or short buffer gets the needed size including the
    // zero; a copy returns the length without it.
    if (lpBuffer == nullptr || uSize <= dir.size())
        return static_cast<UINT>(dir.size() + 1);
    std::wmemcpy(lpBuffer, dir.c_str(), dir.size() + 1);
    return static_cast<UINT>(dir.size());
}
