/*
 * Serves the Windows registry read calls from a text file in the .reg export format. Opening or
 * querying a root goes through Current, which compares the file with what was last read and, if it
 * changed, has LoadFile read it and Parser build a new VynRegSnapshot. Snapshots are not changed
 * once published and are shared by pointer, so an open handle keeps the data it was opened with
 * while later opens from a root see the new file. Key and value names are stored in upper case,
 * which makes lookups ignore case. The shared State is guarded by its mutex.
 */
#include <platform/vynregistry.h>
#include <platform/vyntext.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct VynRegSnapshot;

// Registry handles point at a VynRegKeyHandle; roots are small constants.
struct VynRegKeyHandle
{
    // Marks a live handle. AsHandle compares it before it uses anything else in the object, and
    // RegCloseKey clears it.
    static constexpr std::uint32_t kMagic = 0x5659524Bu;
    std::uint32_t magic = kMagic;
    // Keeps the data alive for as long as the handle is open, even after the file has been read
    // again.
    std::shared_ptr<const VynRegSnapshot> snapshot;
    std::wstring path; // upper case, "HKEY_LOCAL_MACHINE\SOFTWARE\..."
};

// Data is held as the caller will receive it: text as wchar_t in the platform's width, numbers in
// the machine's byte order.
struct VynRegValue
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct VynRegKeyNode
{
    std::map<std::wstring, VynRegValue> values; // by upper-case name; "" is the default value
};

struct VynRegSnapshot
{
    // The order of the map matters: all keys that start with "A\B\" stand together, which HasKey
    // and the removal in KeyLine rely on.
    std::map<std::wstring, VynRegKeyNode> keys; // by upper-case full path
};

namespace
{
constexpr const char* kDefaultFile = "/etc/vyn2/registry.reg";
constexpr size_t kMaxFileSize = 16u << 20; // far above any real configuration

// Thrown by Parser and caught in LoadFile and VynRegistryCheckText; line counts from 1.
struct ParseError
{
    size_t line;
    std::string what;
};

// Also the test that tells a root from a handle: null means the value is not one of the roots
// served here, and it may then be a pointer.
const wchar_t* RootName(HKEY root)
{
    switch (reinterpret_cast<std::uintptr_t>(root))
    {
    case 0x80000000u:
        return L"HKEY_CLASSES_ROOT";
    case 0x80000001u:
        return L"HKEY_CURRENT_USER";
    case 0x80000002u:
        return L"HKEY_LOCAL_MACHINE";
    case 0x80000003u:
        return L"HKEY_USERS";
    case 0x80000005u:
        return L"HKEY_CURRENT_CONFIG";
    default:
        return nullptr;
    }
}

// The canonical root of a key path's first component, or empty.
std::wstring CanonicalRoot(const std::wstring& upper)
{
    // The argument must be in upper case already, as Components leaves it. Short and long names
    // lead to the same root, so HKLM and HKEY_LOCAL_MACHINE share their keys.
    static const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"HKEY_LOCAL_MACHINE", L"HKEY_LOCAL_MACHINE"},
        {L"HKLM", L"HKEY_LOCAL_MACHINE"},
        {L"HKEY_CURRENT_USER", L"HKEY_CURRENT_USER"},
        {L"HKCU", L"HKEY_CURRENT_USER"},
        {L"HKEY_CLASSES_ROOT", L"HKEY_CLASSES_ROOT"},
        {L"HKCR", L"HKEY_CLASSES_ROOT"},
        {L"HKEY_USERS", L"HKEY_USERS"},
        {L"HKU", L"HKEY_USERS"},
        {L"HKEY_CURRENT_CONFIG", L"HKEY_CURRENT_CONFIG"},
        {L"HKCC", L"HKEY_CURRENT_CONFIG"},
    };
    for (const auto& [alias, canonical] : names)
        if (upper == alias)
            return canonical;
    return {};
}

// Splits on backslashes, drops empty components, upper-cases.
std::vector<std::wstring> Components(std::wstring_view path)
{
    std::vector<std::wstring> parts;
    for (size_t begin = 0; begin < path.size();)
    {
        // With no further backslash find gives npos, and min turns that into the end of the text.
        // "Software\\Foo\" gives SOFTWARE and FOO, since empty parts are skipped.
        const size_t end = std::min(path.find(L'\\', begin), path.size());
        if (end > begin)
        {
            parts.emplace_back(path.substr(begin, end - begin));
            VynMakeUpper(parts.back());
        }
        begin = end + 1;
    }
    return parts;
}

