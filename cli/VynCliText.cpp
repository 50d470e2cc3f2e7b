#include "VynCliText.h"

#include <platform/vyntext.h>

#include <algorithm>
#include <charconv>
#include <climits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <ostream>

namespace vyncli
{
namespace
{

// Room an escaped character may take: \u00XX, more than its UTF-8.
constexpr std::size_t kMaxEscaped = 6;

// What an escaper leaves as one byte, and how it writes the rest. Plain is
// ASCII for every text; quoted texts also take out controls, quotes and
// backslashes.
struct Utf8Policy
{
    static constexpr bool kStopsAtNul = false;
    static bool Plain(wchar_t c) { return static_cast<std::uint32_t>(c) < 0x80; }
    static char* Escape(char* q, char32_t c) { return VynPutUtf8(q, c); }
#if defined(__SSE2__)
    // Lanes of characters narrowed to 16 bits with signed saturation (what
    // is past 0x7FFF stays past 0x7F, what is past 0x7FFFFFFF stays below
    // zero) that are not plain, as a non-zero mask.
    static int Special(__m128i words)
    {
        return _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi16(words, _mm_setzero_si128()),
                                              _mm_cmpgt_epi16(words, _mm_set1_epi16(0x7F))));
    }
#endif
};

struct QuotedPlain
{
    static constexpr bool kStopsAtNul = false;
    static bool Plain(wchar_t c)
    {
        return static_cast<std::uint32_t>(c) - 0x20 < 0x60 && c != L'"' && c != L'\\';
    }
#if defined(__SSE2__)
    static int Special(__m128i words)
    {
        const __m128i outside = _mm_or_si128(_mm_cmplt_epi16(words, _mm_set1_epi16(0x20)),
                                             _mm_cmpgt_epi16(words, _mm_set1_epi16(0x7F)));
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi16(words, _mm_set1_epi16(L'"')),
                                             _mm_cmpeq_epi16(words, _mm_set1_epi16(L'\\')));
        return _mm_movemask_epi8(_mm_or_si128(outside, special));
    }
#endif
};

char* Put2(char* q, char a, char b)
{
    q[0] = a;
    q[1] = b;
    return q + 2;
}

// The escapes MOF and JSON strings share; null for other characters.
char* SharedEscape(char* q, char32_t c)
{
    switch (c)
    {
    case U'"':
        return Put2(q, '\\', '"');
    case U'\\':
        return Put2(q, '\\', '\\');
    case U'\n':
        return Put2(q, '\\', 'n');
    case U'\r':
        return Put2(q, '\\', 'r');
    case U'\t':
        return Put2(q, '\\', 't');
    default:
        return nullptr;
    }
}

struct MofPolicy : QuotedPlain
{
    // The escapes are all ASCII: what is no Unicode scalar passes them by
    // and becomes U+FFFD in the encoder.
    [[gnu::noinline]] static char* Escape(char* q, char32_t c)
    {
        char* e = SharedEscape(q, c);
        return e != nullptr ? e : VynPutUtf8(q, c);
    }
};

// JSON's: the shared ones, \b and \f, and every other control character as \u00XX.
struct JsonPolicy : QuotedPlain
{
    [[gnu::noinline]] static char* Escape(char* q, char32_t c)
    {
        if (char* e = SharedEscape(q, c))
            return e;
        if (c == U'\b' || c == U'\f')
            return Put2(q, '\\', c == U'\b' ? 'b' : 'f');
        if (c >= 0x20)
            return VynPutUtf8(q, c);
        static const char kHex[] = "0123456789abcdef";
        const char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        std::memcpy(q, e, sizeof e);
        return q + sizeof e;
    }
};

// A path value's characters as the path has them (to its first NUL, as a C
// text ends), written as UTF-8 or as JSON string content.
struct PathPolicy : QuotedPlain
{
    static constexpr bool kStopsAtNul = true;
    static char* Escape(char* q, char32_t c)
    {
        if (c != U'"' && c != U'\\')
            return VynPutUtf8(q, c);
        return Put2(q, '\\', static_cast<char>(c));
    }
};

