/*
 * Formats wide text with Windows printf rules from a typed argument list instead of C varargs.
 * VynFormatV walks the format, copies plain text, collects flags, width, precision and size into a
 * Conversion, and passes it with the next argument to the formatter for that letter. The integer,
 * string, character and pointer formatters lay out their result through Field, while floating
 * point goes through snprintf. An argument whose kind does not fit the conversion makes the whole
 * call return -1.
 */
#include <platform/vynformat.h>
#include <platform/vyntext.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>

namespace
{
// Widths and precisions beyond this are treated as a broken format rather
// than an allocation request.
constexpr long kMaxField = 1L << 20;

enum class Size
{
    None,
    Char,
    Short,
    Long,
    LongLong,
    Int32,
    Int64,
    Ptr
};

// One parsed conversion. A precision of -1 means none was given, which differs from 0: a zero
// value with precision 0 prints no digits.
struct Conversion
{
    bool left = false, plus = false, space = false, alt = false, zero = false;
    long width = 0;
    long precision = -1;
    Size size = Size::None;
    wchar_t conv = 0;
};

bool IsIntegerKind(const VynFmtArg& a)
{
    return a.kind == VynFmtArg::Kind::Int || a.kind == VynFmtArg::Kind::UInt;
}

// The argument's 64 bits, whichever sign it was stored with; the caller cuts them to the size the
// format names.
std::uint64_t RawBits(const VynFmtArg& a)
{
    return a.kind == VynFmtArg::Kind::Int ? static_cast<std::uint64_t>(a.i) : a.u;
}

void Pad(std::wstring& out, long n, wchar_t c)
{
    // A negative count is normal here: Field passes one when the text is already wider than the
    // field, and nothing is cut.
    if (n > 0)
        out.append(static_cast<size_t>(n), c);
}

// Places prefix, zeros and body into a field of the conversion's width.
void Field(std::wstring& out, const Conversion& s, std::wstring_view prefix, long zeros,
           std::wstring_view body, bool zeroPad)
{
    // With "%8.5d" and -42 the prefix is 1, the digits 2 and the zeros 3, so len is 6 and two
    // spaces go in front: "  -00042".
    const long len = static_cast<long>(prefix.size() + body.size()) + zeros;
    const long fill = s.width - len;
    if (!s.left && !zeroPad)
        Pad(out, fill, L' ');
    out += prefix;
    // Zero fill goes between prefix and digits, so "%05d" of -42 gives "-0042" and not "00-42".
    if (!s.left && zeroPad)
        Pad(out, fill, L'0');
    Pad(out, zeros, L'0');
    out += body;
    if (s.left)
        Pad(out, fill, L' ');
}

void Field(std::wstring& out, const Conversion& s, std::wstring_view body, bool zeroPad)
{
    Field(out, s, {}, 0, body, zeroPad);
}

// The digits of v, written at the end of buf; returns them.
std::wstring_view Digits(std::uint64_t v, unsigned base, bool upper, wchar_t (&buf)[72])
{
    const wchar_t* set = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    wchar_t* p = buf + 72;
    // The loop body runs once even for 0, which gives the single digit "0". The longest result, 64
    // bits in octal, is 22 digits and fits the buffer.
    do
    {
        *--p = set[v % base];
        v /= base;
    } while (v != 0);
    // The view points into the caller's buf, so buf must live until the text has been appended.
    return std::wstring_view(p, static_cast<size_t>(buf + 72 - p));
}

bool FormatInteger(std::wstring& out, const Conversion& s, const VynFmtArg& a)
{
    if (!IsIntegerKind(a))
        return false;
    // The argument is cut to the size in the format, whatever its own width. With "%hhd" the value
    // 255 becomes the signed char -1 and prints "-1"; with "%hhu" it stays 255.
    const std::uint64_t raw = RawBits(a);
    const bool isSigned = s.conv == L'd' || s.conv == L'i';
    bool negative = false;
    std::uint64_t mag = 0;
    switch (s.size)
    {
    case Size::Char:
        // Going through int64 extends the sign over all 64 bits, which the test for a negative
        // value below relies on.
        mag = isSigned ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(raw)))
                       : static_cast<unsigned char>(raw);
        break;
    case Size::Short:
        mag = isSigned ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<short>(raw)))
                       : static_cast<unsigned short>(raw);
        break;
    case Size::LongLong:
    case Size::Int64:
    case Size::Ptr:
        mag = raw;
        break;
    default: // 32 bits, as int and long are on Windows
        mag = isSigned ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(raw)))
                       : static_cast<std::uint32_t>(raw);
        break;
    }
    if (isSigned && static_cast<std::int64_t>(mag) < 0)
    {
        negative = true;
        // Unsigned negation also works for the smallest 64-bit value, whose magnitude, 2 to the
        // power 63, does not fit a signed type.
        mag = 0 - mag;
    }
    unsigned base = 10;
    if (s.conv == L'x' || s.conv == L'X')
        base = 16;
    else if (s.conv == L'o')
        base = 8;
    wchar_t buf[72];
    std::wstring_view body;
    // Zero with an explicit precision of 0 leaves the body empty, as printf does.
    if (!(s.precision == 0 && mag == 0))
        body = Digits(mag, base, s.conv == L'X', buf);
    // Precision is a minimum number of digits: "%.3d" of 7 has a body of 1 and gets 2 zeros,
    // "007".
    long zeros =
        s.precision > static_cast<long>(body.size()) ? s.precision - static_cast<long>(body.size()) : 0;
    wchar_t prefix[3];
    size_t np = 0;
    if (negative)
        prefix[np++] = L'-';
    else if (isSigned && s.plus)
        prefix[np++] = L'+';
    else if (isSigned && s.space)
        prefix[np++] = L' ';
    // The alternate form gives "0xff" for 255 in hex. Octal 8 has the digits "10" and gets one
    // zero, "010", unless the precision has already put a zero in front.
    if (s.alt && mag != 0)
    {
        if (base == 16)
        {
            prefix[np++] = L'0';
            prefix[np++] = s.conv;
        }
        else if (base == 8 && zeros == 0)
            zeros = 1;
    }
    // An explicit precision turns the zero flag off, and so does left alignment; the field is then
    // filled with spaces.
    Field(out, s, std::wstring_view(prefix, np), zeros, body, s.zero && !s.left && s.precision < 0);
    return true;
}

