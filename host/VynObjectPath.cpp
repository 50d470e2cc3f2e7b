// Object paths: parsing, quoting, and the path helpers of the VLAN, VLAN
// service and adapter classes.
#include "VynInstance.h"

#include <host/Vyn2InstUtility.h>
#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cwchar>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

// Recursive-descent parser and its result in one object. Parse fills a new one, points text at its
// own copy of the path and calls Run, which moves i forward through Ident, Value and AddKey. A
// step that fails records where and why through Fail and returns false, and that false is passed
// straight up, so the first error is the one kept. The object stays on the heap and changes hands
// by pointer, so views into original and into the key names hold while parsing runs.
struct CVynWmiAutoParsedObjectPath::Impl
{
    CComBSTR original;
    bool valid = false;
    std::wstring server, nameSpace, className;
    bool singleton = false;
    bool unnamed = false; // Class="v": one key without its name
    std::vector<std::unique_ptr<KeyRef>> keys;
    // The key names seen while parsing (views of the keys' own names), so
    // that a repeated one is found in constant time.
    std::unordered_set<std::wstring_view, VynNameHash, VynNameEqual> keyNames;
    // An offset into the whole original text, counted from 0, because text views all of it; it
    // means something only when errorText is not empty.
    size_t errorPos = 0;
    std::wstring errorText;

    std::wstring_view text;
    size_t i = 0;

    // Returns false so that a caller can record the error and give up in one return statement.
    bool Fail(size_t at, const std::wstring& why)
    {
        errorPos = at;
        errorText = why + L" at position " + std::to_wstring(at);
        return false;
    }
    // Gives NUL past the end. No character the grammar looks for is NUL, so scanning loops such as
    // the one in Ident stop there without a test of their own.
    wchar_t Peek() const { return i < text.size() ? text[i] : L'\0'; }
    bool AtEnd() const { return i >= text.size(); }
    void SkipSpace()
    {
        while (!AtEnd() && (text[i] == L' ' || text[i] == L'\t'))
            ++i;
    }
    static bool IdentStart(wchar_t c)
    {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_';
    }
    static bool IdentChar(wchar_t c) { return IdentStart(c) || (c >= L'0' && c <= L'9'); }

    // Leaves out and i untouched on failure; on success i stands just past the name. The parameter
    // what is used for the error text alone.
    bool Ident(std::wstring& out, const wchar_t* what)
    {
        if (!IdentStart(Peek()))
            return Fail(i, std::wstring(L"expected ") + what);
        size_t b = i;
        while (IdentChar(Peek()))
            ++i;
        out.assign(text.substr(b, i - b));
        return true;
    }

