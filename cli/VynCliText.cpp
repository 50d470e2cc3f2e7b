#include "VynCliText.h"

#include <platform/vyntext.h>

#include <charconv>
#include <ostream>

namespace vyncli
{
namespace
{

bool Plain(wchar_t c)
{
    return c >= 0x20 && c < 0x80 && c != L'"' && c != L'\\';
}

// Text is mostly plain ASCII: that goes straight into place, one byte per
// character; the rest a code point at a time.
template <class Escape> void AppendEscaped(std::string& out, std::wstring_view text, Escape&& escape)
{
    const std::size_t start = out.size();
    const std::size_t n = text.size();
    out.resize(start + n);
    char* p = out.data() + start;
    std::size_t i = 0;
    while (i < n && Plain(text[i]))
    {
        p[i] = static_cast<char>(text[i]);
        ++i;
    }
    out.resize(start + i);
    for (; i < n; ++i)
    {
        const wchar_t w = text[i];
        if (Plain(w))
        {
            out.push_back(static_cast<char>(w));
            continue;
        }
        // The escapes are all ASCII: what is no Unicode scalar passes them
        // by and becomes U+FFFD in the encoder.
        const auto c = static_cast<char32_t>(w);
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
