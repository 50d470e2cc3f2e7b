// Schema: the MOF loader and the class lookups.
#include <host/VynSchema.h>
#include <platform/vyntext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace
{
// Folds one character to upper case. ASCII is done by arithmetic, so 'k' (107) becomes 'K' (75),
// and the common case avoids the call to VynToUpper.
inline wchar_t FoldChar(wchar_t c)
{
    if (c < 128)
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    return VynToUpper(c);
}
} // namespace

// Characters are folded before they are mixed in, so "VlanId" and "VLANID" hash alike. The folding
// must stay the same as in VynNameIEquals: names that compare equal but hash differently would be
// missed by a hash lookup.
std::size_t VynNameHash::operator()(std::wstring_view s) const noexcept
{
    std::size_t h = 1469598103934665603ull;
    for (wchar_t c : s)
    {
        h ^= static_cast<std::size_t>(FoldChar(c));
        h *= 1099511628211ull;
    }
    return h;
}

bool VynNameEqual::operator()(std::wstring_view a, std::wstring_view b) const noexcept
{
    return VynNameIEquals(a, b);
}

// Folding maps one character to one character, so names of different length cannot match and are
// refused first. Equal characters skip the folding, which keeps the usual same-case comparison
// cheap.
bool VynNameIEquals(std::wstring_view a, std::wstring_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && FoldChar(a[i]) != FoldChar(b[i]))
            return false;
    return true;
}

// Gives the MOF spelling used in messages. A value outside the enumerators falls out of the switch
// and gives "?", so the result is never null.
const wchar_t* VynCimTypeName(VynCimType type)
{
    switch (type)
    {
    case VynCimType::Boolean:
        return L"boolean";
    case VynCimType::Sint8:
        return L"sint8";
    case VynCimType::Uint8:
        return L"uint8";
    case VynCimType::Sint16:
        return L"sint16";
    case VynCimType::Uint16:
        return L"uint16";
    case VynCimType::Sint32:
        return L"sint32";
    case VynCimType::Uint32:
        return L"uint32";
    case VynCimType::Sint64:
        return L"sint64";
    case VynCimType::Uint64:
        return L"uint64";
    case VynCimType::Real32:
        return L"real32";
    case VynCimType::Real64:
        return L"real64";
    case VynCimType::Char16:
        return L"char16";
    case VynCimType::String:
        return L"string";
    case VynCimType::DateTime:
        return L"datetime";
    case VynCimType::Reference:
        return L"ref";
    case VynCimType::Object:
        return L"object";
    }
    return L"?";
}

// A range test on the enumerators: it relies on the integer types lying together from Sint8 to
// Uint64. Another type placed between them would be taken for an integer.
bool VynCimTypeIsInteger(VynCimType type)
{
    return type >= VynCimType::Sint8 && type <= VynCimType::Uint64;
}

bool VynCimTypeIsSigned(VynCimType type)
{
    return type == VynCimType::Sint8 || type == VynCimType::Sint16 || type == VynCimType::Sint32 ||
           type == VynCimType::Sint64;
}

static const CVynWmiQualifier* FindQualifierIn(const std::vector<CVynWmiQualifier>& list,
                                               std::wstring_view name)
{
    for (const auto& q : list)
        if (VynNameIEquals(q.name, name))
            return &q;
    return nullptr;
}

// A missing qualifier and one whose value is not boolean both count as false. [Key] is true
// because ParseQualifiers stores true when no value is given, and [Key(false)] is false.
static bool QualifierTrue(const CVynWmiQualifier* q)
{
    return q != nullptr && q->value.GetKind() == CVynWmiValue::Kind::Bool && q->value.AsBool();
}

const CVynWmiQualifier* CVynWmiPropertyDef::FindQualifier(std::wstring_view n) const
{
    return FindQualifierIn(qualifiers, n);
}

// Inherited properties are found here without a walk up the superclasses, since ParseClass starts
// a subclass with a copy of its superclass's list. The result is null when neither pass matches.
const CVynWmiPropertyDef* CVynWmiClassDef::FindProperty(std::wstring_view name) const
{
    // Callers mostly spell names as the schema does: try that first. A class
    // has a few dozen properties at most, so a second pass that ignores case
    // costs less than an index built for every class at each start.
    for (const auto& p : m_properties)
        if (p.name.size() == name.size() && std::wmemcmp(p.name.data(), name.data(), name.size()) == 0)
            return &p;
    for (const auto& p : m_properties)
        if (VynNameIEquals(p.name, name))
            return &p;
    return nullptr;
}

// The list already holds the inherited methods, with an override in the slot of the method it
// replaces, so the match is the version that applies to this class.
const CVynWmiMethodDef* CVynWmiClassDef::FindMethod(std::wstring_view name) const
{
    for (const auto& m : m_methods)
        if (VynNameIEquals(m.name, name))
            return &m;
    return nullptr;
}

// Looks at the qualifiers written on this class alone. ParseClass copies properties and methods
// from a superclass but not its qualifiers, so a caller that wants an inherited one must walk
// m_super, as IsAssociation does.
const CVynWmiQualifier* CVynWmiClassDef::FindQualifier(std::wstring_view name) const
{
    return FindQualifierIn(m_qualifiers, name);
}

// Not inherited: a subclass of an abstract class is concrete unless it carries Abstract itself.
bool CVynWmiClassDef::IsAbstract() const
{
    return QualifierTrue(FindQualifier(L"Abstract"));
}

// Association counts from any ancestor, so the walk goes up to the root. It ends because a
// superclass must be registered before its subclass is parsed, which rules out a cycle.
bool CVynWmiClassDef::IsAssociation() const
{
    for (const CVynWmiClassDef* c = this; c != nullptr; c = c->m_super)
        if (QualifierTrue(c->FindQualifier(L"Association")))
            return true;
    return false;
}

// A class derives from itself here, as the walk starts at this. Callers that want proper
// subclasses must leave the class itself out.
bool CVynWmiClassDef::DerivesFrom(std::wstring_view base) const
{
    for (const CVynWmiClassDef* c = this; c != nullptr; c = c->m_super)
        if (VynNameIEquals(c->m_name, base))
            return true;
    return false;
}

// Numbers the properties and lists the key positions by name. It must run once the property list
// is final, since both results are positions in it. With VlanID (key), Name and Adapter (key), the
// indexes are 0, 1, 2, the keys are first gathered as 0, 2 and then sorted to 2, 0, because
// Adapter sorts before VlanID.
void CVynWmiClassDef::Finish()
{
    m_keysSorted.clear();
    for (size_t i = 0; i < m_properties.size(); ++i)
    {
        m_properties[i].index = i;
        if (m_properties[i].isKey)
            m_keysSorted.push_back(i);
    }
    std::sort(m_keysSorted.begin(), m_keysSorted.end(),
              [this](size_t a, size_t b)
              { return VynCompareNoCase(m_properties[a].name, m_properties[b].name) < 0; });
}

