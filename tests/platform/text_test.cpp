// The UTF-8 encoder every writer shares: each form gives the same bytes.
#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The expected bytes are written by hand, so no row depends on the encoder it checks.
struct EncodeRow
{
    const char* what;
    std::wstring text;
    std::string utf8;
};

// Builds text from bare numbers, since a string literal cannot name a surrogate or a value above
// U+10FFFF.
std::wstring Units(std::initializer_list<char32_t> units)
{
    std::wstring out;
    for (char32_t u : units)
        out.push_back(static_cast<wchar_t>(u));
    return out;
}

const std::string kReplacement = "\xEF\xBF\xBD";

std::vector<EncodeRow> EncodeRows()
{
    static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32: a surrogate never pairs");
    // The rows sit on both sides of each change of length: 0x7FF still fits the 11 bits of two
    // bytes (DF BF), while 0x800 needs three (E0 A0 80). The NUL row passes its length, 3, because
    // a plain C string would end after "a".
    return {
        {"empty", L"", ""},
        {"NUL is a byte", Units({U'a', 0, U'b'}), std::string("a\0b", 3)},
        {"last of one byte", Units({0x7F}), "\x7F"},
        {"first of two bytes", Units({0x80}), "\xC2\x80"},
        {"last of two bytes", Units({0x7FF}), "\xDF\xBF"},
        {"first of three bytes", Units({0x800}), "\xE0\xA0\x80"},
        {"last before the surrogates", Units({0xD7FF}), "\xED\x9F\xBF"},
        {"first after the surrogates", Units({0xE000}), "\xEE\x80\x80"},
        {"last of three bytes", Units({0xFFFF}), "\xEF\xBF\xBF"},
        {"first of four bytes", Units({0x10000}), "\xF0\x90\x80\x80"},
        {"last scalar", Units({0x10FFFF}), "\xF4\x8F\xBF\xBF"},
        {"lone high surrogate", Units({0xD800}), kReplacement},
        {"lone low surrogate", Units({U'x', 0xDFFF, U'y'}), "x" + kReplacement + "y"},
        {"a UTF-16 pair is two lone surrogates", Units({0xD83D, 0xDE00}), kReplacement + kReplacement},
        {"above U+10FFFF", Units({0x110000}), kReplacement},
        {"largest positive", Units({0x7FFFFFFF}), kReplacement},
        {"negative wchar_t", std::wstring(1, static_cast<wchar_t>(-1)), kReplacement},
        {"mixed", L"a\u00e9\u20ac\U0001F600.", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80."},
    };
}

TEST(Utf8Encoder, EveryFormGivesTheRowsBytes)
{
    for (const EncodeRow& row : EncodeRows())
    {
        SCOPED_TRACE(row.what);
        // The prefix shows that the encoder appends and leaves earlier text alone.
        std::string appended = "head:";
        VynAppendUtf8(appended, row.text);
        EXPECT_EQ(appended, "head:" + row.utf8);

        std::string byCodePoint = "head:";
        // Here a wchar_t of -1 arrives as 0xFFFFFFFF, which is above U+10FFFF and so is replaced.
        for (wchar_t c : row.text)
            VynAppendUtf8(byCodePoint, static_cast<char32_t>(c));
        EXPECT_EQ(byCodePoint, "head:" + row.utf8);

        EXPECT_EQ(VynToUtf8(row.text), row.utf8);
    }
}

// Long texts cross the encoder's buffer many times, from an ASCII start and
// from a multi-byte one.
TEST(Utf8Encoder, LongTextsAreWhole)
{
    for (const bool asciiFirst : {true, false})
    {
        SCOPED_TRACE(asciiFirst ? "ASCII first" : "multi-byte first");
        std::wstring text = asciiFirst ? L"plain ascii start " : L"";
        std::string utf8 = asciiFirst ? "plain ascii start " : "";
        // One round of the rows adds 26 wide characters and 62 bytes, so 300 rounds give 7800
        // characters and 18600 bytes after the start text.
        for (int i = 0; i < 300; ++i)
            for (const EncodeRow& row : EncodeRows())
            {
                text += row.text;
                utf8 += row.utf8;
            }
        std::string out;
        VynAppendUtf8(out, text);
        // Sizes are compared first, and the contents as a plain bool, so a failure does not print
        // both long strings.
        ASSERT_EQ(out.size(), utf8.size());
        EXPECT_TRUE(out == utf8);
    }
}

} // namespace
