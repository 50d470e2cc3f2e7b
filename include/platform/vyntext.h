#pragma once
// Text conversions: wchar_t is 32 bits (UTF-32) here; files and terminals
// get UTF-8.
#include <string>
#include <string_view>

// Invalid code points become U+FFFD.
std::string VynToUtf8(std::wstring_view text);
// Invalid sequences become U+FFFD. With ok given, *ok is false when any did.
std::wstring VynFromUtf8(std::string_view text, bool* ok = nullptr);
// How many bytes at the start of text are ASCII.
std::size_t VynAsciiPrefix(std::string_view text);

// The one UTF-8 encoder, for writers that build a line or a document in one
// buffer. A code point that is no Unicode scalar (a surrogate, or above
// U+10FFFF) becomes U+FFFD; with 32-bit wchar_t a surrogate always stands
// alone, so each half of a pair is replaced on its own. NUL is written as
// the byte 0.
// The 1 to 4 bytes of c, written at p; returns their end.
inline char* VynPutUtf8(char* p, char32_t c)
{
    if (c < 0x80)
    {
        *p++ = static_cast<char>(c);
        return p;
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x800)
        *p++ = static_cast<char>(0xC0 | (c >> 6));
    else
    {
        if (c < 0x10000)
            *p++ = static_cast<char>(0xE0 | (c >> 12));
        else
        {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
    return p;
}
// Inline, for writers that escape text a character at a time; appends of a
// constant length are the cheap ones.
inline void VynAppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out.push_back(static_cast<char>(c));
        return;
    }
    char b[4];
    switch (VynPutUtf8(b, c) - b)
    {
    case 2:
        out.append(b, 2);
        break;
    case 3:
        out.append(b, 3);
        break;
    default:
        out.append(b, 4);
    }
}
void VynAppendUtf8(std::string& out, std::wstring_view text);

// Case mapping and comparison by Unicode simple case (not the user's locale).
wchar_t VynToUpper(wchar_t c);
wchar_t VynToLower(wchar_t c);
void VynMakeUpper(std::wstring& text);
// <0, 0, >0 like wcscmp, comparing upper-cased characters.
int VynCompareNoCase(std::wstring_view a, std::wstring_view b);
bool VynEqualsNoCase(std::wstring_view a, std::wstring_view b);
bool VynEndsWithNoCase(std::wstring_view text, std::wstring_view suffix);
