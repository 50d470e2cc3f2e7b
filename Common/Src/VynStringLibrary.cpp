// The members of CVynString that the framework library supplies to the
// modules; VynString.cpp has those each module builds itself.
#include <Common/VynString.h>
#include <platform/vyntext.h>

#include <string_view>

namespace
{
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

CVynString::CVynString(const wchar_t* text) : std::wstring(text != nullptr ? text : L"") {}

// A null text equals nothing, not even an empty string, although the constructor turns null into
// an empty string.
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
    // Unequal lengths end the comparison here, so the loop may index b with a's positions; two
    // empty vectors are equal.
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
    // The text is built apart and moved in only on success, so this string's own text stays intact
    // while fmt or args may still refer to it.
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
    // An unknown id leaves an empty string and gives 0; a known one gives the text's length, for
    // example 11 for 2023.
    clear();
    return 0;
}

void CVynString::MakeUpper()
{
    VynMakeUpper(*this);
}
