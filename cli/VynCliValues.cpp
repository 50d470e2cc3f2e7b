/*
 * Turns the text of a command-line value into a typed CIM value, or into a reason with the offset
 * where reading failed. ParseValue settles NULL, embedded objects and list splitting, then hands
 * each single element to ParseScalar, which picks the reading by type: ParseInteger for integers,
 * strtod for reals, Unquote for text. A Piece carries its offset along, so an error position
 * counts from the start of the text as given, before trimming or splitting. SplitAssignment,
 * ParserReason and FindInvalidUtf8 are separate helpers that share no state with this path.
 */
#include "VynCliValues.h"

#include <host/Vyn2InstUtility.h>
#include <platform/vyntext.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace vyncli
{
namespace
{

// Only space and tab count; a newline stays in the text and is left to the parser of the type.
bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// One element of text, its offset in the whole value.
struct Piece
{
    std::wstring_view text;
    size_t offset;
};

// Dropping characters at the front advances the offset, cutting at the back does not: "  12 " at
// offset 0 becomes "12" at offset 2.
Piece Trim(Piece p)
{
    while (!p.text.empty() && IsSpace(p.text.front()))
    {
        p.text.remove_prefix(1);
        ++p.offset;
    }
    while (!p.text.empty() && IsSpace(p.text.back()))
        p.text.remove_suffix(1);
    return p;
}

// Returns false so that a bool function can fail in one return statement; functions that give an
// optional call it and then return nullopt themselves.
bool Fail(ValueError& error, size_t position, std::string what)
{
    error.position = position;
    error.what = std::move(what);
    return false;
}

// A double-quoted string: "..." with \" and \\; anything else is taken as it is.
bool Unquote(Piece p, std::wstring& out, ValueError& error)
{
    if (p.text.empty() || p.text.front() != L'"')
    {
        // Without an opening quote a backslash is an ordinary character, so C:\dir stays as typed,
        // and empty text gives an empty string.
        out.assign(p.text);
        return true;
    }
    out.clear();
    for (size_t i = 1; i < p.text.size(); ++i)
    {
        wchar_t c = p.text[i];
        if (c == L'\\')
        {
            if (i + 1 >= p.text.size() || (p.text[i + 1] != L'"' && p.text[i + 1] != L'\\'))
                return Fail(error, p.offset + i, "only \\\" and \\\\ may follow a backslash");
            out += p.text[++i];
        }
        else if (c == L'"')
        {
            // The closing quote must be the last character of the piece: "ab"c fails at the c,
            // four characters in.
            if (i + 1 != p.text.size())
                return Fail(error, p.offset + i + 1, "text after the closing quote");
            return true;
        }
        else
        {
            out += c;
        }
    }
    // The text ran out inside the quotes. The position is one past the last character, so it may
    // equal the length of the whole text.
    return Fail(error, p.offset + p.text.size(), "missing closing quote");
}

// The bounds are floating point because no 64-bit integer type holds both the minimum of Sint64
// and the maximum of Uint64.
struct Range
{
    bool isSigned;
    long double min;
    long double max;
};

Range RangeOf(VynCimType type)
{
    switch (type)
    {
    case VynCimType::Sint8:
        return {true, -128.0L, 127.0L};
    case VynCimType::Uint8:
        return {false, 0, 255.0L};
    case VynCimType::Sint16:
        return {true, -32768.0L, 32767.0L};
    case VynCimType::Uint16:
        return {false, 0, 65535.0L};
    case VynCimType::Sint32:
        return {true, -2147483648.0L, 2147483647.0L};
    case VynCimType::Uint32:
        return {false, 0, 4294967295.0L};
    case VynCimType::Sint64:
        return {true, -9223372036854775808.0L, 9223372036854775807.0L};
    // Uint64 lands here, as would a type not listed above.
    default:
        return {false, 0, 18446744073709551615.0L};
    }
}

// Decimal or 0x-hexadecimal, with a sign for the signed types.
std::optional<CVynWmiValue> ParseInteger(VynCimType type, Piece p, ValueError& error)
{
    Range range = RangeOf(type);
    std::wstring_view t = p.text;
    size_t i = 0;
    bool negative = false;
    // A plus sign passes for unsigned types too; a minus sign is refused there even for -0.
    if (i < t.size() && (t[i] == L'-' || t[i] == L'+'))
    {
        negative = t[i] == L'-';
        if (negative && !range.isSigned)
        {
            Fail(error, p.offset, "a negative number for an unsigned type");
            return std::nullopt;
        }
        ++i;
    }
    unsigned base = 10;
    // The prefix comes after the sign and hexadecimal digits give a magnitude, not a bit pattern:
    // for Sint8, -0x80 is -128 while 0xFF is 255 and out of range. A bare 0x leaves no digits and
    // fails just below.
    if (i + 1 < t.size() && t[i] == L'0' && (t[i + 1] == L'x' || t[i + 1] == L'X'))
    {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
    {
        Fail(error, p.offset + i, "a number was expected");
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < t.size(); ++i)
    {
        wchar_t c = t[i];
        unsigned digit;
        if (c >= L'0' && c <= L'9')
            digit = static_cast<unsigned>(c - L'0');
        else if (base == 16 && c >= L'a' && c <= L'f')
            digit = static_cast<unsigned>(c - L'a' + 10);
        else if (base == 16 && c >= L'A' && c <= L'F')
            digit = static_cast<unsigned>(c - L'A' + 10);
        else
        {
            Fail(error, p.offset + i, base == 16 ? "not a hexadecimal digit" : "not a decimal digit");
            return std::nullopt;
        }
        // Tests before multiplying, since the unsigned product would wrap unnoticed. With
        // magnitude 1844674407370955161 in base 10, a next digit 5 gives exactly the 64-bit
        // maximum and passes, while 6 sets overflow. The loop goes on after that, so a bad digit
        // further along is reported in preference to the range.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            overflow = true;
        else
            magnitude = magnitude * base + digit;
    }
    long double value = negative ? -static_cast<long double>(magnitude) : static_cast<long double>(magnitude);
    if (overflow || value < range.min || value > range.max)
    {
        Fail(error, p.offset, "out of range for " + VynToUtf8(VynCimTypeName(type)));
        return std::nullopt;
    }
    if (range.isSigned)
    {
        // Negating as unsigned is well defined even for the Sint64 minimum, whose magnitude 2^63
        // does not fit in a signed 64-bit integer.
        std::int64_t v =
            negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
        return CVynWmiValue::FromInt(v);
    }
    return CVynWmiValue::FromUInt(magnitude);
}

// Reads one value of def.type and ignores def.isArray; ParseValue calls it once for a scalar and
// once for each list element, trimmed beforehand except for an unquoted scalar string.
std::optional<CVynWmiValue> ParseScalar(const CVynWmiPropertyDef& def, Piece p, ValueError& error)
{
    switch (def.type)
    {
    case VynCimType::Boolean:
    {
        std::wstring word(p.text);
        if (VynEqualsNoCase(word, L"true") || word == L"1")
            return CVynWmiValue::FromBool(true);
        if (VynEqualsNoCase(word, L"false") || word == L"0")
            return CVynWmiValue::FromBool(false);
        Fail(error, p.offset, "true or false was expected");
        return std::nullopt;
    }
    case VynCimType::Real32:
    case VynCimType::Real64:
    {
        std::string text = VynToUtf8(p.text);
        if (text.empty())
        {
            Fail(error, p.offset, "a number was expected");
            return std::nullopt;
        }
        char* end = nullptr;
        // strtod sets errno on a range error but never clears it, so an old ERANGE would otherwise
        // be taken for this number's.
        errno = 0;
        double v = std::strtod(text.c_str(), &end);
        if (*end != '\0' || errno == ERANGE)
        {
            // strtod stops at a byte of the UTF-8 copy, while positions count wide characters, so
            // the part it read is decoded again and measured: 1.5x fails at offset 3.
            Fail(error,
                 p.offset +
                     VynFromUtf8(std::string_view(text.c_str(), static_cast<size_t>(end - text.c_str())))
                         .size(),
                 errno == ERANGE ? "out of range" : "not part of a number");
            return std::nullopt;
        }
        return CVynWmiValue::FromReal(v);
    }
    case VynCimType::String:
    case VynCimType::DateTime:
    case VynCimType::Char16:
    case VynCimType::Reference:
    {
        std::wstring text;
        if (!Unquote(p, text, error))
            return std::nullopt;
        // Measured after unquoting, so "," in quotes is one character.
        if (def.type == VynCimType::Char16 && text.size() != 1)
        {
            Fail(error, p.offset, "one character was expected");
            return std::nullopt;
        }
        if (def.type == VynCimType::Reference)
        {
            // Parsed only to check the syntax; the value keeps the text itself, not the parsed
            // path.
            CVynWmiAutoParsedObjectPath path;
            if (FAILED(path.Parse(text.c_str())))
            {
                // The parser saw the text without its opening quote, so a quoted path needs one
                // added to the position.
                bool quoted = !p.text.empty() && p.text.front() == L'"';
                Fail(error, p.offset + (quoted ? 1 : 0) + path.GetErrorPosition(),
                     "bad object path: " + ParserReason(path.GetErrorText()));
                return std::nullopt;
            }
        }
        return CVynWmiValue::FromString(std::move(text));
    }
    case VynCimType::Object:
        Fail(error, p.offset, "embedded objects cannot be given on the command line");
        return std::nullopt;
    default:
        return ParseInteger(def.type, p, error);
    }
}

} // namespace

std::string ParserReason(const wchar_t* text)
{
    std::string why = text ? VynToUtf8(text) : "";
    // Cuts only when nothing but digits follows the last " at position " (13 characters): "bad key
    // at position 7" becomes "bad key", and other wording stays whole. A null text gives an empty
    // reason.
    size_t at = why.rfind(" at position ");
    if (at != std::string::npos && at + 13 < why.size() &&
        why.find_first_not_of("0123456789", at + 13) == std::string::npos)
        why.resize(at);
    return why;
}

std::optional<size_t> FindInvalidUtf8(std::string_view text)
{
    bool valid = true;
    const std::wstring decoded = VynFromUtf8(text, &valid);
    if (valid)
        return std::nullopt;
    // The platform's decoder found an invalid sequence and put U+FFFD in its
    // place; every character before it encodes back to the bytes it came from,
    // and the replacement never matches the invalid bytes.
    size_t at = 0;
    for (const wchar_t c : decoded)
    {
        const std::string bytes = VynToUtf8(std::wstring_view(&c, 1));
        // A U+FFFD that was really in the text encodes back to its own three bytes and passes. The
        // offset moves only over bytes that matched, so it never exceeds the size of the text,
        // where substr would throw.
        if (text.substr(at, bytes.size()) != bytes)
            return at;
        at += bytes.size();
    }
    return at;
}

// Later equals signs belong to the value: a=b=c gives a and b=c, and a= gives an empty value. On
// false both outputs are left untouched.
bool SplitAssignment(std::wstring_view text, std::wstring& name, std::wstring& value)
{
    size_t eq = text.find(L'=');
    if (eq == std::wstring_view::npos || eq == 0)
        return false;
    name.assign(text.substr(0, eq));
    value.assign(text.substr(eq + 1));
    return true;
}

std::optional<CVynWmiValue> ParseValue(const CVynWmiPropertyDef& def, std::wstring_view text,
                                       ValueError& error)
{
    Piece whole = Trim(Piece{text, 0});
    // Compared with its quotes still on, so "NULL" in quotes is a string. The test covers the
    // whole value only: inside a list, NULL is read as an ordinary element.
    if (VynEqualsNoCase(std::wstring(whole.text), L"NULL"))
        return CVynWmiValue();
    // An embedded object declared as a string gets past this and is read as plain text.
    if (def.type == VynCimType::Object || (def.IsEmbedded() && def.type != VynCimType::String))
    {
        Fail(error, whole.offset, "embedded objects cannot be given on the command line");
        return std::nullopt;
    }
    if (!def.isArray)
    {
        // Strings keep their spaces unless quoted.
        Piece p = def.type == VynCimType::String ? Piece{text, 0} : whole;
        // A quoted string is trimmed after all, because Unquote recognises quotes only at the
        // first character and allows nothing after the closing one.
        if (def.type == VynCimType::String && !whole.text.empty() && whole.text.front() == L'"')
            p = whole;
        return ParseScalar(def, p, error);
    }
    CVynWmiValue::Array elements;
    // Blank text gives an empty array, not an array with one empty element.
    if (!whole.text.empty())
    {
        size_t start = 0;
        bool quoted = false;
        for (size_t i = 0; i <= text.size(); ++i)
        {
            // Skips the escaped character, so an escaped quote does not flip the quoted state and
            // a comma after it stays in the element.
            if (i < text.size() && text[i] == L'\\' && quoted)
            {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == L'"')
                quoted = !quoted;
            // The end of the text closes the last element as a comma would, hence the loop bound
            // of <=. So 1,2, has an empty third element: an error for numbers, an empty string for
            // String.
            if (i == text.size() || (text[i] == L',' && !quoted))
            {
                Piece element = Trim(Piece{text.substr(start, i - start), start});
                if (element.text.empty() && def.type != VynCimType::String)
                {
                    Fail(error, element.offset, "an empty element");
                    return std::nullopt;
                }
                auto v = ParseScalar(def, element, error);
                if (!v)
                    return std::nullopt;
                elements.push_back(std::move(*v));
                start = i + 1;
            }
        }
    }
    return CVynWmiValue::FromArray(std::move(elements));
}

} // namespace vyncli