    // Reads a quoted string, a whole number or a bare TRUE or FALSE, and leaves i just past it.
    // What follows is not looked at here: in A.K=12ab this reads 12, and Run then fails on the
    // "ab" at position 6. The variant is overwritten without being cleared, so it must come in
    // empty.
    bool Value(VARIANT& v)
    {
        size_t start = i;
        wchar_t c = Peek();
        if (c == L'"')
        {
            ++i;
            std::wstring s;
            for (;;)
            {
                if (AtEnd())
                    return Fail(start, L"unterminated string");
                wchar_t d = text[i];
                if (d == L'"')
                {
                    ++i;
                    break;
                }
                // Undoes what AppendQuotedPathValue does: a backslash stands for the quote or
                // backslash after it, so a\"b is read as a"b. A backslash that ends the text gives
                // e as NUL and fails here, rather than reading past the end.
                if (d == L'\\')
                {
                    wchar_t e = i + 1 < text.size() ? text[i + 1] : L'\0';
                    if (e != L'"' && e != L'\\')
                        return Fail(i, L"only \\\" and \\\\ may be escaped");
                    s.push_back(e);
                    i += 2;
                    continue;
                }
                s.push_back(d);
                ++i;
            }
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
            // Even an empty string gets a BSTR of its own, so null here means that the allocation
            // failed. The type is set back so that the variant does not claim to hold a string.
            if (v.bstrVal == nullptr)
            {
                v.vt = VT_EMPTY;
                return Fail(start, L"out of memory");
            }
            return true;
        }
        if (c == L'-' || (c >= L'0' && c <= L'9'))
        {
            size_t b = i;
            if (c == L'-')
                ++i;
            // A lone minus sign is refused here; without this test wcstoll would turn it into 0
            // with no error.
            if (!(Peek() >= L'0' && Peek() <= L'9'))
                return Fail(start, L"expected a number");
            while (Peek() >= L'0' && Peek() <= L'9')
                ++i;
            // Copied because wcstoll needs a text that ends in NUL, which a view into the path
            // does not give.
            std::wstring num(text.substr(b, i - b));
            // wcstoll sets errno on overflow but does not reset it on success, so an old error
            // would make a good number fail. The range is that of a signed 64-bit integer:
            // 9223372036854775807 passes, one more does not.
            errno = 0;
            long long n = std::wcstoll(num.c_str(), nullptr, 10);
            if (errno != 0)
                return Fail(start, L"number out of range");
            v.vt = VT_I8;
            v.llVal = n;
            return true;
        }
        if (IdentStart(c))
        {
            std::wstring word;
            size_t b = i;
            // Cannot fail, since the first character was checked just above. The whole word is
            // taken before it is compared, so TRUEX is refused and not read as TRUE followed by an
            // X.
            Ident(word, L"a key value");
            if (VynNameIEquals(word, L"TRUE") || VynNameIEquals(word, L"FALSE"))
            {
                v.vt = VT_BOOL;
                v.boolVal = VynNameIEquals(word, L"TRUE") ? VARIANT_TRUE : VARIANT_FALSE;
                return true;
            }
            return Fail(b, L"a key value must be quoted");
        }
        return Fail(start, L"expected a key value");
    }

    // Reads the value that belongs to name, with i already past the equals sign. The position at
    // is where the name began, so that a repeated key is reported at its name and not at its
    // value.
    bool AddKey(std::wstring name, size_t at)
    {
        if (keyNames.find(name) != keyNames.end())
            return Fail(at, L"key '" + name + L"' given twice");
        auto key = std::make_unique<KeyRef>();
        key->m_pName = name.c_str();
        if (!Value(key->m_vValue))
            return false;
        // The view is of the key's own copy of the name, as the parameter is gone on return. The
        // KeyRef is a heap object, so the view survives the move into the vector and the vector's
        // growth.
        keyNames.insert(std::wstring_view(key->m_pName.m_str, key->m_pName.Length()));
        keys.push_back(std::move(key));
        return true;
    }