// Whether key lies below parent ("A\B\C" below "A\B").
bool IsBelow(const std::wstring& key, const std::wstring& parent)
{
    // The backslash test keeps "A\BC" from counting as a subkey of "A\B".
    return key.size() > parent.size() && key[parent.size()] == L'\\' &&
           key.compare(0, parent.size(), parent) == 0;
}

// A key exists when the file names it or one of its subkeys.
bool HasKey(const VynRegSnapshot& snapshot, const std::wstring& full)
{
    if (snapshot.keys.count(full) != 0)
        return true;
    // The search starts at full plus a backslash and not at full itself, because other names can
    // sort in between: "A\B 2" comes before "A\B\C", as a space sorts before a backslash.
    const auto below = snapshot.keys.lower_bound(full + L'\\');
    return below != snapshot.keys.end() && IsBelow(below->first, full);
}

// Joins the first n parts, so n one less than the size gives the parent's path.
std::wstring Join(const std::vector<std::wstring>& parts, size_t n)
{
    std::wstring s;
    for (size_t i = 0; i < n; ++i)
    {
        if (i)
            s += L'\\';
        s += parts[i];
    }
    return s;
}

void AppendWide(std::vector<BYTE>& data, std::wstring_view text)
{
    const size_t at = data.size();
    // The new bytes are zero, so the last wchar_t is the terminator without being written.
    data.resize(at + (text.size() + 1) * sizeof(wchar_t)); // with the terminating zero
    std::memcpy(data.data() + at, text.data(), text.size() * sizeof(wchar_t));
}

// Fills the snapshot it is given line by line and throws ParseError at the first fault. The
// snapshot is then half filled, so the caller has to drop it.
class Parser
{
public:
    explicit Parser(VynRegSnapshot& out) : m_out(out) {}

    void Parse(const std::string& text)
    {
        std::string_view body = text;
        // Editors may put a UTF-8 byte order mark first; left in place, it would spoil the
        // comparison with the header line.
        if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF")
            body.remove_prefix(3);
        // Comments are checked too, though only the other lines are read.
        if (VynAsciiPrefix(body) != body.size())
        {
            // Pure ASCII text skips this pass, since it is valid UTF-8 by definition.
            bool ok = true;
            VynFromUtf8(body, &ok);
            if (!ok)
                Fail(LineOfBadUtf8(body), "text is not valid UTF-8");
        }
        const std::vector<std::string_view> lines = SplitLines(body);
        bool header = false;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            // Errors in a hex value that runs over several lines are reported at its first line,
            // because m_line is not moved while the lines are joined.
            m_line = i + 1;
            const std::string_view trimmed = TrimView(lines[i]);
            if (trimmed.empty() || trimmed[0] == ';')
                continue;
            std::wstring line = VynFromUtf8(trimmed);
            if (!header)
            {
                // The first line that is neither blank nor a comment must be a header. Text
                // without such a line passes and gives no keys, which is how a missing or empty
                // file reads as an empty registry.
                if (line != L"Windows Registry Editor Version 5.00" && line != L"REGEDIT4")
                    Fail(m_line, "expected \"Windows Registry Editor Version 5.00\"");
                header = true;
                continue;
            }
            // A hex value may go on over lines ending in a backslash.
            if (line.find(L'=') != std::wstring::npos && IsHexContinuation(line))
                while (!line.empty() && line.back() == L'\\' && i + 1 < lines.size())
                {
                    // The backslash goes and the next line is added without its indent:
                    // "=hex:01,\" followed by "  02" becomes "=hex:01,02". A backslash on the last
                    // line stays and then fails as a bad hex byte.
                    line.pop_back();
                    line += VynFromUtf8(TrimView(lines[++i]));
                }
            if (line[0] == L'[')
                KeyLine(line);
            else
                ValueLine(line);
        }
    }