// ---------------------------------------------------------------------------
// MOF loader for the subset the schema uses: #pragma namespace, qualifier
// declarations, classes with an optional superclass, qualifier lists,
// scalar/array/reference/embedded properties with defaults, and methods with
// qualified parameters.
struct VynMofParser
{
    enum class Tok
    {
        End,
        Ident,
        String,
        Number,
        Punct
    };
    struct Token
    {
        Tok kind = Tok::End;
        std::wstring text; // identifier, unescaped string, number text, or the punctuation character
        int line = 1, column = 1;
    };

    CVynWmiSchema& schema;
    // A view, not a copy: the text must outlive the parser.
    std::wstring_view src;
    std::wstring sourceName;
    size_t pos = 0;
    int line = 1, column = 1;
    Token tok;
    bool failed = false;

    struct PendingRef
    {
        CVynWmiClassDef* cls;
        std::wstring target;
        int line, column;
    };
    // Class names used by references and embedded instances. They may name a class declared
    // further down, so Run looks them up once the whole text is read.
    std::vector<PendingRef> pending;
    // Runs parallel to m_methods: false for a slot copied from the superclass, true once this
    // class declares the method. Both lists must grow together.
    std::vector<bool> ownMethods; // of the class being parsed

    VynMofParser(CVynWmiSchema& s, std::wstring_view text, std::wstring name)
        : schema(s), src(text), sourceName(std::move(name))
    {
    }

    // Keeps the first error and ignores later ones, so a caller higher up cannot hide the real
    // cause. It returns false so that a check can fail in one statement. The message reads like
    // "a.mof:12:5: what".
    bool Fail(int l, int c, const std::wstring& what)
    {
        if (!failed)
        {
            failed = true;
            schema.m_error =
                sourceName + L":" + std::to_wstring(l) + L":" + std::to_wstring(c) + L": " + what;
            schema.m_errorLine = l;
            schema.m_errorColumn = c;
        }
        return false;
    }
    bool FailHere(const std::wstring& what) { return Fail(tok.line, tok.column, what); }

    // Past the end this gives a zero character, which lets callers look ahead without a bounds
    // check. A zero can also stand in the text, so the end itself is tested with pos.
    wchar_t Peek(size_t off = 0) const { return pos + off < src.size() ? src[pos + off] : L'\0'; }
    void Advance()
    {
        if (pos < src.size())
        {
            if (src[pos] == L'\n')
            {
                ++line;
                column = 1;
            }
            else
                ++column;
            ++pos;
        }
    }

    // Moves past n characters of one line.
    void AdvanceInLine(size_t n)
    {
        pos += n;
        column += static_cast<int>(n);
    }

    // Skips blanks and comments in turn until neither is found, since either may follow the other.
    // It fails on an unclosed block comment and otherwise succeeds, also at the end of the text.
    bool SkipSpace()
    {
        for (;;)
        {
            for (; pos < src.size(); ++pos)
            {
                const wchar_t c = src[pos];
                if (c == L'\n')
                {
                    ++line;
                    column = 1;
                }
                else if (c == L' ' || c == L'\t' || c == L'\r' || c == 0xFEFF)
                    ++column;
                else
                    break;
            }
            const wchar_t c = Peek();
            if (c == L'/' && Peek(1) == L'/')
            {
                // Stops at the newline, not after it, so the blank loop above counts the line. On
                // a last line without a newline, find gives npos and the minimum turns it into the
                // end of the text.
                AdvanceInLine(std::min(src.find(L'\n', pos), src.size()) - pos);
            }
            else if (c == L'/' && Peek(1) == L'*')
            {
                int l = line, col = column;
                Advance();
                Advance();
                while (pos < src.size() && !(Peek() == L'*' && Peek(1) == L'/'))
                    Advance();
                // The error points at the opening of the comment, saved in l and col, because the
                // end of the text would tell the reader little.
                if (pos >= src.size())
                    return Fail(l, col, L"unterminated comment");
                Advance();
                Advance();
            }
            else
                return true;
        }
    }

    static bool IsIdentStart(wchar_t c)
    {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_';
    }
    static bool IsIdentChar(wchar_t c) { return IsIdentStart(c) || (c >= L'0' && c <= L'9'); }

    // The end of the run from `from` of characters that `in` takes.
    template <class In> size_t RunEnd(size_t from, In in) const
    {
        while (from < src.size() && in(src[from]))
            ++from;
        return from;
    }

    // The token's text is the next n characters, all on this line.
    void TakeText(size_t n)
    {
        tok.text.assign(src.data() + pos, n);
        AdvanceInLine(n);
    }

