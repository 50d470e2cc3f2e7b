#pragma once
// The output buffer of vyncim and the appenders that write host text into
// it: each wide text becomes UTF-8 once, escaped as the format needs, with no
// copy in between.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vyncli
{

// UTF-8 bytes bound for a stream, handed over in large pieces. Callers
// flush between records, so a record's text stays whole in the buffer until
// it is complete.
class OutBuffer
{
public:
    explicit OutBuffer(std::ostream& out, std::size_t flushAt = 64 * 1024);
    ~OutBuffer();
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;

    std::string& Text() { return m_text; }
    // Writes out what is buffered once it has grown past the threshold.
    void MaybeFlush()
    {
        if (m_text.size() >= m_flushAt)
            Flush();
    }
    void Flush();

private:
    std::ostream& m_out;
    std::size_t m_flushAt;
    std::string m_text;
};

// Text as UTF-8; code points that are not Unicode scalars become U+FFFD.
void AppendUtf8(std::string& out, std::wstring_view text);
// "text" with \" \\ \n \r \t escaped (MOF literals and quoted table values).
void AppendMofQuoted(std::string& out, std::wstring_view text);
// A JSON string: quotes, the short escapes, \u00xx for other control characters.
void AppendJsonString(std::string& out, std::wstring_view text);
void AppendDecimal(std::string& out, std::int64_t value);
void AppendDecimal(std::string& out, std::uint64_t value);
// Raw \n, \r and \t from position `from` on become the two-character escapes,
// so that a table cell stays on one line.
void EscapeLineBreaks(std::string& out, std::size_t from);
// Display width in code points: UTF-8 continuation bytes take no column.
std::size_t Columns(std::string_view text);

} // namespace vyncli