private:
    // Marked noreturn so that functions such as Quoted may end in a call to it without returning a
    // value.
    [[noreturn]] void Fail(size_t line, const std::string& what) { throw ParseError{line, what}; }
    [[noreturn]] void Fail(const std::string& what) { Fail(m_line, what); }

    // Decodes line by line to find the first bad one; used only once the whole text has failed.
    // Cutting at line ends is sound because a newline byte cannot be part of a longer UTF-8
    // sequence.
    static size_t LineOfBadUtf8(std::string_view body)
    {
        size_t line = 1, start = 0;
        for (size_t i = 0; i <= body.size(); ++i)
        {
            // The step at i == size checks a last line that has no newline.
            if (i == body.size() || body[i] == '\n')
            {
                bool ok = true;
                VynFromUtf8(body.substr(start, i - start), &ok);
                if (!ok)
                    return line;
                ++line;
                start = i + 1;
            }
        }
        return line;
    }

    // The lines of the text, without their line ends ("\n" or "\r\n").
    static std::vector<std::string_view> SplitLines(std::string_view text)
    {
        // The views point into the text, which must outlive them. Text that ends in a newline
        // gives one more empty line, which Parse skips.
        std::vector<std::string_view> lines;
        for (size_t start = 0;;)
        {
            const size_t end = text.find('\n', start);
            std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos)
                return lines;
            start = end + 1;
        }
    }

    // A template so that narrow lines and wide text share it; the result is a view of the same
    // characters.
    template <typename View> static View TrimView(View s)
    {
        size_t b = 0, e = s.size();
        while (b < e && (s[b] == ' ' || s[b] == '\t'))
            ++b;
        while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
            --e;
        return s.substr(b, e - b);
    }

    // Copies the result, so it may be given a temporary, as ValueLine does.
    static std::wstring Trim(std::wstring_view s) { return std::wstring(TrimView(s)); }

    static bool IsHexContinuation(const std::wstring& line)
    {
        // Data written as hex: and as hex(n): both begin with this text.
        const size_t eq = line.rfind(L"=hex");
        return eq != std::wstring::npos;
    }

    // Makes the named key current, or removes it when the name starts with '-'.
    // "[HKLM\Software\Foo]" becomes "HKEY_LOCAL_MACHINE\SOFTWARE\FOO". Naming a key again goes on
    // with the same node, so its values are added to and not replaced as a whole.
    void KeyLine(const std::wstring& line)
    {
        // A line that is only "[" fails here too, so the length minus 2 below cannot wrap around.
        if (line.back() != L']')
            Fail("key line does not end with ']'");
        std::wstring inner = line.substr(1, line.size() - 2);
        bool remove = false;
        if (!inner.empty() && inner[0] == L'-')
        {
            remove = true;
            inner.erase(0, 1);
        }
        std::vector<std::wstring> parts = Components(inner);
        if (parts.empty())
            Fail("empty key name");
        const std::wstring root = CanonicalRoot(parts[0]);
        if (root.empty())
            Fail("unknown root key \"" + VynToUtf8(parts[0]) + "\"");
        parts[0] = root;
        const std::wstring full = Join(parts, parts.size());
        if (remove)
        {
            // The subkeys lie next to each other in the map.
            const auto first = m_out.keys.lower_bound(full + L'\\');
            auto last = first;
            while (last != m_out.keys.end() && IsBelow(last->first, full))
                ++last;
            // Erasing the key itself leaves first and last valid, because full has no trailing
            // backslash and so lies outside their range.
            const bool existed = m_out.keys.erase(full) != 0 || first != last;
            m_out.keys.erase(first, last);
            // The parent may have existed only through this subkey. Giving it a node of its own
            // keeps it from vanishing along with the child; a root needs none.
            if (existed && parts.size() > 1)
                m_out.keys[Join(parts, parts.size() - 1)]; // its parent stays
            // The current key may be among those just erased. Clearing the pointer also makes a
            // value line fail until the next key line.
            m_current = nullptr;
            return;
        }
        // Parents are not stored: a key exists when it or a subkey is named.
        m_current = &m_out.keys[full];
    }

    // Reads a quoted string starting at pos (at the opening quote); pos ends
    // after the closing quote.
    std::wstring Quoted(const std::wstring& line, size_t& pos)
    {
        // Backslash escapes exist for a backslash and a quote alone, so the file text "C:\\Temp"
        // reads as C:\Temp. Any other escape is an error.
        std::wstring s;
        ++pos;
        while (pos < line.size())
        {
            // The run up to the next quote or backslash goes in at once.
            const size_t special = std::min(line.find_first_of(L"\"\\", pos), line.size());
            s.append(line, pos, special - pos);
            pos = special;
            if (pos >= line.size())
                break;
            // Steps over the character found: a quote ends the string, and otherwise it was a
            // backslash and the escaped character follows.
            if (line[pos++] == L'"')
                return s;
            if (pos >= line.size()) // a backslash at the end
                break;
            const wchar_t e = line[pos++];
            if (e != L'\\' && e != L'"')
                Fail("unknown escape \"\\" + VynToUtf8(std::wstring(1, e)) + "\" in a quoted string");
            s += e;
        }
        Fail("unterminated quoted string");
    }

    static int HexDigit(wchar_t c)
    {
        if (c >= L'0' && c <= L'9')
            return c - L'0';
        if (c >= L'a' && c <= L'f')
            return c - L'a' + 10;
        if (c >= L'A' && c <= L'F')
            return c - L'A' + 10;
        return -1;
    }

    std::vector<BYTE> HexBytes(const std::wstring& text)
    {
        // Each byte needs two digits and commas stand between them: "01,0a" gives 1 and 10, while
        // "1,a" and "01," fail. Empty text gives no bytes, so a binary value may be empty.
        std::vector<BYTE> bytes;
        size_t i = 0;
        while (i < text.size())
        {
            while (i < text.size() && (text[i] == L' ' || text[i] == L'\t'))
                ++i;
            if (i >= text.size())
                break;
            const int hi = HexDigit(text[i]);
            const int lo = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            if (hi < 0 || lo < 0)
                Fail("bad hex byte");
            bytes.push_back(static_cast<BYTE>(hi * 16 + lo));
            i += 2;
            while (i < text.size() && (text[i] == L' ' || text[i] == L'\t'))
                ++i;
            if (i < text.size())
            {
                if (text[i] != L',')
                    Fail("expected ',' between hex bytes");
                ++i;
                if (i >= text.size())
                    Fail("hex data ends with ','");
            }
        }
        return bytes;
    }

    // UTF-16LE text of a hex(2)/hex(7) value, as stored in exported files.
    std::vector<BYTE> WideFromUtf16(const std::vector<BYTE>& bytes, DWORD type)
    {
        if (bytes.size() % 2 != 0)
            Fail("string data has an odd number of bytes");
        std::wstring text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        {
            // The low byte comes first: 41 00 is 0x0041, the letter A.
            char32_t u = bytes[i] | (bytes[i + 1] << 8);
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size())
            {
                const char32_t lo = bytes[i + 2] | (bytes[i + 3] << 8);
                if (lo >= 0xDC00 && lo <= 0xDFFF)
                {
                    // Two surrogates make one character. For the bytes 3D D8 00 DE, u is 0xD83D
                    // and lo is 0xDE00, so the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600. A
                    // surrogate without its partner is kept as it is.
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                }
            }
            text += static_cast<wchar_t>(u);
        }
        // The characters are stored again in the width of wchar_t, which is 4 bytes on Linux. No
        // terminating zero is added, unlike in AppendWide; the data has one only if the file does.
        std::vector<BYTE> data;
        for (wchar_t c : text)
        {
            const BYTE* b = reinterpret_cast<const BYTE*>(&c);
            data.insert(data.end(), b, b + sizeof(wchar_t));
        }
        (void)type;
        return data;
    }

    // Reads one name and its data and stores them in the current key. '@' stands for the default
    // value, whose name is empty. The data is recognised by how it starts: a quote, dword:, hex:
    // or hex(type):, or a lone '-' that deletes the value.
    void ValueLine(const std::wstring& line)
    {
        if (m_current == nullptr)
            Fail("value outside a key");
        size_t pos = 0;
        std::wstring name;
        if (line[0] == L'@')
            pos = 1;
        else if (line[0] == L'"')
            name = Quoted(line, pos);
        else
            Fail("expected a value name in quotes or '@'");
        while (pos < line.size() && (line[pos] == L' ' || line[pos] == L'\t'))
            ++pos;
        if (pos >= line.size() || line[pos] != L'=')
            Fail("expected '=' after the value name");
        ++pos;
        while (pos < line.size() && (line[pos] == L' ' || line[pos] == L'\t'))
            ++pos;
        // The name is stored in upper case, so two lines whose names differ only in case set the
        // same value and the later one wins.
        std::wstring upperName = name;
        VynMakeUpper(upperName);
        const std::wstring rest = line.substr(pos);
        if (rest == L"-")
        {
            // Deleting a value that is not there is no error.
            m_current->values.erase(upperName);
            return;
        }
        VynRegValue v;
        if (!rest.empty() && rest[0] == L'"')
        {
            size_t p = 0;
            const std::wstring text = Quoted(rest, p);
            // Anything but blanks after the closing quote is refused, a comment included.
            if (!Trim(rest.substr(p)).empty())
                Fail("unexpected text after the closing quote");
            v.type = REG_SZ;
            AppendWide(v.data, text);
        }
        else if (rest.compare(0, 6, L"dword:") == 0)
        {
            const std::wstring hex = rest.substr(6);
            // Eight digits of 4 bits fill the DWORD exactly, so the loop below cannot overflow.
            // "dword:1f" gives 1 * 16 + 15 = 31.
            if (hex.empty() || hex.size() > 8)
                Fail("dword needs 1 to 8 hex digits");
            DWORD d = 0;
            for (wchar_t c : hex)
            {
                const int h = HexDigit(c);
                if (h < 0)
                    Fail("bad hex digit in dword");
                d = d * 16 + static_cast<DWORD>(h);
            }
            v.type = REG_DWORD;
            v.data.resize(4);
            std::memcpy(v.data.data(), &d, 4);
        }
        else if (rest.compare(0, 4, L"hex:") == 0)
        {
            v.type = REG_BINARY;
            v.data = HexBytes(rest.substr(4));
        }
        else if (rest.compare(0, 4, L"hex(") == 0)
        {
            const size_t close = rest.find(L"):", 4);
            // The type's digits run from index 4 to close. In "hex(2):" close is 5; at 4 the type
            // is empty, and above 12 it has more than 8 digits and would not fit a DWORD.
            if (close == std::wstring::npos || close == 4 || close > 12)
                Fail("expected hex(type):");
            DWORD type = 0;
            for (size_t i = 4; i < close; ++i)
            {
                const int h = HexDigit(rest[i]);
                if (h < 0)
                    Fail("bad value type in hex(type)");
                type = type * 16 + static_cast<DWORD>(h);
            }
            std::vector<BYTE> bytes = HexBytes(rest.substr(close + 2));
            v.type = type;
            // These two types hold UTF-16 in the file and are converted. For the number types the
            // length is checked, so that a reader gets the 4 or 8 bytes it expects.
            if (type == REG_EXPAND_SZ || type == REG_MULTI_SZ)
                bytes = WideFromUtf16(bytes, type);
            else if (type == REG_DWORD && bytes.size() != 4)
                Fail("a dword value needs 4 bytes");
            else if (type == REG_QWORD && bytes.size() != 8)
                Fail("a qword value needs 8 bytes");
            v.data = std::move(bytes);
        }
        else
            Fail("unknown value data");
        m_current->values[upperName] = std::move(v);
    }

    VynRegSnapshot& m_out;
    // Points into the map of m_out. That holds while other keys are added, since a std::map does
    // not move its nodes. It is null before the first key line and after a removal.
    VynRegKeyNode* m_current = nullptr;
    size_t m_line = 0;
};