struct JsonPathPolicy : QuotedPlain
{
    static constexpr bool kStopsAtNul = true;
    [[gnu::noinline]] static char* Escape(char* q, char32_t c)
    {
        if (c != U'"' && c != U'\\')
            return JsonPolicy::Escape(q, c);
        q = Put2(q, '\\', '\\');
        return Put2(q, '\\', static_cast<char>(c));
    }
};

#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
// Characters narrowed to 16 bits with signed saturation, eight of them.
__m128i Words(const wchar_t* p)
{
    return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
}

__m128i Words4(const wchar_t* p)
{
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_packs_epi32(four, four);
}

void Store8(char* q, __m128i words)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(words, words));
}

void Store4(char* q, __m128i words)
{
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(q, &bytes, 4);
}
#endif

// Text is mostly plain ASCII: eight (or four) characters at a time are
// checked and narrowed where SSE2 is there, the rest one at a time. `q`
// has room for kMaxEscaped bytes per character. A policy that stops at a
// NUL ends the text there.
template <class Policy>
[[gnu::always_inline]] inline char* Escape(char* q, const wchar_t* p, const wchar_t* const end)
{
#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
    // A short text whole, as two fours that may overlap.
    if (const std::ptrdiff_t n = end - p; n >= 4 && n <= 8)
    {
        const __m128i head = Words4(p);
        const __m128i tail = Words4(end - 4);
        if ((Policy::Special(head) | Policy::Special(tail)) == 0)
        {
            Store4(q, head);
            Store4(q + n - 4, tail);
            return q + n;
        }
    }
#endif
    while (p != end)
    {
#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
        bool eights = false;
        // Sixteen at a time while they are plain, then eight.
        for (; end - p >= 16; p += 16, q += 16)
        {
            const __m128i low = Words(p);
            const __m128i high = Words(p + 8);
            if ((Policy::Special(low) | Policy::Special(high)) != 0)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(low, high));
            eights = true;
        }
        for (; end - p >= 8; p += 8, q += 8)
        {
            const __m128i words = Words(p);
            if (Policy::Special(words) != 0)
                break;
            Store8(q, words);
            eights = true;
        }
        // The last few with the eight that end the text: those before them
        // were just written one byte each, so writing them again is harmless.
        if (const std::ptrdiff_t rest = end - p; eights && rest > 0 && rest < 8)
        {
            const __m128i words = Words(end - 8);
            if (Policy::Special(words) == 0)
            {
                Store8(q + rest - 8, words);
                return q + rest;
            }
        }
        if (end - p >= 4)
        {
            const __m128i words = Words4(p);
            if (Policy::Special(words) == 0)
            {
                Store4(q, words);
                p += 4;
                q += 4;
                continue;
            }
        }
#endif
        // The four with the exception (or the short tail), one at a time.
        const wchar_t* const stop = p + std::min<std::ptrdiff_t>(end - p, 4);
        for (; p != stop; ++p)
        {
            const wchar_t c = *p;
            if (Policy::Plain(c))
                *q++ = static_cast<char>(c);
            else if (Policy::kStopsAtNul && c == L'\0')
                return q;
            else
                q = Policy::Escape(q, static_cast<char32_t>(c));
        }
    }
    return q;
}

template <class Policy> char* PutQuoted(char* q, std::wstring_view text)
{
    *q++ = '"';
    q = Escape<Policy>(q, text.data(), text.data() + text.size());
    *q++ = '"';
    return q;
}

template <class Policy> void AppendWith(TextOut& out, std::wstring_view text)
{
    char* q = out.Room(text.size() * kMaxEscaped);
    out.Commit(Escape<Policy>(q, text.data(), text.data() + text.size()));
}

template <class Policy> void AppendQuoted(TextOut& out, std::wstring_view text)
{
    char* q = out.Room(text.size() * kMaxEscaped + 2);
    out.Commit(PutQuoted<Policy>(q, text));
}