    // Reads one token into tok, with the position where it starts. At the end of the text it
    // succeeds with kind End, so callers must test for End and not wait for a failure.
    bool Next()
    {
        if (!SkipSpace())
            return false;
        tok.kind = Tok::End;
        tok.text.clear(); // keeps its room for the next token
        tok.line = line;
        tok.column = column;
        wchar_t c = Peek();
        if (pos >= src.size())
            return true;
        if (IsIdentStart(c))
        {
            tok.kind = Tok::Ident;
            TakeText(RunEnd(pos, IsIdentChar) - pos);
            return true;
        }
        // A sign starts a number only when a digit follows directly, so a lone '-' ends as an
        // unexpected character.
        if ((c >= L'0' && c <= L'9') || ((c == L'-' || c == L'+') && Peek(1) >= L'0' && Peek(1) <= L'9'))
        {
            tok.kind = Tok::Number;
            // Letters are gathered too: that takes in "0x1F", and turns "12ab" into one token that
            // ParseNumber refuses, where it would otherwise split into a number and a name.
            TakeText(RunEnd(pos + 1, [](wchar_t d) { return IsIdentChar(d) || d == L'.'; }) - pos);
            return true;
        }
        if (c == L'"')
        {
            tok.kind = Tok::String;
            AdvanceInLine(1);
            for (;;)
            {
                // Plain characters are copied as a run. The run stops at a newline, which keeps
                // AdvanceInLine valid, and a string cannot continue on the next line.
                const size_t run =
                    RunEnd(pos, [](wchar_t d) { return d != L'"' && d != L'\\' && d != L'\n'; });
                tok.text.append(src.data() + pos, run - pos);
                AdvanceInLine(run - pos);
                wchar_t d = Peek();
                if (pos >= src.size() || d == L'\n')
                    return Fail(tok.line, tok.column, L"unterminated string");
                // Passes the closing quote or the backslash; the tests above leave no other
                // character here.
                Advance();
                if (d == L'"')
                    break;
                static const std::pair<wchar_t, wchar_t> kEscapes[] = {{L'"', L'"'},   {L'\\', L'\\'},
                                                                       {L'\'', L'\''}, {L'n', L'\n'},
                                                                       {L't', L'\t'},  {L'r', L'\r'}};
                const wchar_t e = Peek();
                const int el = line, ec = column;
                Advance();
                // A backslash at the very end gives a zero character, which is not in the table,
                // and so fails as an unknown escape.
                const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                                  [e](const auto& k) { return k.first == e; });
                // ec is the column after the backslash, so one is taken off: a backslash in column
                // 5 gives ec 6 and is reported at 5.
                if (escape == std::end(kEscapes))
                    return Fail(el, ec - 1, L"unknown escape in string");
                tok.text.push_back(escape->second);
            }
            // Adjacent strings concatenate.
            Token first = std::move(tok);
            if (!SkipSpace())
                return false;
            if (Peek() == L'"')
            {
                // The call reads the next piece together with the pieces after it, so "ab" "cd"
                // "ef" becomes one token "abcdef". The first token was moved aside because the
                // call overwrites tok; putting it back keeps the position of the first piece.
                if (!Next())
                    return false;
                first.text += tok.text;
            }
            tok = std::move(first);
            return true;
        }
        if (std::wstring_view(L"[](){},;:=#").find(c) != std::wstring_view::npos)
        {
            tok.kind = Tok::Punct;
            TakeText(1);
            return true;
        }
        return Fail(tok.line, tok.column, std::wstring(L"unexpected character '") + c + L"'");
    }

    // The kind is tested first, because text may be empty for an End or String token, and a string
    // that starts with the same character must not pass for punctuation.
    bool IsPunct(wchar_t c) const { return tok.kind == Tok::Punct && tok.text[0] == c; }
    // Keywords are plain identifiers compared without case. None is reserved, so a property may be
    // called "class".
    bool IsWord(std::wstring_view w) const { return tok.kind == Tok::Ident && VynNameIEquals(tok.text, w); }
    // Checks the current token and then reads the next one. A false result can therefore come from
    // a bad token that follows, for which Next has recorded the error.
    bool Expect(wchar_t c)
    {
        if (!IsPunct(c))
            return FailHere(std::wstring(L"expected '") + c + L"'" + Found());
        return Next();
    }
    std::wstring Found() const
    {
        if (tok.kind == Tok::End)
            return L", found the end of the text";
        if (tok.kind == Tok::String)
            return L", found a string";
        return L", found '" + tok.text + L"'";
    }
    // The text is copied before Next, which overwrites tok.
    bool ExpectIdent(std::wstring& out, const wchar_t* what)
    {
        if (tok.kind != Tok::Ident)
            return FailHere(std::wstring(L"expected ") + what + Found());
        out = tok.text;
        return Next();
    }

    // Picks the value kind from the spelling: "1.5" and "1e3" become reals, "-5" a signed integer,
    // "5" and "+5" unsigned ones. Base 0 lets a prefix choose the base, so "0x1F" is 31 and "010"
    // is 8.
    bool ParseNumber(const Token& t, CVynWmiValue& v)
    {
        const std::wstring& s = t.text;
        // The conversions set errno on overflow but do not clear it on success, so an old value
        // would make a good number look malformed.
        errno = 0;
        wchar_t* end = nullptr;
        bool hex = s.size() > 2 && (s[0] == L'0' || s[1] == L'0') &&
                   (s.find(L'x') != std::wstring::npos || s.find(L'X') != std::wstring::npos);
        // The hex test must come first: the E in "0x1E" is a digit there, not an exponent.
        if (!hex && (s.find(L'.') != std::wstring::npos || s.find(L'e') != std::wstring::npos ||
                     s.find(L'E') != std::wstring::npos))
        {
            double d = std::wcstod(s.c_str(), &end);
            if (end == s.c_str() + s.size() && errno == 0)
            {
                v = CVynWmiValue::FromReal(d);
                return true;
            }
        }
        else if (s[0] == L'-')
        {
            long long n = std::wcstoll(s.c_str(), &end, 0);
            if (end == s.c_str() + s.size() && errno == 0)
            {
                v = CVynWmiValue::FromInt(n);
                return true;
            }
        }
        else
        {
            unsigned long long n = std::wcstoull(s.c_str(), &end, 0);
            // The conversion has to use up the whole text and stay in range. "12ab" stops after
            // two characters and a value past 64 bits sets errno; both end as a malformed number.
            if (end == s.c_str() + s.size() && errno == 0)
            {
                v = CVynWmiValue::FromUInt(n);
                return true;
            }
        }
        return Fail(t.line, t.column, L"malformed number '" + s + L"'");
    }

    // A constant: string, number, TRUE/FALSE, NULL, or {list}.
    bool ParseConstant(CVynWmiValue& v, bool allowArray)
    {
        if (tok.kind == Tok::String)
        {
            v = CVynWmiValue::FromString(tok.text);
            return Next();
        }
        if (tok.kind == Tok::Number)
        {
            Token t = tok;
            return ParseNumber(t, v) && Next();
        }
        if (IsWord(L"true") || IsWord(L"false"))
        {
            v = CVynWmiValue::FromBool(IsWord(L"true"));
            return Next();
        }
        // NULL gives a default-constructed value, which replaces whatever v held.
        if (IsWord(L"null"))
        {
            v = CVynWmiValue();
            return Next();
        }
        // Lists do not nest, because the items are parsed with allowArray false. An empty list is
        // accepted, but "{1,}" is not: after a comma another constant must follow.
        if (allowArray && IsPunct(L'{'))
        {
            if (!Next())
                return false;
            CVynWmiValue::Array items;
            if (!IsPunct(L'}'))
            {
                for (;;)
                {
                    CVynWmiValue item;
                    if (!ParseConstant(item, false))
                        return false;
                    items.push_back(std::move(item));
                    if (IsPunct(L','))
                    {
                        if (!Next())
                            return false;
                        continue;
                    }
                    break;
                }
            }
            if (!Expect(L'}'))
                return false;
            v = CVynWmiValue::FromArray(std::move(items));
            return true;
        }
        return FailHere(L"expected a constant" + Found());
    }

    // The list is optional: without '[' this succeeds and leaves out as it was. A qualifier takes
    // its value in one of three forms: Key alone means true, Name("x") holds one constant, and
    // Name{"a","b"} holds an array.
    bool ParseQualifiers(std::vector<CVynWmiQualifier>& out)
    {
        if (!IsPunct(L'['))
            return true;
        if (!Next())
            return false;
        for (;;)
        {
            CVynWmiQualifier q;
            // Saved before the name is read, so that the errors for a duplicate or undeclared
            // qualifier point at its name.
            int l = tok.line, c = tok.column;
            if (!ExpectIdent(q.name, L"a qualifier name"))
                return false;
            if (FindQualifierIn(out, q.name) != nullptr)
                return Fail(l, c, L"qualifier '" + q.name + L"' given twice");
            if (IsPunct(L'('))
            {
                if (!Next() || !ParseConstant(q.value, false) || !Expect(L')'))
                    return false;
            }
            else if (IsPunct(L'{'))
            {
                // tok is still on '{' here, as ParseConstant needs to see it to read a list.
                if (!ParseConstant(q.value, true))
                    return false;
            }
            else
                q.value = CVynWmiValue::FromBool(true);
            if (!CheckDeclared(q, l, c))
                return false;
            // Flavors (": ToSubclass ...") are accepted and not kept.
            if (IsPunct(L':'))
            {
                if (!Next())
                    return false;
                // Flavors are separated by blanks, so the loop ends at the comma before the next
                // qualifier or at the closing bracket.
                while (tok.kind == Tok::Ident)
                    if (!Next())
                        return false;
            }
            out.push_back(std::move(q));
            if (IsPunct(L','))
            {
                if (!Next())
                    return false;
                continue;
            }
            break;
        }
        return Expect(L']');
    }

    // The reverse of VynCimTypeName, except for "ref": a reference is written as a class name
    // followed by REF, which ParseTypedName handles. On an unknown name t is left unchanged.
    static bool TypeFromName(std::wstring_view n, VynCimType& t)
    {
        // Views, so that a name is measured once, not at each compare.
        static constexpr std::pair<std::wstring_view, VynCimType> table[] = {
            {L"boolean", VynCimType::Boolean}, {L"sint8", VynCimType::Sint8},
            {L"uint8", VynCimType::Uint8},     {L"sint16", VynCimType::Sint16},
            {L"uint16", VynCimType::Uint16},   {L"sint32", VynCimType::Sint32},
            {L"uint32", VynCimType::Uint32},   {L"sint64", VynCimType::Sint64},
            {L"uint64", VynCimType::Uint64},   {L"real32", VynCimType::Real32},
            {L"real64", VynCimType::Real64},   {L"char16", VynCimType::Char16},
            {L"string", VynCimType::String},   {L"datetime", VynCimType::DateTime},
            {L"object", VynCimType::Object},
        };
        for (const auto& [name, type] : table)
            if (VynNameIEquals(n, name))
            {
                t = type;
                return true;
            }
        return false;
    }

    // [quals] type [REF] name [ '[' n? ']' ] — for properties and parameters.
    bool ParseTypedName(CVynWmiPropertyDef& p, CVynWmiClassDef* cls, bool& isMethod, bool allowMethod,
                        bool& returnsVoid)
    {
        int ql = tok.line, qc = tok.column;
        if (!ParseQualifiers(p.qualifiers))
            return false;
        int tl = tok.line, tc = tok.column;
        std::wstring typeName;
        if (!ExpectIdent(typeName, allowMethod ? L"a property type" : L"a parameter type"))
            return false;
        returnsVoid = false;
        // REF comes after the class name, so typeName can be judged only now. "VYN_Port REF Port"
        // gives type Reference with refClass VYN_Port, and the class is looked up at the end of
        // the run.
        if (IsWord(L"ref"))
        {
            p.type = VynCimType::Reference;
            p.refClass = typeName;
            pending.push_back({cls, typeName, tl, tc});
            if (!Next())
                return false;
        }
        else if (allowMethod && VynNameIEquals(typeName, L"void"))
        {
            returnsVoid = true;
        }
        else if (!TypeFromName(typeName, p.type))
            return Fail(tl, tc, L"unknown type '" + typeName + L"'");
        p.line = tok.line;
        if (!ExpectIdent(p.name, L"a name"))
            return false;
        // The token after the name decides: '(' makes it a method. Whether void is allowed and
        // which scope applies both depend on this, so those checks have to follow.
        isMethod = allowMethod && IsPunct(L'(');
        if (returnsVoid && !isMethod)
            return Fail(tl, tc, L"only a method can be void");
        if (returnsVoid && Strict())
            return Fail(tl, tc, L"method '" + p.name + L"' is void: standard MOF needs a return type");
        unsigned scope = !allowMethod                      ? VynScopeParameter
                         : isMethod                        ? VynScopeMethod
                         : p.type == VynCimType::Reference ? VynScopeReference
                                                           : VynScopeProperty;
        // The scope check waits until here because the qualifiers come first in the text, before
        // it is known what they apply to.
        if (!CheckScope(p.qualifiers, scope, ql, qc))
            return false;
        if (IsPunct(L'['))
        {
            if (!Next())
                return false;
            // The size in the brackets is optional and is not kept: "[8]" and "[]" both just mark
            // an array.
            if (tok.kind == Tok::Number && !Next())
                return false;
            if (!Expect(L']'))
                return false;
            p.isArray = true;
        }
        if (const CVynWmiQualifier* q = p.FindQualifier(L"EmbeddedInstance"))
        {
            if (q->value.GetKind() != CVynWmiValue::Kind::String)
                return Fail(tl, tc, L"EmbeddedInstance needs a class name");
            if (p.type != VynCimType::String && p.type != VynCimType::Object)
                return Fail(tl, tc, L"EmbeddedInstance applies to string or object properties");
            // A string with EmbeddedInstance("VYN_Port") is turned into type Object with that
            // class name. From here on the property is no longer a string, which the key check
            // below relies on.
            p.type = VynCimType::Object;
            p.embeddedClass = q->value.AsString();
            pending.push_back({cls, p.embeddedClass, tl, tc});
        }
        // These flags are read from the qualifiers once, so that later code need not search for
        // them. In is provisional for a parameter: ParseMethod replaces it when the qualifier is
        // missing.
        p.isKey = QualifierTrue(p.FindQualifier(L"Key"));
        p.isIn = QualifierTrue(p.FindQualifier(L"In"));
        p.isOut = QualifierTrue(p.FindQualifier(L"Out"));
        if (p.isKey && (p.isArray || p.type == VynCimType::Object))
            return Fail(tl, tc, L"a key cannot be an array or an embedded object");
        return true;
    }

    // A parameter without In: as declared (standard MOF says true, so an
    // out-only parameter reads In(false)); undeclared, it is In unless Out.
    bool InWhenAbsent(bool isOut) const
    {
        // Without declarations, or when In is declared without a boolean default, the last line
        // decides. A parameter with just [Out] is then output only; with In declared as true by
        // default it is both input and output.
        const CVynWmiQualifierDecl* d = Strict() ? schema.FindQualifierDecl(L"In") : nullptr;
        if (d != nullptr && d->defaultValue.GetKind() == CVynWmiValue::Kind::Bool)
            return d->defaultValue.AsBool();
        return !isOut;
    }

    // Continues from head, which ParseTypedName has filled with the name, the return type and the
    // qualifiers. On success the method is in the class's list, either new or in place of an
    // inherited one.
    bool ParseMethod(CVynWmiClassDef& cls, CVynWmiPropertyDef& head, bool returnsVoid)
    {
        CVynWmiMethodDef m;
        m.name = head.name;
        m.returnType = head.type;
        m.returnsVoid = returnsVoid;
        m.qualifiers = std::move(head.qualifiers);
        if (head.isArray)
            return FailHere(L"a method cannot return an array");
        if (!Expect(L'('))
            return false;
        if (!IsPunct(L')'))
        {
            for (;;)
            {
                CVynWmiPropertyDef p;
                bool isMethod = false, isVoid = false;
                int l = tok.line, c = tok.column;
                // With allowMethod false, "void" is looked up as an ordinary type and refused.
                if (!ParseTypedName(p, &cls, isMethod, false, isVoid))
                    return false;
                for (const auto& other : m.parameters)
                    if (VynNameIEquals(other.name, p.name))
                        return Fail(l, c, L"parameter '" + p.name + L"' given twice");
                if (p.FindQualifier(L"In") == nullptr)
                    p.isIn = InWhenAbsent(p.isOut);
                // Key has no meaning on a parameter. Clearing it keeps the key list of the
                // parameter classes empty when Finish runs on them.
                p.isKey = false;
                m.parameters.push_back(std::move(p));
                if (IsPunct(L','))
                {
                    if (!Next())
                        return false;
                    continue;
                }
                break;
            }
        }
        if (!Expect(L')') || !Expect(L';'))
            return false;
        for (size_t i = 0; i < cls.m_methods.size(); ++i)
            if (VynNameIEquals(cls.m_methods[i].name, m.name))
            {
                // A true flag means this class has already declared the method, so there is no
                // overloading by parameters. A false flag marks an inherited slot, which may be
                // replaced once.
                if (ownMethods[i])
                    return FailHere(L"method '" + m.name + L"' declared twice");
                // The override takes the whole slot, qualifiers and parameters included; nothing
                // is merged from the superclass. Its position stays the same.
                cls.m_methods[i] = std::move(m); // overrides the superclass's
                ownMethods[i] = true;
                return true;
            }
        cls.m_methods.push_back(std::move(m));
        ownMethods.push_back(true);
        return true;
    }

    // l and c are where the declaration starts, at its qualifiers if it has some; tok is on the
    // class name. The class is built apart and registered at the very end, so an error inside it
    // leaves no half-built class in the schema.
    bool ParseClass(std::vector<CVynWmiQualifier> quals, int l, int c)
    {
        if (!CheckScope(quals,
                        QualifierTrue(FindQualifierIn(quals, L"Association")) ? VynScopeAssociation
                                                                              : VynScopeClass,
                        l, c))
            return false;
        auto cls = std::make_shared<CVynWmiClassDef>();
        cls->m_schema = &schema;
        cls->m_qualifiers = std::move(quals);
        cls->m_line = l;
        int nl = tok.line, nc = tok.column;
        if (!ExpectIdent(cls->m_name, L"a class name"))
            return false;
        // Looks through classes from earlier texts as well, so a later text cannot redefine a
        // class.
        if (schema.FindClass(cls->m_name) != nullptr)
            return Fail(nl, nc, L"class '" + cls->m_name + L"' declared twice");
        if (IsPunct(L':'))
        {
            if (!Next())
                return false;
            std::wstring super;
            int sl = tok.line, sc = tok.column;
            if (!ExpectIdent(super, L"a superclass name"))
                return false;
            // Unlike a reference, a superclass must already be declared, because its members are
            // copied right here. A class cannot name itself either, as it is not registered yet.
            const CVynWmiClassDef* base = schema.FindClass(super);
            if (base == nullptr)
                return Fail(sl, sc, L"unknown superclass '" + super + L"'");
            cls->m_super = base;
            // The members are copied, not linked. A base must therefore be complete at this point,
            // which holds because registration is the last step of its own parse.
            cls->m_properties = base->m_properties;
            cls->m_methods = base->m_methods;
        }
        ownMethods.assign(cls->m_methods.size(), false);
        // The boundary in m_properties: slots below it came from the superclass, slots from it on
        // were added by this class.
        size_t inherited = cls->m_properties.size();
        if (!Expect(L'{'))
            return false;
        while (!IsPunct(L'}'))
        {
            if (tok.kind == Tok::End)
                return FailHere(L"expected '}' to end class '" + cls->m_name + L"'");
            CVynWmiPropertyDef p;
            bool isMethod = false, isVoid = false;
            int pl = tok.line, pc = tok.column;
            if (!ParseTypedName(p, cls.get(), isMethod, true, isVoid))
                return false;
            if (isMethod)
            {
                if (!ParseMethod(*cls, p, isVoid))
                    return false;
                continue;
            }
            if (p.isIn || p.isOut)
                return Fail(pl, pc, L"In and Out apply to method parameters");
            if (IsPunct(L'='))
            {
                if (!Next())
                    return false;
                // The default still has to be a well-formed constant, though its type is not
                // compared with that of the property.
                CVynWmiValue ignored; // defaults are not carried into instances
                if (!ParseConstant(ignored, true))
                    return false;
            }
            if (!Expect(L';'))
                return false;
            bool replaced = false;
            for (size_t i = 0; i < cls->m_properties.size(); ++i)
                if (VynNameIEquals(cls->m_properties[i].name, p.name))
                {
                    if (i >= inherited)
                        return Fail(pl, pc, L"property '" + p.name + L"' declared twice");
                    // A redefinition keeps the inherited position. With two inherited properties,
                    // redefining the second stays in slot 1, and a new property goes to slot 2.
                    cls->m_properties[i] = std::move(p);
                    replaced = true;
                    break;
                }
            if (!replaced)
                cls->m_properties.push_back(std::move(p));
        }
        // The loop leaves tok on '}', so this passes it and then asks for the semicolon that ends
        // a class.
        if (!Next() || !Expect(L';'))
            return false;
        for (size_t i = inherited; i < cls->m_properties.size(); ++i)
            cls->m_properties[i].origin = cls.get();
        // A redefined property sits below the boundary, where the loop above does not reach. Its
        // null origin gives it away, while untouched inherited ones keep the origin of the class
        // that declared them.
        for (auto& prop : cls->m_properties)
            if (prop.origin == nullptr)
                prop.origin = cls.get();
        cls->Finish();
        BuildParameterClasses(*cls);
        // The map takes the raw pointer first, since the next line moves cls into the owning list
        // and leaves it null.
        schema.m_byName.emplace(cls->m_name, cls.get());
        schema.m_classes.push_back(std::move(cls));
        return true;
    }

    // Makes two property lists for each method this class declares, one for input and one for
    // output, in the form of classes. They are held by the method and not registered in the
    // schema, so a lookup by class name does not return them.
    void BuildParameterClasses(CVynWmiClassDef& cls)
    {
        for (size_t i = 0; i < cls.m_methods.size(); ++i)
        {
            CVynWmiMethodDef& m = cls.m_methods[i];
            if (!ownMethods[i])
                continue; // inherited unchanged: shares the base's parameter classes
            auto in = std::make_shared<CVynWmiClassDef>();
            auto out = std::make_shared<CVynWmiClassDef>();
            for (auto* p : {in.get(), out.get()})
            {
                p->m_name = L"__PARAMETERS";
                p->m_schema = &schema;
            }
            // ReturnValue comes first in the output class. A void method has none, so its output
            // class may be empty.
            if (!m.returnsVoid)
            {
                CVynWmiPropertyDef ret;
                ret.name = L"ReturnValue";
                ret.type = m.returnType;
                ret.isOut = true;
                out->m_properties.push_back(ret);
            }
            for (const auto& p : m.parameters)
            {
                // Two separate tests, as a parameter may be both input and output. For a In, b
                // Out, c In the input class holds a and c, and the output class holds ReturnValue
                // and b.
                if (p.isIn)
                    in->m_properties.push_back(p);
                if (p.isOut)
                    out->m_properties.push_back(p);
            }
            for (auto* p : {in.get(), out.get()})
            {
                for (auto& prop : p->m_properties)
                    prop.origin = p;
                // The copies still have the values they had as parameters, so Finish numbers them
                // anew for this class: a is 0 and c is 1 in the example above.
                p->Finish();
            }
            m.inParameters = std::move(in);
            m.outParameters = std::move(out);
        }
    }

    // Declaring one qualifier turns the checks on. Declarations from a text loaded earlier count
    // too, while qualifiers read before the first declaration go unchecked.
    bool Strict() const { return !schema.m_qualifierDecls.empty(); }

    // Compares the kind of value with the type and does not look at the range. ParseNumber makes a
    // signed integer just for a minus sign, so -1 fits sint32 but not uint32, while 5 is unsigned
    // and fits both.
    static bool ScalarFits(VynCimType t, const CVynWmiValue& v)
    {
        switch (v.GetKind())
        {
        case CVynWmiValue::Kind::Null:
            return true;
        case CVynWmiValue::Kind::Bool:
            return t == VynCimType::Boolean;
        case CVynWmiValue::Kind::String:
            return t == VynCimType::String || t == VynCimType::Char16 || t == VynCimType::DateTime;
        case CVynWmiValue::Kind::Int:
            return VynCimTypeIsSigned(t) || t == VynCimType::Real32 || t == VynCimType::Real64;
        case CVynWmiValue::Kind::UInt:
            return VynCimTypeIsInteger(t) || t == VynCimType::Real32 || t == VynCimType::Real64;
        case CVynWmiValue::Kind::Real:
            return t == VynCimType::Real32 || t == VynCimType::Real64;
        default:
            return false;
        }
    }

    // Null fits every declaration. Otherwise array and scalar must agree: a single value does not
    // pass for a list of one, and an empty list fits an array of whatever type.
    static bool ValueFits(const CVynWmiQualifierDecl& d, const CVynWmiValue& v)
    {
        if (v.IsNull())
            return true;
        if (!d.isArray)
            return v.GetKind() != CVynWmiValue::Kind::Array && ScalarFits(d.type, v);
        if (v.GetKind() != CVynWmiValue::Kind::Array)
            return false;
        for (const auto& item : v.AsArray())
            if (!ScalarFits(d.type, item))
                return false;
        return true;
    }

    static std::wstring TypeText(const CVynWmiQualifierDecl& d)
    {
        return std::wstring(VynCimTypeName(d.type)) + (d.isArray ? L"[]" : L"");
    }

    // Once qualifiers are declared, each one given must be declared, and
    // its value must be of the declared type.
    bool CheckDeclared(const CVynWmiQualifier& q, int l, int c)
    {
        if (!Strict())
            return true;
        const CVynWmiQualifierDecl* d = schema.FindQualifierDecl(q.name);
        if (d == nullptr)
            return Fail(l, c, L"qualifier '" + q.name + L"' is not declared");
        if (!ValueFits(*d, q.value))
            return Fail(l, c, L"qualifier '" + q.name + L"' takes a " + TypeText(*d) + L" value");
        return true;
    }

    // scope is one bit and the declaration holds a mask. A qualifier declared with Scope(class,
    // method) has no bit in common with a property, so using it on one fails.
    bool CheckScope(const std::vector<CVynWmiQualifier>& quals, unsigned scope, int l, int c)
    {
        if (!Strict())
            return true;
        for (const auto& q : quals)
        {
            const CVynWmiQualifierDecl* d = schema.FindQualifierDecl(q.name);
            // An undeclared qualifier is passed over here, because CheckDeclared reports it when
            // the list is read.
            if (d != nullptr && (d->scopes & scope) == 0)
                return Fail(l, c, L"qualifier '" + q.name + L"' does not apply here (see its Scope)");
        }
        return true;
    }

    // ( word { , word } )
    bool ParseWordList(std::vector<Token>& words)
    {
        if (!Expect(L'('))
            return false;
        for (;;)
        {
            if (tok.kind != Tok::Ident)
                return FailHere(L"expected a name" + Found());
            words.push_back(tok);
            if (!Next())
                return false;
            if (!IsPunct(L','))
                break;
            if (!Next())
                return false;
        }
        return Expect(L')');
    }

    bool ParseScopes(CVynWmiQualifierDecl& d)
    {
        static const std::pair<const wchar_t*, unsigned> table[] = {
            {L"class", VynScopeClass},           {L"association", VynScopeAssociation},
            {L"indication", VynScopeIndication}, {L"property", VynScopeProperty},
            {L"reference", VynScopeReference},   {L"method", VynScopeMethod},
            {L"parameter", VynScopeParameter},   {L"any", VynScopeAny},
        };
        std::vector<Token> words;
        if (!ParseWordList(words))
            return false;
        for (const Token& w : words)
        {
            auto it = std::find_if(std::begin(table), std::end(table),
                                   [&](const auto& row) { return VynNameIEquals(w.text, row.first); });
            if (it == std::end(table))
                return Fail(w.line, w.column, L"unknown scope '" + w.text + L"'");
            // The bits add up, so the order of the scopes and repeated ones make no difference.
            d.scopes |= it->second;
        }
        return true;
    }

    // The words are applied in order, so of two that contradict each other, such as EnableOverride
    // and DisableOverride, the last one holds.
    bool ParseFlavors(CVynWmiQualifierDecl& d)
    {
        std::vector<Token> words;
        if (!ParseWordList(words))
            return false;
        for (const Token& w : words)
        {
            if (VynNameIEquals(w.text, L"EnableOverride"))
                d.overridable = true;
            else if (VynNameIEquals(w.text, L"DisableOverride"))
                d.overridable = false;
            else if (VynNameIEquals(w.text, L"ToSubclass"))
                d.toSubclass = true;
            else if (VynNameIEquals(w.text, L"Restricted"))
                d.toSubclass = false;
            else if (VynNameIEquals(w.text, L"Translatable"))
                d.translatable = true;
            else
                return Fail(w.line, w.column, L"unknown flavor '" + w.text + L"'");
        }
        return true;
    }

    // Qualifier Name : type [ '[' n? ']' ] [ = constant ] , Scope(...) [ , Flavor(...) ] ;
    bool ParseQualifierDecl()
    {
        CVynWmiQualifierDecl d;
        d.line = tok.line;
        if (!Next())
            return false;
        int nl = tok.line, nc = tok.column;
        if (!ExpectIdent(d.name, L"a qualifier name") || !Expect(L':'))
            return false;
        if (schema.FindQualifierDecl(d.name) != nullptr)
            return Fail(nl, nc, L"qualifier '" + d.name + L"' declared twice");
        int tl = tok.line, tc = tok.column;
        std::wstring typeName;
        if (!ExpectIdent(typeName, L"a qualifier type"))
            return false;
        // Object is a name the table knows but not a type a qualifier value can have, so it is
        // refused together with unknown names.
        if (!TypeFromName(typeName, d.type) || d.type == VynCimType::Object)
            return Fail(tl, tc, L"unknown qualifier type '" + typeName + L"'");
        if (IsPunct(L'['))
        {
            if (!Next() || (tok.kind == Tok::Number && !Next()) || !Expect(L']'))
                return false;
            d.isArray = true;
        }
        if (IsPunct(L'='))
        {
            int vl = tok.line, vc = tok.column;
            if (!Next() || !ParseConstant(d.defaultValue, true))
                return false;
            // The check needs both the type and isArray, so it can run only after the brackets
            // have been read. NULL passes as a default for every type.
            if (!ValueFits(d, d.defaultValue))
                return Fail(vl, vc, L"the default of '" + d.name + L"' is not a " + TypeText(d));
        }
        if (!Expect(L','))
            return false;
        if (!IsWord(L"scope"))
            return FailHere(L"expected 'Scope'" + Found());
        if (!Next() || !ParseScopes(d))
            return false;
        if (IsPunct(L','))
        {
            if (!Next())
                return false;
            // The order is fixed: Scope is required and comes first, Flavor may follow it.
            if (!IsWord(L"flavor"))
                return FailHere(L"expected 'Flavor'" + Found());
            if (!Next() || !ParseFlavors(d))
                return false;
        }
        if (!Expect(L';'))
            return false;
        schema.m_qualifierDecls.push_back(std::move(d));
        return true;
    }

    bool ParsePragma()
    {
        int l = tok.line, c = tok.column;
        if (!Next())
            return false;
        if (!IsWord(L"pragma"))
            return FailHere(L"expected 'pragma' after '#'" + Found());
        if (!Next())
            return false;
        std::wstring name;
        if (!ExpectIdent(name, L"a pragma name") || !Expect(L'('))
            return false;
        if (tok.kind != Tok::String)
            return FailHere(L"expected a string" + Found());
        // Copied now, because the next call to Next overwrites tok.
        std::wstring arg = tok.text;
        if (!Next() || !Expect(L')'))
            return false;
        if (VynNameIEquals(name, L"namespace"))
        {
            // "\\.\root\vyn2" or "root/vyn2": keep the namespace proper, with '/'.
            std::replace(arg.begin(), arg.end(), L'\\', L'/');
            // For "\\.\root\vyn2" the text is "//./root/vyn2" at this point. This loop leaves
            // "./root/vyn2", and the step after it leaves "root/vyn2".
            while (!arg.empty() && arg.front() == L'/')
                arg.erase(0, 1);
            if (arg.size() >= 2 && arg[0] == L'.' && arg[1] == L'/')
                arg.erase(0, 2);
            if (arg.empty())
                return Fail(l, c, L"empty namespace");
            schema.m_namespace = arg;
            return true;
        }
        // Accepted so that files which carry them still load; their argument has no effect.
        if (VynNameIEquals(name, L"locale") || VynNameIEquals(name, L"classflags"))
            return true;
        return Fail(l, c, L"unsupported pragma '" + name + L"'");
    }

    // Reads declarations until the end of the text and then resolves the pending names. Each
    // branch leaves tok on the start of the next declaration, so the loop can go straight on.
    bool Run()
    {
        if (!Next())
            return false;
        while (tok.kind != Tok::End)
        {
            if (IsPunct(L'#'))
            {
                if (!ParsePragma())
                    return false;
                continue;
            }
            if (IsWord(L"qualifier"))
            {
                if (!ParseQualifierDecl())
                    return false;
                continue;
            }
            // Taken before the qualifiers, so a class is recorded at the line where its qualifier
            // list opens, not where the word class stands.
            int l = tok.line, c = tok.column;
            std::vector<CVynWmiQualifier> quals;
            if (!ParseQualifiers(quals))
                return false;
            if (IsWord(L"class"))
            {
                if (!Next() || !ParseClass(std::move(quals), l, c))
                    return false;
                continue;
            }
            if (IsWord(L"instance") || IsWord(L"association") || IsWord(L"indication"))
                return FailHere(L"'" + tok.text + L"' declarations are not supported");
            return FailHere(L"expected a class declaration" + Found());
        }
        // The lookup covers the whole schema, so a name may refer to a class in this text, before
        // or after its use, or to one loaded earlier.
        for (const auto& p : pending)
            if (schema.FindClass(p.target) == nullptr)
            {
                Fail(p.line, p.column, L"unknown class '" + p.target + L"'");
                return false;
            }
        return true;
    }
};