// What the process last read, together with the file's identity at that time. Everything here is
// read and written with mutex held.
struct State
{
    std::mutex mutex;
    std::shared_ptr<const VynRegSnapshot> snapshot;
    bool loaded = false;
    std::string path;
    std::string problem; // why the file could not be read; empty when it was (or is missing)
    // What the file looked like when it was read.
    bool existed = false;
    // Device and inode reveal a file that was replaced by another under the same name, even when
    // size and time are equal.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
};

State& GetState()
{
    static State* state = new State; // lives past static destruction: handles may outlive it
    return *state;
}

// Asked on each call to Current, so a change of the variable takes effect at the next access to a
// root. An empty variable counts as unset.
std::string RegistryPath()
{
    const char* env = std::getenv("VYN_REGISTRY");
    return (env != nullptr && *env != 0) ? std::string(env) : std::string(kDefaultFile);
}

// Closes the descriptor on whichever path leaves the function. Copying is ruled out because two
// owners would close it twice.
struct FileCloser
{
    explicit FileCloser(int f) : fd(f) {}
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    ~FileCloser() { ::close(fd); }
    int fd;
};

// Reads the whole file, or says why it cannot: opened without blocking (a
// FIFO must not hang the caller), a regular file only, at most kMaxFileSize.
// A missing file reads as empty text with no problem.
std::string ReadRegistryText(const std::string& path, std::string& problem)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        // Other failures, such as missing permission, are reported, so that they are not taken for
        // an absent file.
        if (errno != ENOENT)
            problem = std::string("cannot be read: ") + std::strerror(errno);
        return {};
    }
    const FileCloser closer{fd};
    struct stat sb
    {
    };
    // Asks the open descriptor and not the path, so the file checked is the one that is read even
    // if the name is replaced meanwhile.
    if (::fstat(fd, &sb) != 0)
    {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        return {};
    }
    if (!S_ISREG(sb.st_mode))
    {
        problem = "cannot be read: it is not a regular file";
        return {};
    }
    std::string text;
    // The spare byte lets the next read find the end without growing the buffer, and it lets a
    // file beyond the limit show itself.
    text.resize(std::min<size_t>(static_cast<size_t>(sb.st_size), kMaxFileSize) + 1);
    size_t used = 0;
    for (;;)
    {
        // Needed when the file is longer than fstat said. The growth stops one byte above the
        // limit, and a buffer filled that far has already returned the error below, so the read
        // has room each time.
        if (used == text.size())
            text.resize(std::min(text.size() * 2, kMaxFileSize + 1));
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        // A signal interrupted the read before any data came; it is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            problem = std::string("cannot be read: ") + std::strerror(errno);
            return {};
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
        if (used > kMaxFileSize)
        {
            problem = "cannot be read: it is larger than 16 MiB";
            return {};
        }
    }
    text.resize(used);
    return text;
}