// The argument's kind must match the width chosen by the caller: a wide conversion does not accept
// narrow text, nor the reverse. A null pointer prints as "(null)".
bool FormatString(std::wstring& out, const Conversion& s, const VynFmtArg& a, bool wide)
{
    if (wide)
    {
        if (a.kind != VynFmtArg::Kind::WStr)
            return false;
        const wchar_t* p = a.ws != nullptr ? a.ws : L"(null)";
        // With a precision the text need not end in a zero, since wcsnlen looks at no more than
        // that many characters.
        const size_t n = s.precision >= 0 ? wcsnlen(p, static_cast<size_t>(s.precision)) : std::wcslen(p);
        Field(out, s, std::wstring_view(p, n), s.zero && !s.left);
        return true;
    }
    if (a.kind != VynFmtArg::Kind::Str)
        return false;
    std::wstring body = VynFromUtf8(a.s != nullptr ? a.s : "(null)");
    // The precision cuts the converted text, so it counts wide characters and not UTF-8 bytes, and
    // cannot split a sequence.
    if (s.precision >= 0 && static_cast<long>(body.size()) > s.precision)
        body.resize(static_cast<size_t>(s.precision));
    Field(out, s, body, s.zero && !s.left);
    return true;
}

bool FormatChar(std::wstring& out, const Conversion& s, const VynFmtArg& a, bool wide)
{
    if (!IsIntegerKind(a))
        return false;
    const std::uint64_t raw = RawBits(a);
    const wchar_t c = wide ? static_cast<wchar_t>(static_cast<std::uint32_t>(raw))
                           : static_cast<wchar_t>(static_cast<unsigned char>(raw));
    // The character goes in as a view of length 1, so a zero character is written too instead of
    // ending the text.
    Field(out, s, std::wstring_view(&c, 1), s.zero && !s.left);
    return true;
}