    // Takes the text from left to right: optional server and namespace, class name, then nothing,
    // =@, one unnamed value, or a dot and a list of named keys. For
    // \\pc\root\cimv2:Ruva_VLAN.Name="v1" the server is pc, the namespace root\cimv2, the class
    // Ruva_VLAN, and there is one key.
    bool Run()
    {
        SkipSpace();
        if (AtEnd())
            return Fail(i, L"empty path");
        // [\\server\namespace:] or [namespace:]
        if ((Peek() == L'\\' || Peek() == L'/') && i + 1 < text.size() &&
            (text[i + 1] == L'\\' || text[i + 1] == L'/'))
        {
            i += 2;
            size_t b = i;
            while (!AtEnd() && text[i] != L'\\' && text[i] != L'/' && text[i] != L':')
                ++i;
            if (i == b)
                return Fail(b, L"expected a server name");
            server.assign(text.substr(b, i - b));
            if (AtEnd() || text[i] == L':')
                return Fail(i, L"expected a namespace after the server");
            ++i;
            b = i;
            // Backslashes do not stop this scan, since they separate the levels of a namespace. A
            // dot, equals sign or quote does: it means that the class part was reached without a
            // colon.
            while (!AtEnd() && text[i] != L':' && text[i] != L'"' && text[i] != L'.' && text[i] != L'=')
                ++i;
            if (AtEnd() || text[i] != L':')
                return Fail(i, L"expected ':' after the namespace");
            if (i == b)
                return Fail(b, L"expected a namespace");
            nameSpace.assign(text.substr(b, i - b));
            ++i;
        }
        else
        {
            // Looks ahead without moving i, because a name at the start may be a namespace or
            // already the class. The scan stops at the first dot, equals sign or quote, so in
            // A.K="x:y" the colon inside the value is not taken for the end of a namespace.
            size_t j = i;
            while (j < text.size() && text[j] != L':' && text[j] != L'.' && text[j] != L'=' &&
                   text[j] != L'"')
                ++j;
            if (j < text.size() && text[j] == L':')
            {
                if (j == i)
                    return Fail(i, L"expected a namespace");
                nameSpace.assign(text.substr(i, j - i));
                i = j + 1;
            }
        }
        // No spaces are skipped before the class name, so one after the namespace's colon is an
        // error.
        if (!Ident(className, L"a class name"))
            return false;
        SkipSpace();
        // A class name by itself is a valid path, to the class and not to an instance; it has no
        // keys.
        if (AtEnd())
            return true;
        if (Peek() == L'=')
        {
            ++i;
            SkipSpace();
            if (Peek() == L'@')
            {
                // A singleton has no key value, so keys stays empty and the flag alone tells it
                // from a bare class path.
                ++i;
                singleton = true;
            }
            else
            {
                unnamed = true;
                // The key gets no name, as the path gives none; GetKeyRef returns it whatever name
                // it is asked for.
                auto key = std::make_unique<KeyRef>();
                if (!Value(key->m_vValue))
                    return false;
                keys.push_back(std::move(key));
            }
        }
        else if (Peek() == L'.')
        {
            ++i;
            for (;;)
            {
                SkipSpace();
                size_t at = i;
                std::wstring name;
                // Runs again after each comma, so a trailing comma, as in A.K="v", followed by
                // nothing, fails for want of a key name.
                if (!Ident(name, L"a key name"))
                    return false;
                SkipSpace();
                if (Peek() != L'=')
                    return Fail(i, L"expected '=' after the key name");
                ++i;
                SkipSpace();
                if (!AddKey(std::move(name), at))
                    return false;
                SkipSpace();
                if (Peek() != L',')
                    break;
                ++i;
            }
        }
        else
            return Fail(i, L"expected '.' or '=' after the class name");
        SkipSpace();
        if (!AtEnd())
            return Fail(i, L"unexpected text after the path");
        return true;
    }
};

// m_impl is set from the start and replaced but not emptied later, so the accessors use it without
// a null test. Until Parse is called the path is invalid with no error text.
CVynWmiAutoParsedObjectPath::CVynWmiAutoParsedObjectPath() : m_impl(std::make_unique<Impl>()) {}

CVynWmiAutoParsedObjectPath::CVynWmiAutoParsedObjectPath(const wchar_t* path) : CVynWmiAutoParsedObjectPath()
{
    // The result is dropped, as a constructor cannot return it; callers ask IsValid.
    Parse(path);
}

// Defined here, where Impl is a complete type, as unique_ptr needs to delete it.
CVynWmiAutoParsedObjectPath::~CVynWmiAutoParsedObjectPath() = default;

// Builds the new state aside and swaps it in at the end, so nothing of an earlier path is left
// over. Every KeyRef and text pointer handed out before dies with the old state.
HRESULT CVynWmiAutoParsedObjectPath::Parse(const wchar_t* path)
{
    auto fresh = std::make_unique<Impl>();
    fresh->original = path ? path : L"";
    if (path == nullptr)
    {
        fresh->Fail(0, L"no path");
        m_impl = std::move(fresh);
        return WBEM_E_INVALID_OBJECT_PATH;
    }
    fresh->text =
        std::wstring_view(fresh->original.m_str ? fresh->original.m_str : L"", fresh->original.Length());
    fresh->valid = fresh->Run();
    decltype(fresh->keyNames)().swap(fresh->keyNames); // views of the keys: gone before they are
    if (!fresh->valid)
    {
        // Keys read before the error are dropped, so GetKeyCount and GetKeyAt, which do not test
        // valid, show none of them. The server, namespace and original text stay as far as they
        // were read.
        fresh->keys.clear();
        fresh->className.clear();
    }
    // GetOriginalPath hands out original for writing, and a change to it would leave this view
    // dangling.
    fresh->text = {};
    m_impl = std::move(fresh);
    return m_impl->valid ? S_OK : WBEM_E_INVALID_OBJECT_PATH;
}