template <class T> void AppendNumber(TextOut& out, T value)
{
    char* q = out.Room(24);
    out.Commit(std::to_chars(q, q + 24, value).ptr);
}

} // namespace

OutBuffer::OutBuffer(std::ostream& out, std::size_t flushAt) : m_out(out), m_flushAt(flushAt)
{
    m_text.reserve(flushAt + flushAt / 4);
}

OutBuffer::~OutBuffer()
{
    Flush();
}

void OutBuffer::Flush()
{
    if (!m_text.empty())
        m_out.write(m_text.data(), static_cast<std::streamsize>(m_text.size()));
    m_text.clear();
}

TextOut::TextOut(std::string& text, std::size_t room)
    : m_text(text), m_start(text.size()), m_begin(text.data()), m_p(m_begin + m_start), m_end(m_p)
{
    if (room != 0)
        Grow(room);
}

// Each step at least doubles what this TextOut holds, so that a long record
// costs few resizes; the zeroes a resize writes are overwritten.
void TextOut::Grow(std::size_t n)
{
    const std::size_t used = size();
    m_text.resize(used + std::max({n, Written(), std::size_t{256}}));
    m_begin = m_text.data();
    m_p = m_begin + used;
    m_end = m_begin + m_text.size();
}

void AppendUtf8(TextOut& out, std::wstring_view text)
{
    AppendWith<Utf8Policy>(out, text);
}

void AppendMofQuoted(TextOut& out, std::wstring_view text)
{
    AppendQuoted<MofPolicy>(out, text);
}

void AppendMofQuoted(std::string& out, std::wstring_view text)
{
    TextOut to(out);
    AppendMofQuoted(to, text);
}

void AppendJsonString(TextOut& out, std::wstring_view text)
{
    AppendQuoted<JsonPolicy>(out, text);
}

void AppendJsonEscaped(TextOut& out, std::wstring_view text)
{
    AppendWith<JsonPolicy>(out, text);
}

void AppendPathValue(TextOut& out, std::wstring_view value, bool json)
{
    char* q = out.Room(EscapedRoom(value.size()));
    out.Commit(PutPathValue(q, value, json));
}

void AppendDecimal(TextOut& out, std::int64_t value)
{
    AppendNumber(out, value);
}

void AppendDecimal(TextOut& out, std::uint64_t value)
{
    AppendNumber(out, value);
}

char* PutJsonString(char* q, std::wstring_view text)
{
    return PutQuoted<JsonPolicy>(q, text);
}

char* PutPathValue(char* q, std::wstring_view value, bool json)
{
    if (!json)
        return PutQuoted<PathPolicy>(q, value);
    q = Put2(q, '\\', '"');
    q = Escape<JsonPathPolicy>(q, value.data(), value.data() + value.size());
    return Put2(q, '\\', '"');
}

char* PutDecimal(char* q, std::int64_t value)
{
    return std::to_chars(q, q + kDecimalRoom, value).ptr;
}

char* PutDecimal(char* q, std::uint64_t value)
{
    return std::to_chars(q, q + kDecimalRoom, value).ptr;
}

void EscapeLineBreaks(TextOut& out, std::size_t from)
{
    const std::string_view text = out.View(from);
    const auto isBreak = [](char c) { return c <= '\r' && (c == '\n' || c == '\r' || c == '\t'); };
    const auto first = std::find_if(text.begin(), text.end(), isBreak);
    if (first == text.end())
        return;
    std::string tail;
    for (auto c = first; c != text.end(); ++c)
    {
        switch (*c)
        {
        case '\n':
            tail += "\\n";
            break;
        case '\r':
            tail += "\\r";
            break;
        case '\t':
            tail += "\\t";
            break;
        default:
            tail += *c;
        }
    }
    out.resize(from + static_cast<std::size_t>(first - text.begin()));
    out += tail;
}

std::size_t Columns(std::string_view text)
{
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace vyncli
