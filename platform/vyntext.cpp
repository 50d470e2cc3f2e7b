/*
 * Converts between wide strings and UTF-8 and compares wide text without regard to case. Both
 * conversions take the leading ASCII run on a quick path and go character by character from the
 * first other one. Decoding does not stop at malformed input: it puts in a replacement character,
 * goes on, and tells the caller through an optional flag. The comparisons fold through VynToUpper,
 * and the equality and suffix tests build on the one ordering function.
 */
#include <platform/vyntext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace
{
constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(char32_t c)
{
    // Surrogates are code units of UTF-16, not characters, so they are refused along with values
    // past 0x10FFFF.
    return c < 0x110000 && (c < 0xD800 || c > 0xDFFF);
}

// Unicode case tables of glibc's C.UTF-8, independent of the process locale.
locale_t CaseLocale()
{
    // Made on first use and kept for the life of the process. It is null if the locale cannot be
    // made; the case functions then return non-ASCII characters unchanged.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}
} // namespace

std::string VynToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    VynAppendUtf8(out, text);
    return out;
}

// Text is mostly ASCII: that run goes straight into place, one byte per
// character; from the first other character on, through a buffer on the
// stack, appended in pieces.
void VynAppendUtf8(std::string& out, std::wstring_view text)
{
    const std::size_t start = out.size();
    const std::size_t n = text.size();
    out.resize(start + n);
    char* into = out.data() + start;
    std::size_t i = 0;
    for (; i < n && static_cast<char32_t>(text[i]) < 0x80; ++i)
        into[i] = static_cast<char>(text[i]);
    // Cuts off the places the ASCII run did not fill: three characters "abé" grow the string by 3,
    // keep 2, and leave é to the buffer.
    out.resize(start + i);
    char buf[512];
    char* p = buf;
    for (; i < n; ++i)
    {
        // Flushes unless four bytes are free, the length of the longest UTF-8 sequence.
        if (p > buf + sizeof buf - 4)
        {
            out.append(buf, static_cast<std::size_t>(p - buf));
            p = buf;
        }
        p = VynPutUtf8(p, static_cast<char32_t>(text[i]));
    }
    out.append(buf, static_cast<std::size_t>(p - buf));
}

std::size_t VynAsciiPrefix(std::string_view text)
{
    // Eight bytes at a time while none has its top bit set.
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    std::size_t i = 0;
    for (std::uint64_t word = 0; i + 8 <= text.size(); i += 8)
    {
        // memcpy, because the text may start at an address not aligned for a 64-bit load.
        std::memcpy(&word, text.data() + i, 8);
        if ((word & kHigh) != 0)
            break;
    }
    // Finishes a tail shorter than eight bytes, or finds the exact place within the word that
    // stopped the loop.
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

// Text is mostly ASCII: that run widens in place without a check per
// character; the rest is decoded one sequence at a time.
std::wstring VynFromUtf8(std::string_view text, bool* ok)
{
    std::wstring out;
    bool good = true;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto* ascii = p + VynAsciiPrefix(text);
    out.resize(static_cast<std::size_t>(ascii - p));
    std::copy(p, ascii, out.begin());
    p = ascii;
    // Each remaining sequence takes at least one byte, so the byte count is enough room for the
    // result.
    if (p < end)
        out.reserve(text.size());
    while (p < end)
    {
        const unsigned char b = *p;
        if (b < 0x80)
        {
            out += static_cast<wchar_t>(b);
            ++p;
            continue;
        }
        // The lead byte sets the length, the first payload bits and the smallest value that needs
        // this length. The minimum catches overlong forms: C0 80 decodes to 0, below 0x80, and is
        // refused.
        int len = 0;
        char32_t c = 0;
        char32_t min = 0;
        if ((b & 0xE0) == 0xC0)
        {
            len = 2;
            c = b & 0x1F;
            min = 0x80;
        }
        else if ((b & 0xF0) == 0xE0)
        {
            len = 3;
            c = b & 0x0F;
            min = 0x800;
        }
        else if ((b & 0xF8) == 0xF0)
        {
            len = 4;
            c = b & 0x07;
            min = 0x10000;
        }
        int i = 1;
        if (len != 0)
        {
            // Each continuation byte adds six bits: C3 A9 starts with 3 and ends as 0xE9.
            for (; i < len && p + i < end && (p[i] & 0xC0) == 0x80; ++i)
                c = (c << 6) | (p[i] & 0x3F);
        }
        if (len == 0 || i < len || c < min || !IsScalar(c))
        {
            good = false;
            out += static_cast<wchar_t>(kReplacement);
            // Skips the lead byte and the continuation bytes that fitted, so a good byte after a
            // broken sequence is kept: E2 82 41 gives one replacement, then "A".
            p += (len == 0 || i == 0) ? 1 : i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        p += len;
    }
    if (ok != nullptr)
        *ok = good;
    return out;
}

wchar_t VynToUpper(wchar_t c)
{
    if (c < 0x80)
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    const locale_t loc = CaseLocale();
    return loc != nullptr ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

wchar_t VynToLower(wchar_t c)
{
    if (c < 0x80)
        return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
    const locale_t loc = CaseLocale();
    return loc != nullptr ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

void VynMakeUpper(std::wstring& text)
{
    for (wchar_t& c : text)
        c = VynToUpper(c);
}

int VynCompareNoCase(std::wstring_view a, std::wstring_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
    {
        const wchar_t x = VynToUpper(a[i]);
        const wchar_t y = VynToUpper(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With equal characters up to the shorter length, the shorter text sorts first: "ab" comes
    // before "ABC".
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool VynEqualsNoCase(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() && VynCompareNoCase(a, b) == 0;
}

bool VynEndsWithNoCase(std::wstring_view text, std::wstring_view suffix)
{
    // The size test has to come first, as the unsigned subtraction would wrap for a suffix longer
    // than the text.
    return text.size() >= suffix.size() && VynEqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}