// The pointer belongs to this object and lasts until the next Parse. The second parameter is not
// used.
KeyRef* CVynWmiAutoParsedObjectPath::GetKeyRef(const wchar_t* name, bool)
{
    if (!m_impl->valid)
        return nullptr;
    // Comes before the test of name: with Class="v" the single key answers to any name, even null.
    if (m_impl->unnamed)
        return m_impl->keys.empty() ? nullptr : m_impl->keys[0].get();
    if (name == nullptr)
        return nullptr;
    for (auto& k : m_impl->keys)
        if (VynNameIEquals(k->m_pName.m_str ? k->m_pName.m_str : L"", name))
            return k.get();
    return nullptr;
}

CComBSTR& CVynWmiAutoParsedObjectPath::GetOriginalPath()
{
    return m_impl->original;
}

bool CVynWmiAutoParsedObjectPath::IsValid() const
{
    return m_impl->valid;
}
const wchar_t* CVynWmiAutoParsedObjectPath::GetClassName() const
{
    return m_impl->className.c_str();
}
const wchar_t* CVynWmiAutoParsedObjectPath::GetServer() const
{
    return m_impl->server.c_str();
}
const wchar_t* CVynWmiAutoParsedObjectPath::GetNamespace() const
{
    return m_impl->nameSpace.c_str();
}
bool CVynWmiAutoParsedObjectPath::IsSingleton() const
{
    return m_impl->singleton;
}
size_t CVynWmiAutoParsedObjectPath::GetKeyCount() const
{
    return m_impl->keys.size();
}
KeyRef* CVynWmiAutoParsedObjectPath::GetKeyAt(size_t index)
{
    return index < m_impl->keys.size() ? m_impl->keys[index].get() : nullptr;
}
size_t CVynWmiAutoParsedObjectPath::GetErrorPosition() const
{
    return m_impl->errorPos;
}
const wchar_t* CVynWmiAutoParsedObjectPath::GetErrorText() const
{
    return m_impl->errorText.c_str();
}

namespace
{

// `value` in double quotes, a quote or backslash in it escaped, appended to
// `out` run by run.
void AppendQuotedPathValue(std::wstring& out, std::wstring_view value)
{
    out.push_back(L'"');
    size_t from = 0;
    for (size_t i = 0; i < value.size(); ++i)
    {
        if (value[i] != L'"' && value[i] != L'\\')
            continue;
        out.append(value.substr(from, i - from));
        out.push_back(L'\\');
        // The next run starts at the escaped character itself, so it is copied with the text after
        // it: a"b goes out as a, a backslash, then "b.
        from = i;
    }
    out.append(value.substr(from));
    out.push_back(L'"');
}

// An integer key's digits, appended without a string of their own.
template <class T> void AppendDecimal(std::wstring& out, T value)
{
    // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars has room. It
    // writes no NUL, which is why the end pointer bounds the append.
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(static_cast<const char*>(digits), end);
}

} // namespace

std::wstring VynQuotePathValue(const wchar_t* value)
{
    std::wstring out;
    // A wstring_view must not be built from a null pointer; null is written as an empty pair of
    // quotes.
    const std::wstring_view text = value != nullptr ? std::wstring_view(value) : std::wstring_view();
    out.reserve(2 + text.size());
    AppendQuotedPathValue(out, text);
    return out;
}

// ---------------------------------------------------------------------------
namespace
{
// The machine's name, worked out once.
const std::wstring& ComputerName()
{
    // The initializer of a static local runs once, even with several threads, so a later change of
    // the variable or host name is not seen.
    static const std::wstring name = []
    {
        // VYN_COMPUTERNAME names the machine where its host name does not
        // (a container's random name, or a transcript that must not vary).
        if (const char* fixed = std::getenv("VYN_COMPUTERNAME"); fixed != nullptr && *fixed != '\0')
            return VynFromUtf8(fixed);
        // gethostname may leave out the NUL when it cuts a long name; the zeroed buffer and the
        // byte held back make sure of one.
        char buf[256] = {};
        if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0')
            std::snprintf(buf, sizeof buf, "localhost");
        std::string host(buf);
        if (auto dot = host.find('.'); dot != std::string::npos && dot > 0)
            host.resize(dot); // the machine's own name, not its domain
        return VynFromUtf8(host);
    }();
    return name;
}
} // namespace

