// vyncim's writers on host objects of a small schema: JSON laid out byte for
// byte as a two-space tree dump, and tables that stream past their first rows.
#include "VynCliFormat.h"

#include <platform/vyntext.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace vyncli;

// Thing mixes strings, signed and unsigned numbers, a boolean, a real, arrays and embedded Notes,
// with Name as its only key. Other shares Name with it but has Extra, which Thing lacks, so a
// table whose columns are settled on Things alone cannot take it. Device has three keys of
// different types, so its path has several parts.
const wchar_t kSchema[] = LR"(
class Note
{
    string AffectedSettings[];
    string Arguments[];
    uint32 MessageId;
    string Message;
    uint32 Category;
    uint32 MessageType;
    uint32 Flags;
    string Source;
};
class Thing
{
    [Key] string Name;
    string Label;
    sint32 Delta;
    uint64 Big;
    boolean Flag;
    real64 Ratio;
    string Tags[];
    uint16 Numbers[];
    [EmbeddedInstance("Note")] string Notes[];
};
class Other
{
    [Key] string Name;
    string Extra;
};
class Device
{
    [Key] string DeviceID;
    [Key] sint32 Slot;
    [Key] boolean Spare;
};
)";

class FormatTest : public ::testing::Test
{
protected:
    // Each test gets its own schema, parsed before any object is spawned. A failed ASSERT here
    // keeps the test body from running, so no test goes on with a context that has no classes.
    void SetUp() override
    {
        auto schema = std::make_shared<CVynWmiSchema>();
        ASSERT_EQ(schema->LoadText(kSchema), S_OK) << VynToUtf8(schema->GetError());
        m_context.SetSchema(std::shared_ptr<const CVynWmiSchema>(schema));
    }

    // Properties the caller does not set stay null, which the null-key row of the path test relies
    // on. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    CWomClassObject Spawn(const wchar_t* className)
    {
        CWomClassObject cls(&m_context), inst(&m_context);
        CComBSTR name(className);
        EXPECT_EQ(cls.CreateClass(name), S_OK);
        EXPECT_EQ(cls.SpawnInstanceFromClass(inst), S_OK);
        return inst;
    }

    CWomClassObject Thing(const std::wstring& name, const std::wstring& label)
    {
        CWomClassObject t = Spawn(L"Thing");
        t.SetProperty(L"Name", name.c_str());
        t.SetProperty(L"Label", label.c_str());
        return t;
    }

    // Hands the objects to one writer in order, then calls Finish once, also when there are no
    // objects. The inner block destroys the writer and then the buffer it writes to before the
    // text is read, so bytes the buffer passes on only at its end are in the result.
    std::string Write(OutputFormat format, const std::vector<CWomClassObject>& objects,
                      FormatOptions options = {}, bool bare = false)
    {
        std::ostringstream text;
        {
            OutBuffer out(text, 64); // small: flushes between objects are exercised
            auto writer = MakeWriter(format, out, std::move(options), bare);
            for (const auto& o : objects)
                writer->Write(o);
            writer->Finish();
        }
        return text.str();
    }

    CWomContext m_context;
};

