// The members of CVynString that each module builds into itself (the
// provider exports them); the rest come from VynStringLibrary.cpp.
#include <Common/VynString.h>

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
} // namespace

CVynString::CVynString(const int& value) : std::wstring(Decimal(value)) {}

CVynString::CVynString(const CVynString& other) : std::wstring(other.c_str()) {}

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