CVynString VynWmiGetComputerName()
{
    return CVynString(ComputerName());
}

namespace
{
const wchar_t kComputerClass[] = L"Win32_ComputerSystem";
const wchar_t kVlanClass[] = L"Ruva_VLAN";
const wchar_t kServiceClass[] = L"Ruva_802dot1QVLANService";
// MakePathFromAdapterId uses an EthernetInstanceType as the index here, so the order must follow
// that enumeration.
const wchar_t* const kAdapterClasses[] = {L"Ruva_PhysicalEthernetAdapter", L"Ruva_LogicalEthernetAdapter",
                                          L"Ruva_EthernetAdapter"};

// Class.CreationClassName="Class",<key>="id",SystemCreationClassName=...,SystemName=...
// (keys in alphabetical order), or Class.<key>="id" with short keys; built
// in place, in room made once.
std::wstring MakeCimPath(bool shortKeys, std::wstring_view cls, std::wstring_view keyName,
                         std::wstring_view id)
{
    std::wstring p;
    p.reserve(128 + 2 * cls.size() + id.size());
    p += cls;
    p += L'.';
    if (!shortKeys)
    {
        p += L"CreationClassName=";
        AppendQuotedPathValue(p, cls);
        p += L',';
    }
    // DeviceID and Name both sort between CreationClassName and SystemCreationClassName, which
    // keeps the keys alphabetical; another key name would have to do the same.
    p += keyName;
    p += L'=';
    AppendQuotedPathValue(p, id);
    if (shortKeys)
        return p;
    p += L",SystemCreationClassName=";
    AppendQuotedPathValue(p, kComputerClass);
    p += L",SystemName=";
    AppendQuotedPathValue(p, ComputerName());
    return p;
}

// Null means that the key is missing or not a string; a string key without text gives an empty
// string instead. For an unnamed key any name matches, so callers test the key count before they
// ask for an optional key.
const wchar_t* StringKey(CVynWmiAutoParsedObjectPath* path, const wchar_t* name)
{
    KeyRef* k = path->GetKeyRef(name, false);
    if (k == nullptr || k->m_vValue.vt != VT_BSTR)
        return nullptr;
    return k->m_vValue.bstrVal ? k->m_vValue.bstrVal : L"";
}

// The id key of a path of class cls, or null. A CreationClassName, when
// given, must name the class too.
wchar_t* IdFromPath(CVynWmiAutoParsedObjectPath* path, const wchar_t* cls, const wchar_t* keyName)
{
    if (path == nullptr || !path->IsValid() || !VynNameIEquals(path->GetClassName(), cls))
        return nullptr;
    // With one key there is no CreationClassName beside the id, and asking would mislead: for
    // Ruva_VLAN="v1" the lookup returns v1, which is not the class name, and a good path would be
    // refused.
    if (path->GetKeyCount() > 1)
        if (const wchar_t* ccn = StringKey(path, L"CreationClassName"); ccn && !VynNameIEquals(ccn, cls))
            return nullptr;
    KeyRef* k = path->GetKeyRef(keyName, false);
    if (k == nullptr || k->m_vValue.vt != VT_BSTR || k->m_vValue.bstrVal == nullptr)
        return nullptr;
    // Points into the path's own key, so the caller must not free it or use it after the path is
    // parsed again or destroyed.
    return k->m_vValue.bstrVal;
}
} // namespace

wchar_t*
CRuva_EthernetAdapterMgrHelper::GetParentObjectIdFromVlanServicePath(CVynWmiAutoParsedObjectPath* path)
{
    return IdFromPath(path, kServiceClass, L"Name");
}

wchar_t* CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(CVynWmiAutoParsedObjectPath* path)
{
    return IdFromPath(path, kVlanClass, L"Name");
}