// Returns a snapshot in every case, an empty one after a failure, so callers need no null check.
// Read failures also fill problem, while parse errors go to stderr only.
std::shared_ptr<const VynRegSnapshot> LoadFile(const std::string& path, std::string& problem)
{
    auto snap = std::make_shared<VynRegSnapshot>();
    problem.clear();
    const std::string text = ReadRegistryText(path, problem);
    if (!problem.empty())
    {
        std::fprintf(stderr, "vyn2: registry file %s %s; the registry reads as empty\n", path.c_str(),
                     problem.c_str());
        return snap;
    }
    try
    {
        Parser(*snap).Parse(text);
    }
    catch (const ParseError& e)
    {
        std::fprintf(stderr, "vyn2: registry file %s, line %zu: %s; the registry reads as empty\n",
                     path.c_str(), e.line, e.what.c_str());
        // A fresh snapshot is returned because snap holds what was parsed before the error.
        return std::make_shared<VynRegSnapshot>();
    }
    return snap;
}

// The snapshot for the file as it is now; re-read when the file or the
// variable naming it changed.
std::shared_ptr<const VynRegSnapshot> Current(bool force)
{
    State& st = GetState();
    const std::string path = RegistryPath();
    struct stat sb
    {
    };
    // Taken before the file is read. If the file changes in between, the older state is recorded,
    // the next call sees a difference and the file is read again.
    const bool exists = ::stat(path.c_str(), &sb) == 0;
    std::lock_guard<std::mutex> lock(st.mutex);
    // Two calls that both find no file count as the same, so the fields of sb, unset in that case,
    // are not looked at.
    const bool same =
        st.loaded && st.path == path && st.existed == exists &&
        (!exists || (st.dev == sb.st_dev && st.ino == sb.st_ino && st.size == sb.st_size &&
                     st.mtime.tv_sec == sb.st_mtim.tv_sec && st.mtime.tv_nsec == sb.st_mtim.tv_nsec));
    if (!same || force)
    {
        // The load runs with the lock held, so threads arriving together do not read the file
        // twice. A failed load is recorded as well, and its message is not printed again until
        // something changes.
        st.snapshot = LoadFile(path, st.problem);
        st.loaded = true;
        st.path = path;
        st.existed = exists;
        st.dev = exists ? sb.st_dev : 0;
        st.ino = exists ? sb.st_ino : 0;
        st.size = exists ? sb.st_size : 0;
        st.mtime = exists ? sb.st_mtim : timespec{};
    }
    return st.snapshot;
}