// Prints 16 upper-case hex digits with leading zeros and no "0x"; the address 0x1F gives fourteen
// zeros and "1F". String arguments are accepted too and print their address, not their text.
bool FormatPointer(std::wstring& out, const Conversion& s, const VynFmtArg& a)
{
    std::uint64_t v = 0;
    switch (a.kind)
    {
    case VynFmtArg::Kind::Ptr:
        v = reinterpret_cast<std::uintptr_t>(a.p);
        break;
    case VynFmtArg::Kind::WStr:
        v = reinterpret_cast<std::uintptr_t>(a.ws);
        break;
    case VynFmtArg::Kind::Str:
        v = reinterpret_cast<std::uintptr_t>(a.s);
        break;
    default:
        return false;
    }
    wchar_t buf[72];
    const std::wstring_view digits = Digits(v, 16, true, buf);
    Field(out, s, {}, 16 - static_cast<long>(digits.size()), digits, false);
    return true;
}

bool FormatDouble(std::wstring& out, const Conversion& s, const VynFmtArg& a)
{
    double d = 0;
    if (a.kind == VynFmtArg::Kind::Double)
        d = a.d;
    else
        return false;
    // The longest format built here is the percent sign, five flags, "*.*", the letter and the
    // zero: 11 characters.
    char fmt[32];
    char* f = fmt;
    *f++ = '%';
    if (s.left)
        *f++ = '-';
    if (s.plus)
        *f++ = '+';
    if (s.space)
        *f++ = ' ';
    if (s.alt)
        *f++ = '#';
    if (s.zero)
        *f++ = '0';
    *f++ = '*';
    *f++ = '.';
    *f++ = '*';
    *f++ = static_cast<char>(s.conv);
    *f = 0;
    const int width = static_cast<int>(s.width);
    // The format always names a precision, so a missing one has to be filled in as 6.
    const int prec = s.precision < 0 ? 6 : static_cast<int>(s.precision);
    // The first call only measures. The second needs one byte more for the terminating zero, which
    // is cut off again before the text is appended.
    const int n = std::snprintf(nullptr, 0, fmt, width, prec, d);
    if (n < 0)
        return false;
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(buf.data(), buf.size(), fmt, width, prec, d);
    buf.resize(static_cast<size_t>(n));
    out.append(buf.begin(), buf.end());
    return true;
}

// Reads digits or '*' for a width or precision.
bool ReadNumber(const wchar_t*& p, VynFmtArgs args, size_t& next, long& value, bool& fromArg)
{
    fromArg = false;
    if (*p == L'*')
    {
        ++p;
        // A '*' uses up an argument of its own, so "%*.*f" takes three: width, precision, value.
        if (next >= args.size() || !IsIntegerKind(args[next]))
            return false;
        const std::int64_t v =
            args[next].kind == VynFmtArg::Kind::Int ? args[next].i : static_cast<std::int64_t>(args[next].u);
        ++next;
        // The argument is cut to 32 bits, like an int, before its range is checked.
        const std::int32_t v32 = static_cast<std::int32_t>(v);
        if (v32 > kMaxField || v32 < -kMaxField)
            return false;
        value = v32;
        fromArg = true;
        return true;
    }
    value = 0;
    while (*p >= L'0' && *p <= L'9')
    {
        value = value * 10 + (*p - L'0');
        // Checking after each digit keeps value small enough that the next multiplication by ten
        // cannot overflow.
        if (value > kMaxField)
            return false;
        ++p;
    }
    // No digits at all is not an error and reads as 0, so "%.d" has precision 0 and "%d" has width
    // 0.
    return true;
}
} // namespace