CVynString CRuva_EthernetAdapterMgrHelper::GetAdapterIdFromPath(CVynWmiAutoParsedObjectPath* path,
                                                                CWomContext*)
{
    if (path == nullptr || !path->IsValid())
        return CVynString();
    for (const wchar_t* cls : kAdapterClasses)
    {
        if (!VynNameIEquals(path->GetClassName(), cls))
            continue;
        if (path->GetKeyCount() > 1)
            if (const wchar_t* ccn = StringKey(path, L"CreationClassName"))
            {
                // Any of the adapter classes will do here, not just the one the path starts with,
                // unlike in IdFromPath.
                bool known = false;
                for (const wchar_t* c : kAdapterClasses)
                    known = known || VynNameIEquals(ccn, c);
                if (!known)
                    return CVynString();
            }
        // A missing or non-string id comes back as an empty string, the same as for a path of
        // another class.
        const wchar_t* id = StringKey(path, L"DeviceID");
        return CVynString(id ? id : L"");
    }
    return CVynString();
}

HRESULT CRuva_EthernetAdapterMgrHelper::MakePathFromVlanObjectId(int shortKeys, const wchar_t* vlanKey,
                                                                 CComBSTR& path)
{
    if (vlanKey == nullptr)
        return WBEM_E_INVALID_PARAMETER;
    // The temporary string lives to the end of the statement, long enough for the CComBSTR to copy
    // it.
    path = MakeCimPath(shortKeys != 0, kVlanClass, L"Name", vlanKey).c_str();
    return S_OK;
}

HRESULT CRuva_EthernetAdapterMgrHelper::MakeVlanServicePathFromParentObjectId(int shortKeys,
                                                                              const wchar_t* parentId,
                                                                              CComBSTR& path)
{
    if (parentId == nullptr)
        return WBEM_E_INVALID_PARAMETER;
    path = MakeCimPath(shortKeys != 0, kServiceClass, L"Name", parentId).c_str();
    return S_OK;
}

HRESULT CRuva_EthernetAdapterMgrHelper::MakePathFromAdapterId(CWomContext* context, const wchar_t* adapterId,
                                                              CComBSTR& path, EthernetInstanceType type)
{
    if (adapterId == nullptr)
        return WBEM_E_INVALID_PARAMETER;
    // A value outside the enumeration falls back to EthernetOther, so it cannot index past the
    // class names.
    const int t = (type == EthernetPhysical || type == EthernetLogical) ? type : EthernetOther;
    // Without a context the path gets the full set of keys.
    const bool shortKeys = context != nullptr && context->IsUsingMicrosoftShortKeys() != 0;
    path = MakeCimPath(shortKeys, kAdapterClasses[t], L"DeviceID", adapterId).c_str();
    return S_OK;
}

// ---------------------------------------------------------------------------
std::wstring VynGetRelPath(const CWomClassObject& object)
{
    const CWomInstanceData* d = object.Data();
    // An empty result means that there is no path: no data, a class object, a class without keys,
    // or a key that is null or of a kind a path cannot hold.
    if (d == nullptr || d->isClass)
        return {};
    const auto& keys = d->cls->GetKeysSorted();
    if (keys.empty())
        return {};
    std::wstring p;
    // Room for the usual path, so that it is built without moving.
    p.reserve(64 + 48 * keys.size());
    p += d->cls->GetName();
    wchar_t sep = L'.';
    for (size_t k : keys)
    {
        // k is a position in the class's property list, and values has one entry per property in
        // that same order.
        const CVynWmiPropertyDef& def = d->cls->GetProperties()[k];
        const CVynWmiValue& v = d->values[k];
        if (v.IsNull())
            return {};
        p += sep;
        sep = L',';
        p += def.name;
        p += L'=';
        // Writes the forms that Value reads: strings quoted and escaped, booleans and integers
        // bare. A key A of "v" and a key B of 5 give Class.A="v",B=5.
        switch (v.GetKind())
        {
        case CVynWmiValue::Kind::String:
            AppendQuotedPathValue(p, v.AsString().c_str()); // to a NUL, as a C text ends
            break;
        case CVynWmiValue::Kind::Bool:
            p += v.AsBool() ? L"TRUE" : L"FALSE";
            break;
        case CVynWmiValue::Kind::Int:
            AppendDecimal(p, v.AsInt());
            break;
        case CVynWmiValue::Kind::UInt:
            AppendDecimal(p, v.AsUInt());
            break;
        default:
            // Gives up the whole path, since one that lacks a key would not identify the instance.
            return {};
        }
    }
    return p;
}