CVynWmiSchema::CVynWmiSchema() = default;
CVynWmiSchema::~CVynWmiSchema() = default;

// Texts can be loaded one after another into the same schema, and a later one may build on the
// classes of those before it. On failure GetError holds the message and the HRESULT gives its
// kind.
HRESULT CVynWmiSchema::LoadText(std::wstring_view text, const std::wstring& sourceName)
{
    m_error.clear();
    m_errorLine = m_errorColumn = 0;
    VynMofParser parser(*this, text, sourceName);
    // The sizes mark where this text's additions will begin. They must be taken before Run, as a
    // failed load is cut back to them.
    size_t before = m_classes.size();
    size_t declsBefore = m_qualifierDecls.size();
    if (parser.Run())
        return S_OK;
    m_qualifierDecls.resize(declsBefore);
    // Leave the schema as it was before this text.
    while (m_classes.size() > before)
    {
        // The name is read from the class itself, so the map entry has to go before the class
        // does. Going from the end also removes a subclass before the superclass it points to.
        m_byName.erase(m_classes.back()->GetName());
        m_classes.pop_back();
    }
    // The code is chosen from the wording of the message. Rewording "unknown class" or "unknown
    // superclass" in the parser would turn WBEM_E_INVALID_CLASS into WBEM_E_INVALID_SYNTAX.
    return m_error.find(L"unknown class") != std::wstring::npos ||
                   m_error.find(L"unknown superclass") != std::wstring::npos
               ? WBEM_E_INVALID_CLASS
               : WBEM_E_INVALID_SYNTAX;
}

