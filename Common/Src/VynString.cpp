#include <Common/VynString.h>
#include <platform/vyntext.h>

#include <cwchar>

namespace
{
// Full decimal text of any 32-bit value (INT_MIN included).
std::wstring Decimal(int value)
{
    wchar_t buf[16];
    int n = 0;
    long long v = value;
    const bool negative = v < 0;
    if (negative)
        v = -v;
    do
    {
        buf[n++] = static_cast<wchar_t>(L'0' + v % 10);
        v /= 10;
    } while (v != 0);
    std::wstring s;
    if (negative)
        s += L'-';
    while (n > 0)
        s += buf[--n];
    return s;
}

// Common resource texts of the support library.
struct CommonResource
{
    unsigned id;
    const wchar_t* text;
};
constexpr CommonResource kCommonResources[] = {
    {2023, L"Not present"},
    {2024, L"Present and operating"},
    {2025, L"Present but not operating"},
};
} // namespace

CVynString::CVynString(const int& value) : std::wstring(Decimal(value)) {}

CVynString::CVynString(const CVynString& other) : std::wstring(other.c_str()) {}

CVynString::CVynString(const wchar_t* text) : std::wstring(text != nullptr ? text : L"") {}

CVynString& CVynString::operator=(const int& value)
{
    assign(Decimal(value));
    return *this;
}

CVynString& CVynString::operator=(const CVynString& other)
{
    if (this != &other)
        assign(other.c_str());
    else
        resize(std::wcslen(c_str()));
    return *this;
}

CVynString& CVynString::operator=(const std::wstring& other)
{
    std::wstring::operator=(other);
    return *this;
}

CVynString& CVynString::operator=(const wchar_t* text)
{
    // A null pointer gives the empty string rather than a crash.
    if (text == nullptr)
        clear();
    else
        assign(text);
    return *this;
}

CVynString* CVynString::Copy() const
{
    return new CVynString(*this);
}

bool CVynString::operator==(const wchar_t* text) const
{
    return text != nullptr && std::wstring_view(*this) == std::wstring_view(text);
}

bool CVynString::CompareI(CVynString other) const
{
    return VynEqualsNoCase(*this, other);
}

bool CVynString::CompareVectors(std::vector<CVynString> a, std::vector<CVynString> b, bool ignoreCase)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const bool same =
            ignoreCase ? VynEqualsNoCase(a[i], b[i]) : std::wstring_view(a[i]) == std::wstring_view(b[i]);
        if (!same)
            return false;
    }
    return true;
}

int CVynString::FormatStringV(const wchar_t* fmt, VynFmtArgs args)
{
    std::wstring out;
    const int n = VynFormatV(out, fmt, args);
    if (n < 0)
    {
        clear();
        return n;
    }
    std::wstring::operator=(std::move(out));
    return n;
}

int CVynString::LoadCommonResString(unsigned id)
{
    for (const CommonResource& r : kCommonResources)
    {
        if (r.id == id)
        {
            assign(r.text);
            return static_cast<int>(size());
        }
    }
    clear();
    return 0;
}

void CVynString::MakeUpper()
{
    VynMakeUpper(*this);
}
