#pragma once
// The system's wide string: std::wstring with a few members of its own.
#include <platform/vynexport.h>
#include <platform/vynformat.h>

#include <string>
#include <vector>

// The inline members the module builds are emitted and exported all the
// same (inline members are otherwise hidden in every module).
#define VYN_STRING_MEMBER [[gnu::used, gnu::visibility("default")]]

class VYN_EXPORT CVynString : public std::wstring
{
public:
    VYN_STRING_MEMBER CVynString() = default;
    CVynString(const int& value);
    CVynString(const CVynString& other); // text up to the first null
    CVynString(CVynString&& other) noexcept = default;
    CVynString(const wchar_t* text); // null gives the empty string
    CVynString(wchar_t* const text) : CVynString(static_cast<const wchar_t*>(text)) {}
    CVynString(const std::wstring& text) : std::wstring(text) {}
    VYN_STRING_MEMBER ~CVynString() = default;

    CVynString& operator=(const int& value);
    CVynString& operator=(const CVynString& other); // text up to the first null
    CVynString& operator=(CVynString&& other) noexcept = default;
    CVynString& operator=(const std::wstring& other); // every character
    CVynString& operator=(const wchar_t* text);

    VYN_STRING_MEMBER void ClearString() { clear(); }
    CVynString* Copy() const; // caller deletes
    VYN_STRING_MEMBER int IsEmpty() const { return empty() ? 1 : 0; }
    VYN_STRING_MEMBER size_t Length() const { return size(); }
    VYN_STRING_MEMBER operator const wchar_t*() const { return c_str(); }

    bool operator==(const wchar_t* text) const;
    // Exact overloads, so comparing two strings is never ambiguous between the
    // member above and the base class's operators.
    bool operator==(const CVynString& other) const
    {
        return static_cast<const std::wstring&>(*this) == static_cast<const std::wstring&>(other);
    }
    bool operator==(const std::wstring& other) const
    {
        return static_cast<const std::wstring&>(*this) == other;
    }
    bool CompareI(CVynString other) const;
    static bool CompareVectors(std::vector<CVynString> a, std::vector<CVynString> b, bool ignoreCase);

    // Replaces the text with the formatted result; negative on failure.
    template <class... A> int FormatString(const wchar_t* fmt, const A&... a)
    {
        const VynFmtArg arr[sizeof...(A) + 1] = {VynFmtArg::From(a)..., VynFmtArg::From(0)};
        return FormatStringV(fmt, VynFmtArgs(arr, sizeof...(A)));
    }
    // The argument-list form.
    int FormatStringV(const wchar_t* fmt, VynFmtArgs args);

    int LoadCommonResString(unsigned id);
    void MakeUpper();
};
