#pragma once
// The output buffer of vyncim and the appenders that write host text into
// it: each wide text becomes UTF-8 once, escaped as the format needs, with no
// copy in between.
#include <cstdint>
#include <cstring>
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

// Writes onto the end of a string through a raw pointer: room is made in
// large steps (a resize each) rather than one append per piece, and the
// string is cut back to what was written when the TextOut ends. Nothing
// else may change the string meanwhile.
class TextOut
{
public:
    // room: the bytes to make room for at once (what a record usually takes).
    explicit TextOut(std::string& text, std::size_t room = 0);
    ~TextOut() { m_text.resize(size()); }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // At least n bytes of room at the returned pointer; Commit() then says
    // how far they were written.
    char* Room(std::size_t n)
    {
        if (static_cast<std::size_t>(m_end - m_p) < n)
            Grow(n);
        return m_p;
    }
    void Commit(char* end) { m_p = end; }

    // The string's size as written so far.
    std::size_t size() const { return static_cast<std::size_t>(m_p - m_begin); }
    // What this TextOut wrote.
    std::size_t Written() const { return size() - m_start; }
    std::string_view View(std::size_t from) const { return {m_begin + from, size() - from}; }
    char back() const { return m_p[-1]; }
    void pop_back() { --m_p; }
    // Cuts back to n bytes (n <= size()).
    void resize(std::size_t n) { m_p = m_begin + n; }

    TextOut& operator+=(char c)
    {
        *Room(1) = c;
        ++m_p;
        return *this;
    }
    TextOut& operator+=(std::string_view text)
    {
        char* p = Room(text.size());
        std::memcpy(p, text.data(), text.size());
        m_p = p + text.size();
        return *this;
    }
    void append(std::size_t n, char c)
    {
        char* p = Room(n);
        std::memset(p, c, n);
        m_p = p + n;
    }

private:
    void Grow(std::size_t n);

    std::string& m_text;
    std::size_t m_start;
    char* m_begin;
    char* m_p;
    char* m_end;
};

// Text as UTF-8; code points that are not Unicode scalars become U+FFFD.
void AppendUtf8(TextOut& out, std::wstring_view text);
// "text" with \" \\ \n \r \t escaped (MOF literals and quoted table values).
void AppendMofQuoted(TextOut& out, std::wstring_view text);
void AppendMofQuoted(std::string& out, std::wstring_view text);
// A JSON string: quotes, the short escapes, \u00xx for other control characters.
void AppendJsonString(TextOut& out, std::wstring_view text);
// The same without the quotes, for a string written in pieces.
void AppendJsonEscaped(TextOut& out, std::wstring_view text);
// A path's key value in double quotes, its quotes and backslashes escaped
// (to its first NUL, as a C text ends); with json, that text escaped again
// as the content of a JSON string.
void AppendPathValue(TextOut& out, std::wstring_view value, bool json);
void AppendDecimal(TextOut& out, std::int64_t value);
void AppendDecimal(TextOut& out, std::uint64_t value);

// The same writers on raw room (TextOut::Room), for a caller that makes room
// once for several pieces; each returns the end of what it wrote. A text of
// n characters takes at most EscapedRoom(n) bytes.
constexpr std::size_t EscapedRoom(std::size_t n)
{
    return n * 6 + 4;
}
char* PutJsonString(char* q, std::wstring_view text);
char* PutPathValue(char* q, std::wstring_view value, bool json);
// At most kDecimalRoom bytes.
inline constexpr std::size_t kDecimalRoom = 24;
char* PutDecimal(char* q, std::int64_t value);
char* PutDecimal(char* q, std::uint64_t value);

// A fixed text kept with kPieceSlack readable bytes after it, so that
// writing it is one constant-size move into room of Room() bytes.
class Piece
{
public:
    static constexpr std::size_t kPieceSlack = 64;
    Piece() : Piece(std::string_view()) {}
    explicit Piece(std::string_view text) : m_size(text.size())
    {
        m_bytes.reserve(text.size() + kPieceSlack);
        m_bytes.assign(text);
        m_bytes.append(kPieceSlack, '\0');
    }
    std::size_t size() const { return m_size; }
    std::string_view View() const { return {m_bytes.data(), m_size}; }
    std::size_t Room() const { return m_size + kPieceSlack; }
    char* Put(char* q) const
    {
        if (m_size <= kPieceSlack)
            std::memcpy(q, m_bytes.data(), kPieceSlack);
        else
            std::memcpy(q, m_bytes.data(), m_size);
        return q + m_size;
    }

private:
    std::string m_bytes;
    std::size_t m_size;
};
// Raw \n, \r and \t from position `from` on become the two-character escapes,
// so that a table cell stays on one line.
void EscapeLineBreaks(TextOut& out, std::size_t from);
// Display width in code points: UTF-8 continuation bytes take no column.
std::size_t Columns(std::string_view text);

} // namespace vyncli