// Returns null for null, for roots and for objects without the mark. Since the mark is read
// through the pointer, any other key passed in must come from RegOpenKeyExW and still be open.
VynRegKeyHandle* AsHandle(HKEY key)
{
    if (key == nullptr || RootName(key) != nullptr)
        return nullptr;
    auto* h = reinterpret_cast<VynRegKeyHandle*>(key);
    return h->magic == VynRegKeyHandle::kMagic ? h : nullptr;
}
} // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // The registry is read only, so asking for a right to write, create or delete is refused here
    // and not at a later call.
    if (samDesired & (KEY_SET_VALUE | 0x0004 /* create sub key */ | 0x00010000 /* delete */))
        return ERROR_ACCESS_DENIED;
    std::wstring base;
    std::shared_ptr<const VynRegSnapshot> snap;
    if (const wchar_t* root = RootName(hKey))
    {
        base = root;
        snap = Current(false);
    }
    else if (VynRegKeyHandle* h = AsHandle(hKey))
    {
        base = h->path;
        // A subkey is looked up in its parent's snapshot, so keys opened from one another show the
        // same state of the file.
        snap = h->snapshot;
    }
    else
        return ERROR_INVALID_HANDLE;
    // A null or empty subkey gives no parts and opens the same key again under a handle of its
    // own.
    const std::vector<std::wstring> parts = Components(lpSubKey != nullptr ? lpSubKey : L"");
    std::wstring full = base;
    for (const auto& p : parts)
        full += L'\\' + p;
    // A root always exists, even when the file names nothing below it.
    if (full.find(L'\\') != std::wstring::npos && !HasKey(*snap, full))
        return ERROR_FILE_NOT_FOUND;
    // The caller owns the handle and gives it back through RegCloseKey.
    auto* h = new VynRegKeyHandle;
    h->snapshot = std::move(snap);
    h->path = std::move(full);
    *phkResult = reinterpret_cast<HKEY>(h);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData)
{
    if (lpReserved != nullptr)
        return ERROR_INVALID_PARAMETER;
    if (lpData != nullptr && lpcbData == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const VynRegSnapshot> snap;
    std::wstring path;
    if (const wchar_t* root = RootName(hKey))
    {
        snap = Current(false);
        path = root;
    }
    else if (VynRegKeyHandle* h = AsHandle(hKey))
    {
        snap = h->snapshot;
        path = h->path;
    }
    else
        return ERROR_INVALID_HANDLE;
    // An open key can be absent from the map when the file names only its subkeys; it exists but
    // has no values.
    const auto key = snap->keys.find(path);
    if (key == snap->keys.end())
        return ERROR_FILE_NOT_FOUND; // a root the file does not name: no values
    // A null name asks for the default value, like an empty one.
    std::wstring name = lpValueName != nullptr ? lpValueName : L"";
    VynMakeUpper(name);
    const auto it = key->second.values.find(name);
    if (it == key->second.values.end())
        return ERROR_FILE_NOT_FOUND;
    const VynRegValue& v = it->second;
    if (lpType != nullptr)
        *lpType = v.type;
    const DWORD size = static_cast<DWORD>(v.data.size());
    // Without a buffer this is a size query and succeeds. For a quoted "ab" it gives 3 characters
    // with the zero, 12 bytes where wchar_t has 4.
    if (lpData == nullptr)
    {
        if (lpcbData != nullptr)
            *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // Nothing is copied when the buffer is short. The caller gets the needed size and the type,
    // and can try again with a larger one.
    if (*lpcbData < size)
    {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (size != 0)
        std::memcpy(lpData, v.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey)
{
    // Roots are constants with no object behind them, so closing one does nothing and succeeds.
    if (RootName(hKey) != nullptr)
        return ERROR_SUCCESS;
    VynRegKeyHandle* h = AsHandle(hKey);
    if (h == nullptr)
        return ERROR_INVALID_HANDLE;
    h->magic = 0;
    // Drops this handle's share of its snapshot; an old snapshot is freed with the last handle
    // that uses it.
    delete h;
    return ERROR_SUCCESS;
}

// Reads the file again even when it looks unchanged. Handles already open keep their old snapshot.
void VynRegistryReload()
{
    Current(true);
}

std::string VynRegistryReadProblem()
{
    // Brings the state up to date first. Current has released the mutex when it returns, which
    // matters because a std::mutex must not be locked twice by one thread.
    Current(false);
    State& st = GetState();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.problem.empty() ? std::string() : st.path + " " + st.problem;
}

std::string VynRegistryCheckText(const std::string& text)
{
    VynRegSnapshot snap;
    try
    {
        Parser(snap).Parse(text);
    }
    catch (const ParseError& e)
    {
        return "line " + std::to_string(e.line) + ": " + e.what;
    }
    return {};
}