// The newline that ends the last line adds no empty entry, while an empty line between two
// sections is kept as one. The table test's sizes and indexes count on both.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whatever the values, the bytes are those of a tree dumped with two-space
// indentation, and the strings read back as their UTF-8 (U+FFFD for what is
// not a Unicode scalar).
TEST_F(FormatTest, JsonIsLaidOutAsATreeDump)
{
    struct Row
    {
        const char* what;
        std::wstring label;
        std::string utf8;
    };
    // The labels hold one wchar_t per code point, so 0x110000, one past the last code point, fits
    // in a single character. 0xD800 is a lone surrogate. Each of the two becomes U+FFFD, and the x
    // between them must survive.
    const Row rows[] = {
        {"plain", L"Office", "Office"},
        {"quotes and backslashes", L"a\"b\\c/", "a\"b\\c/"},
        {"short escapes", L"\b\f\n\r\t", "\b\f\n\r\t"},
        {"other control characters", std::wstring(L"\x01\x1f\x7f", 3), "\x01\x1f\x7f"},
        {"non-ASCII", L"B\u00fcro \u6f22 \U0001F600", "B\xc3\xbcro \xe6\xbc\xa2 \xf0\x9f\x98\x80"},
        {"not scalars", std::wstring{static_cast<wchar_t>(0xD800), L'x', static_cast<wchar_t>(0x110000)},
         "\xef\xbf\xbdx\xef\xbf\xbd"},
        {"empty", L"", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The quote in the key is escaped twice on the way out: the path is Thing.Name="k\"1", and
        // JSON escapes its quotes and backslash again. Parsing takes off only the JSON layer, so
        // the expected __PATH still holds a backslash.
        CWomClassObject t = Thing(L"k\"1", row.label);
        t.SetPropertySint64(L"Delta", -5);
        t.SetPropertyUint64(L"Big", 18446744073709551615ull);
        t.SetPropertyBool(L"Flag", true);
        t.PutValue(L"Ratio", CVynWmiValue::FromReal(0.1));
        t.SetProperty(L"Tags", std::vector<CVynString>{CVynString(row.label.c_str()), CVynString(L"two")});
        t.SetPropertySint64(L"Numbers", std::vector<int>{});
        WarningMessageObj note;
        note.message = row.label.c_str();
        note.messageType = 2;
        ASSERT_EQ(t.SetProperty(L"Notes", std::vector<WarningMessageObj>{note}), S_OK);

        // The flag matters for the single object only: false gives an array of one, true the
        // object alone. Both texts then go through the same checks, whichever shape they have.
        for (bool bare : {false, true})
        {
            const std::string text = Write(OutputFormat::Json, {t, Thing(L"k2", L"")}, {}, false);
            const std::string one = Write(OutputFormat::Json, {t}, {}, bare);
            for (const std::string& out : {text, one})
            {
                // ordered_json keeps members in the order they were written. Plain json sorts them
                // by name, and its dump could then differ from the text by order alone.
                nlohmann::ordered_json j = nlohmann::ordered_json::parse(out);
                EXPECT_EQ(j.dump(2) + "\n", out);
                const auto& first = j.is_array() ? j[0] : j;
                EXPECT_EQ(first["Label"], row.utf8);
                EXPECT_EQ(first["Tags"][0], row.utf8);
                EXPECT_EQ(first["Notes"][0]["Message"], row.utf8);
                EXPECT_EQ(first["Notes"][0]["__CLASS"], "Note");
                EXPECT_EQ(first["__PATH"], "Thing.Name=\"k\\\"1\"");
                EXPECT_EQ(first["Delta"], -5);
                EXPECT_EQ(first["Big"], 18446744073709551615ull);
                EXPECT_TRUE(first["Numbers"].is_array() && first["Numbers"].empty());
                EXPECT_TRUE(first["Ratio"].is_number_float());
            }
            EXPECT_EQ(nlohmann::ordered_json::parse(one).is_object(), bare);
        }
    }
    EXPECT_EQ(Write(OutputFormat::Json, {}), "[]\n");
}

// Texts are escaped in blocks of characters: wherever in a text of any
// length an exception stands, every format writes what it would one
// character at a time.
TEST_F(FormatTest, EveryLengthAndPlaceOfAnExceptionIsWrittenAlike)
{
    // The last two are telling for their low bits: the low 16 bits of 0x10022 are 0x22, a double
    // quote, and those of 0x8000005C are 0x5C, a backslash. A block test that drops the high bits
    // would take them for characters to escape.
    const wchar_t exceptions[] = {L'"',
                                  L'\\',
                                  L'\n',
                                  L'\x01',
                                  L'\u00fc',
                                  static_cast<wchar_t>(0x1F600),
                                  static_cast<wchar_t>(0x10022),
                                  static_cast<wchar_t>(0x8000005C)};
    // For blocks of 4, 8 or 16 characters these lengths give texts shorter than a block, whole
    // blocks and remainders, with the exception in every place. Length n has n + 1 places, so each
    // exception gets 210 rounds.
    for (std::size_t length = 0; length <= 19; ++length)
        for (std::size_t at = 0; at <= length; ++at) // at == length: all plain
            for (wchar_t exception : exceptions)
            {
                std::wstring text(length, L'x');
                // Distinct letters, a to s at the longest, so a character lost, repeated or moved
                // while copying blocks changes the text. Length 4 with a quote at 2 gives ab"d.
                for (std::size_t i = 0; i < length; ++i)
                    text[i] = static_cast<wchar_t>(L'a' + i);
                if (at < length)
                    text[at] = exception;
                SCOPED_TRACE("length " + std::to_string(length) + ", exception at " + std::to_string(at) +
                             ", U+" + std::to_string(static_cast<std::uint32_t>(exception)));
                // One character at a time: MOF escapes five, the rest as UTF-8.
                std::string mof = "\"";
                for (wchar_t c : text)
                {
                    const std::string_view escaped = c == L'"'    ? "\\\""
                                                     : c == L'\\' ? "\\\\"
                                                     : c == L'\n' ? "\\n"
                                                                  : "";
                    mof += escaped.empty() ? VynToUtf8(std::wstring(1, c)) : std::string(escaped);
                }
                mof += "\"";

                CWomClassObject t = Thing(L"k", text);
                const std::string json = Write(OutputFormat::Json, {t}, {}, true);
                const nlohmann::ordered_json j = nlohmann::ordered_json::parse(json);
                EXPECT_EQ(j.dump(2) + "\n", json);
                EXPECT_EQ(j["Label"], VynToUtf8(text));
                // Names are padded to the longest one, Numbers with 7 letters, so Label gets two
                // spaces before the separator. An empty text leaves no space after the colon.
                // Lists do not escape: a newline in the label is expected as it stands.
                const std::string line = text.empty() ? "Label   :\n" : "Label   : " + VynToUtf8(text) + "\n";
                EXPECT_NE(Write(OutputFormat::List, {t}).find("\n" + line), std::string::npos);
                EXPECT_NE(Write(OutputFormat::Mof, {t}).find("Label = " + mof + ";\n"), std::string::npos);

                // As a key, in the path.
                CWomClassObject keyed = Spawn(L"Thing");
                ASSERT_EQ(keyed.PutValue(L"Name", CVynWmiValue::FromString(text)), S_OK);
                const nlohmann::ordered_json p =
                    nlohmann::ordered_json::parse(Write(OutputFormat::Json, {keyed}, {}, true));
                EXPECT_EQ(p["__PATH"], VynToUtf8(VynGetRelPath(keyed)));
            }
}

// The path that JSON and lists show is the host's (or the short one),
// written without being built: the same text, escaped once more for JSON.
TEST_F(FormatTest, PathsAreTheShownPaths)
{
    struct Row
    {
        const char* what;
        std::wstring id; // null: no DeviceID
        // False leaves DeviceID null. The flag decides this, not the id, since an empty string
        // would still be a value.
        bool hasId;
    };
    const Row rows[] = {
        {"plain", L"eth0", true},
        {"quotes and backslashes", L"a\"b\\c", true},
        {"controls and non-ASCII", L"\x01\n\u00fc\U0001F600", true},
        {"not scalars", std::wstring{static_cast<wchar_t>(0xD800), L'x'}, true},
        {"a null key: no path", L"", false},
    };
    for (const Row& row : rows)
        for (bool shortKeys : {false, true})
        {
            SCOPED_TRACE(std::string(row.what) + (shortKeys ? ", short keys" : ""));
            CWomClassObject d = Spawn(L"Device");
            if (row.hasId)
            {
                ASSERT_EQ(d.PutValue(L"DeviceID", CVynWmiValue::FromString(row.id)), S_OK);
            }
            d.SetPropertySint64(L"Slot", -3);
            d.SetPropertyBool(L"Spare", true);
            const std::string path = VynToUtf8(ShownPath(d, shortKeys));
            EXPECT_EQ(path.empty(), !row.hasId);
            if (!shortKeys)
            {
                EXPECT_EQ(path, VynToUtf8(VynGetRelPath(d)));
            }

            FormatOptions options;
            options.shortKeys = shortKeys;
            const nlohmann::ordered_json j =
                nlohmann::ordered_json::parse(Write(OutputFormat::Json, {d}, options, true));
            EXPECT_EQ(j.contains("__PATH") ? j["__PATH"].get<std::string>() : std::string(), path);
            const std::string list = Write(OutputFormat::List, {d}, options);
            // __PATH is padded to the 8 letters of DeviceID. Without a path the list starts at
            // DeviceID itself. Only this opening is compared, as other properties follow.
            const std::string first = row.hasId ? "__PATH   : " + path + "\n" : "DeviceID : (null)\n";
            EXPECT_EQ(list.substr(0, first.size()), first);
        }
}

// Up to kTableAlignRows rows, columns fit every row. Later rows keep the
// widths (a wider cell pushes only its own line), and a row with a property
// the columns lack starts a new section with its own header.
TEST_F(FormatTest, TableStreamsPastItsAlignedRows)
{
    const std::size_t held = kTableAlignRows;
    std::vector<CWomClassObject> objects;
    // The remainder keeps every name two characters long, so the header sets the width of the Name
    // column. The n1 and n2 expected below are objects held + 1 and held + 2, which holds only
    // while kTableAlignRows is a multiple of 10.
    for (std::size_t i = 0; i < held + 5; ++i)
        objects.push_back(Thing(L"n" + std::to_wstring(i % 10), i == held + 2 ? L"much-wider-label" : L"x"));
    objects.push_back(Spawn(L"Other"));
    objects.back().SetProperty(L"Name", L"o");
    objects.back().SetProperty(L"Extra", L"e\tf");

    FormatOptions options;
    options.select = {L"label", L"EXTRA"};
    const std::vector<std::string> lines = Lines(Write(OutputFormat::Table, objects, options));
    // Two header lines, held + 5 rows of Thing, one empty line, then header, rule and row of
    // Other. ASSERT stops the test on a different count, since the fixed indexes below could read
    // past the end.
    ASSERT_EQ(lines.size(), 2 + held + 5 + 1 + 3);
    EXPECT_EQ(lines[0], "Name  Label");
    EXPECT_EQ(lines[1], "----  -----");
    EXPECT_EQ(lines[2], "n0    x");
    EXPECT_EQ(lines[2 + held + 1], "n1    x") << "past the aligned rows, the same widths";
    EXPECT_EQ(lines[2 + held + 2], "n2    much-wider-label");
    EXPECT_EQ(lines[2 + held + 5], "") << "a new section";
    EXPECT_EQ(lines[2 + held + 6], "Name  Extra");
    EXPECT_EQ(lines[2 + held + 8], "o     e\\tf") << "cells stay on one line";

    // Fewer rows: one section, every row counted for the widths.
    const std::vector<std::string> small = Lines(Write(OutputFormat::Table, {objects[0], objects.back()}));
    // Both objects are held before the widths are settled, so they share one section: header, rule
    // and two rows. Without a selection more columns follow Label, hence the check of the header's
    // start only.
    ASSERT_EQ(small.size(), 4u);
    EXPECT_EQ(small[0].rfind("Name  Label", 0), 0u) << small[0];
    EXPECT_NE(small[0].find("Extra"), std::string::npos) << "the columns of both classes";
}

} // namespace