int VynFormatV(std::wstring& out, const wchar_t* fmt, VynFmtArgs args)
{
    // The old content of out is dropped first. When the call fails later, out may hold the text
    // made up to that point, so callers must look at the result before using it.
    out.clear();
    if (fmt == nullptr)
        return -1;
    size_t next = 0;
    for (const wchar_t* p = fmt; *p != 0;)
    {
        if (*p != L'%')
        {
            const wchar_t* q = p;
            while (*q != 0 && *q != L'%')
                ++q;
            out.append(p, static_cast<size_t>(q - p));
            p = q;
            continue;
        }
        ++p;
        if (*p == L'%')
        {
            out += L'%';
            ++p;
            continue;
        }
        Conversion s;
        // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so "%08d"
        // reads as the zero flag and width 8.
        for (;; ++p)
        {
            if (*p == L'-')
                s.left = true;
            else if (*p == L'+')
                s.plus = true;
            else if (*p == L' ')
                s.space = true;
            else if (*p == L'#')
                s.alt = true;
            else if (*p == L'0')
                s.zero = true;
            else
                break;
        }
        bool fromArg = false;
        if (!ReadNumber(p, args, next, s.width, fromArg))
            return -1;
        if (s.width < 0)
        {
            // Only a '*' argument can make the width negative; -5 then means left-aligned in a
            // field of 5.
            s.left = true;
            s.width = -s.width;
        }
        if (*p == L'.')
        {
            ++p;
            if (!ReadNumber(p, args, next, s.precision, fromArg))
                return -1;
            // A negative precision from an argument counts as none given.
            if (s.precision < 0)
                s.precision = -1;
        }
        // Size prefixes, Windows spelling included.
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4')
        {
            s.size = Size::Int64;
            p += 3;
        }
        else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2')
        {
            s.size = Size::Int32;
            p += 3;
        }
        else if (p[0] == L'I' || p[0] == L'z' || p[0] == L't' || p[0] == L'j')
        {
            // Formatted as a full 64-bit value, unlike a plain l, which stays at 32 bits.
            s.size = Size::Ptr;
            ++p;
        }
        else if (p[0] == L'h' && p[1] == L'h')
        {
            s.size = Size::Char;
            p += 2;
        }
        else if (p[0] == L'h')
        {
            s.size = Size::Short;
            ++p;
        }
        else if (p[0] == L'l' && p[1] == L'l')
        {
            s.size = Size::LongLong;
            p += 2;
        }
        else if (p[0] == L'l' || p[0] == L'w' || p[0] == L'L')
        {
            s.size = Size::Long;
            ++p;
        }
        s.conv = *p;
        // A format that ends inside a conversion must stop here, or p would step past the
        // terminating zero.
        if (s.conv == 0)
            return -1;
        ++p;
        if (next >= args.size())
            return -1;
        const VynFmtArg& a = args[next++];
        bool ok = false;
        switch (s.conv)
        {
        case L'd':
        case L'i':
        case L'u':
        case L'o':
        case L'x':
        case L'X':
            ok = FormatInteger(out, s, a);
            break;
        case L's': // wide unless narrowed by h
            ok = FormatString(out, s, a, s.size != Size::Short);
            break;
        case L'S': // narrow unless widened by l/w
            ok = FormatString(out, s, a, s.size == Size::Long);
            break;
        case L'c':
            ok = FormatChar(out, s, a, s.size != Size::Short);
            break;
        case L'C':
            ok = FormatChar(out, s, a, s.size == Size::Long);
            break;
        case L'p':
            ok = FormatPointer(out, s, a);
            break;
        case L'e':
        case L'E':
        case L'f':
        case L'F':
        case L'g':
        case L'G':
        case L'a':
        case L'A':
            ok = FormatDouble(out, s, a);
            break;
        default: // %n and anything unknown
            ok = false;
            break;
        }
        if (!ok)
            return -1;
    }
    if (next != args.size())
        return -1; // arguments left over: the format does not match the call
    return static_cast<int>(out.size());
}