HRESULT CVynWmiSchema::LoadFile(const std::string& path)
{
    // Read with stdio: a stream and its locale cost more than the file's
    // parse at each start.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in)
    {
        m_error = VynFromUtf8(path) + L": cannot be read";
        return WBEM_E_NOT_FOUND;
    }
    std::string bytes;
    char buffer[16384];
    // fread may return less than a full buffer, so the loop runs until it returns 0.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;)
        bytes.append(buffer, n);
    // Schema files are ASCII: that widens byte for byte.
    const bool ascii = VynAsciiPrefix(bytes) == bytes.size();
    // Both temporaries live until LoadText returns, which is as long as the parser's view needs
    // them. An empty file loads without error and adds nothing.
    return LoadText(ascii ? std::wstring(bytes.begin(), bytes.end()) : VynFromUtf8(bytes), VynFromUtf8(path));
}

// The pointer refers into a vector that grows with further declarations, so it must not be kept
// across another load. Null means not declared.
const CVynWmiQualifierDecl* CVynWmiSchema::FindQualifierDecl(std::wstring_view name) const
{
    for (const auto& d : m_qualifierDecls)
        if (VynNameIEquals(d.name, name))
            return &d;
    return nullptr;
}

// The class is held through a shared pointer, so the result stays good when more classes are
// loaded and the list grows.
const CVynWmiClassDef* CVynWmiSchema::FindClass(std::wstring_view name) const
{
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

// Gives the class first and then its descendants at every depth. With A, B : A and C : B, asking
// for A gives A, B, C and asking for B gives B, C. An unknown name gives an empty list.
std::vector<const CVynWmiClassDef*> CVynWmiSchema::GetClassAndDerived(std::wstring_view name) const
{
    std::vector<const CVynWmiClassDef*> out;
    const CVynWmiClassDef* base = FindClass(name);
    if (base == nullptr)
        return out;
    out.push_back(base);
    for (const auto& c : m_classes) // declaration order puts a base before its subclasses
        if (c.get() != base && c->DerivesFrom(base->GetName()))
            out.push_back(c.get());
    return out;
}

#ifndef VYN_SCHEMA_INSTALLED_PATH
#define VYN_SCHEMA_INSTALLED_PATH "/usr/share/vyn2/VYN2VLAN.mof"
#endif
#ifndef VYN_SCHEMA_SOURCE_PATH
#define VYN_SCHEMA_SOURCE_PATH ""
#endif

// The schema installed beside this library: <prefix>/<libdir>/vyn2/ has
// <prefix>/share/vyn2/ two or three levels up (lib/vyn2, lib/<triplet>/vyn2).
static std::string BesideLibrary()
{
    Dl_info info{};
    // dladdr is given the address of this function and reports the file of the module that holds
    // it, wherever that was installed.
    if (dladdr(reinterpret_cast<void*>(&BesideLibrary), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string dir = info.dli_fname;
    for (int up = 0; up < 3; ++up)
    {
        auto slash = dir.find_last_of('/');
        if (slash == std::string::npos)
            return {};
        dir.resize(slash);
        // The first cut removes just the file name, so there is nothing to try yet. From
        // /opt/v/lib/vyn2/x.so the later rounds try /opt/v/lib/share/vyn2 and then
        // /opt/v/share/vyn2.
        if (up == 0)
            continue;
        std::string candidate = dir + "/share/vyn2/VYN2VLAN.mof";
        struct stat st
        {
        };
        if (::stat(candidate.c_str(), &st) == 0)
            return candidate;
    }
    return {};
}

// The order is the VYN_SCHEMA variable, the file beside the library, the installed path and last
// the source path. The variable is taken without a check that the file exists, so a wrong value
// shows up as a load error and not as a silent fallback.
std::string CVynWmiSchema::DefaultPath()
{
    if (const char* env = std::getenv("VYN_SCHEMA"); env != nullptr && *env != '\0')
        return env;
    if (std::string beside = BesideLibrary(); !beside.empty())
        return beside;
    struct stat st
    {
    };
    // The installed path is also the answer when it does not exist but no source path is
    // configured, so that the load error names a useful file.
    if (::stat(VYN_SCHEMA_INSTALLED_PATH, &st) == 0 || std::string(VYN_SCHEMA_SOURCE_PATH).empty())
        return VYN_SCHEMA_INSTALLED_PATH;
    return VYN_SCHEMA_SOURCE_PATH;
}

// Loads the default schema on the first call and shares it afterwards; call_once makes other
// threads wait for that load. After a failed load the result is null for the rest of the process,
// with no second try, so callers must check it.
std::shared_ptr<const CVynWmiSchema> CVynWmiSchema::Default()
{
    static std::once_flag once;
    static std::shared_ptr<const CVynWmiSchema> schema;
    std::call_once(once,
                   []
                   {
                       // Filled through a local pointer and handed over only after a successful
                       // load, so a schema that failed to load is not seen by callers.
                       auto s = std::make_shared<CVynWmiSchema>();
                       if (FAILED(s->LoadFile(DefaultPath())))
                       {
                           std::fprintf(stderr, "vyn2: schema not loaded: %s\n",
                                        VynToUtf8(s->GetError()).c_str());
                           return;
                       }
                       schema = std::move(s);
                   });
    return schema;
}
