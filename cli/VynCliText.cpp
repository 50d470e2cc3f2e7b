#include "VynCliText.h"

#include <platform/vyntext.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cwchar>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <ostream>

namespace vyncli
{
namespace
{

bool Plain(wchar_t c)
{
    return c >= 0x20 && c < 0x80 && c != L'"' && c != L'\\';
}

// The end of the run of plain characters from `p`: four at a time where
// SSE2 is there (a compare per kind of exception instead of a branch each).
const wchar_t* PlainRun(const wchar_t* p, const wchar_t* end)
{
#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
    const __m128i space = _mm_set1_epi32(0x20);
    const __m128i last = _mm_set1_epi32(0x7F);
    const __m128i quote = _mm_set1_epi32(L'"');
    const __m128i backslash = _mm_set1_epi32(L'\\');
    for (; end - p >= 4; p += 4)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed compares: wchar_t is signed, so what is past 0x7FFFFFFF is below a space.
        const __m128i outside = _mm_or_si128(_mm_cmplt_epi32(v, space), _mm_cmpgt_epi32(v, last));
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi32(v, quote), _mm_cmpeq_epi32(v, backslash));
        const __m128i bad = _mm_or_si128(outside, special);
        if (_mm_movemask_epi8(bad) != 0)
            break;
    }
#endif
    while (p != end && Plain(*p))
        ++p;
    return p;
}

// Copies plain characters (all below 0x80) as bytes, eight at a time where
// SSE2 is there.
void NarrowPlain(const wchar_t* from, const wchar_t* end, char* to)
{
#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
    for (; end - from >= 8; from += 8, to += 8)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4));
        const __m128i words = _mm_packs_epi32(a, b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(words, words));
    }
#endif
    std::transform(from, end, to, [](wchar_t w) { return static_cast<char>(w); });
}

// Text is mostly plain ASCII: each run of it goes into place in one step,
// one byte per character; the rest a code point at a time.
template <class Escape> void AppendEscaped(std::string& out, std::wstring_view text, Escape&& escape)
{
    const wchar_t* p = text.data();
    const wchar_t* const end = p + text.size();
    while (p != end)
    {
        const wchar_t* const run = p;
        p = PlainRun(p, end);
        if (p != run)
        {
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(p - run));
            NarrowPlain(run, p, out.data() + at);
        }
        if (p == end)
            break;
        // The escapes are all ASCII: what is no Unicode scalar passes them
        // by and becomes U+FFFD in the encoder.
        const auto c = static_cast<char32_t>(*p++);
        if (!escape(out, c))
            VynAppendUtf8(out, c);
    }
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

void AppendUtf8(std::string& out, std::wstring_view text)
{
    VynAppendUtf8(out, text);
}

namespace
{
// The escapes MOF and JSON strings share.
bool AppendSharedEscape(std::string& out, char32_t c)
{
    switch (c)
    {
    case U'"':
        out.append("\\\"");
        return true;
    case U'\\':
        out.append("\\\\");
        return true;
    case U'\n':
        out.append("\\n");
        return true;
    case U'\r':
        out.append("\\r");
        return true;
    case U'\t':
        out.append("\\t");
        return true;
    default:
        return false;
    }
}

// JSON's: the shared ones, \b and \f, and every other control character as \u00XX.
bool AppendJsonEscape(std::string& out, char32_t c)
{
    if (AppendSharedEscape(out, c))
        return true;
    if (c == U'\b' || c == U'\f')
    {
        out.append(c == U'\b' ? "\\b" : "\\f");
        return true;
    }
    if (c >= 0x20)
        return false;
    static const char kHex[] = "0123456789abcdef";
    const char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    out.append(e, 6);
    return true;
}
} // namespace

void AppendMofQuoted(std::string& out, std::wstring_view text)
{
    out.push_back('"');
    AppendEscaped(out, text, AppendSharedEscape);
    out.push_back('"');
}

void AppendJsonString(std::string& out, std::wstring_view text)
{
    out.push_back('"');
    AppendEscaped(out, text, AppendJsonEscape);
    out.push_back('"');
}

void AppendDecimal(std::string& out, std::int64_t value)
{
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, value);
    out.append(b, r.ptr);
}

void AppendDecimal(std::string& out, std::uint64_t value)
{
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, value);
    out.append(b, r.ptr);
}

void EscapeLineBreaks(std::string& out, std::size_t from)
{
    const std::size_t first = out.find_first_of("\n\r\t", from);
    if (first == std::string::npos)
        return;
    std::string tail;
    for (std::size_t i = first; i < out.size(); ++i)
    {
        switch (out[i])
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
            tail += out[i];
        }
    }
    out.resize(first);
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
