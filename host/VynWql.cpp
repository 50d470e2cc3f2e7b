// WQL data queries: parsing, restriction lookup and evaluation.
#include "VynInstance.h"

#include <host/Vyn2InstUtility.h>
#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <cerrno>
#include <climits>
#include <cwchar>

namespace
{
// The recursive parser enters OrExpr again for each parenthesis and NotExpr again for each NOT, so
// this bound limits how much stack a query can use. One counter serves both: 200 parentheses
// around 57 NOTs make 257 and are refused.
constexpr int kMaxDepth = 256; // nesting of parentheses and NOT
// Each AND or OR node brings one more comparison, so this also bounds the length of those chains,
// and with it the recursion in Evaluate and in the destruction of the tree.
constexpr size_t kMaxComparisons = 4096;

enum class Op
{
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Like,
    NotLike,
    IsNull,
    IsNotNull,
    Isa
};
// Three-valued logic: Unknown stands for a comparison with no answer, such as a NULL value or
// types that don't compare. It must stay apart from False, because NOT turns False into a match
// but leaves Unknown alone.
enum class Tri
{
    False,
    True,
    Unknown
};

Tri Not(Tri t)
{
    return t == Tri::True ? Tri::False : t == Tri::False ? Tri::True : Tri::Unknown;
}

// A constant from the query. kind tells which of the other members holds the value; the rest keep
// their defaults.
struct Literal
{
    enum class Kind
    {
        String,
        Int,
        Bool,
        Null
    } kind = Kind::Null;
    std::wstring text;     // strings: the unescaped text
    // Keeping the sign apart lets one type cover the whole range from -2^63 to 2^64-1, which
    // neither 64-bit integer type does alone.
    bool negative = false; // integers: sign and magnitude
    std::uint64_t magnitude = 0;
    bool boolean = false;

    // Text form used for restrictions. Integers come out in decimal whatever the query wrote, so
    // 0x1F gives 31, and strings come out without quotes or escapes.
    std::wstring ValueText() const
    {
        switch (kind)
        {
        case Kind::String:
            return text;
        case Kind::Int:
            return (negative ? L"-" : L"") + std::to_wstring(magnitude);
        case Kind::Bool:
            return boolean ? L"TRUE" : L"FALSE";
        case Kind::Null:
            return L"NULL";
        }
        return {};
    }
};

// Upper-cases one character. Patterns are folded when compiled and text when matched; both must go
// through this function or LIKE would stop ignoring case. ASCII takes a short path without the
// library call.
inline wchar_t Fold(wchar_t c)
{
    if (c < 128)
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    return VynToUpper(c);
}

// One element of a LIKE pattern; each matches exactly one character except Any.
struct LikeToken
{
    enum class Kind
    {
        Char,
        One,
        Set,
        Any
    } kind;
    wchar_t ch = 0;
    bool negate = false;
    // Inclusive bounds, already folded. A single character is stored as a range with equal ends.
    std::vector<std::pair<wchar_t, wchar_t>> ranges;

    bool Matches(wchar_t c) const // c already folded
    {
        switch (kind)
        {
        case Kind::Char:
            return c == ch;
        case Kind::One:
            return true;
        case Kind::Set:
        {
            bool in = false;
            for (const auto& [lo, hi] : ranges)
                if (c >= lo && c <= hi)
                {
                    in = true;
                    break;
                }
            // With negate set the answer flips, so [^a-c] matches D but not B.
            return in != negate;
        }
        case Kind::Any:
            // LikeMatch handles Any before it calls Matches, since a wildcard may consume no
            // character or many.
            return false;
        }
        return false;
    }
};

// Linear in the text for each backtrack point: O(text * pattern) at worst.
bool LikeMatch(const std::vector<LikeToken>& pat, std::wstring_view text)
{
    // starP is the position of the last % met and starT the text position where its run currently
    // ends. Only the last % needs remembering, because an earlier one can't do better by taking
    // more text. For a%bc on abbc, the first try fails at the second b; the % then absorbs one b
    // and bc matches the rest.
    size_t t = 0, p = 0, starP = SIZE_MAX, starT = 0;
    const size_t n = text.size(), m = pat.size();
    while (t < n)
    {
        if (p < m && pat[p].kind == LikeToken::Kind::Any)
        {
            // First let the % match nothing. The branch below lengthens its run by one character
            // after each mismatch.
            starP = p++;
            starT = t;
        }
        else if (p < m && pat[p].Matches(Fold(text[t])))
        {
            ++p;
            ++t;
        }
        else if (starP != SIZE_MAX)
        {
            p = starP + 1;
            t = ++starT;
        }
        else
            return false;
    }
    // The text is used up, so only wildcards may remain in the pattern: ab% matches ab, while ab_
    // does not.
    while (p < m && pat[p].kind == LikeToken::Kind::Any)
        ++p;
    return p == m;
}

// Compiles a pattern; on error, the offset in the pattern and why.
bool CompileLike(const std::wstring& s, std::vector<LikeToken>& out, size_t& errAt, std::wstring& why)
{
    for (size_t i = 0; i < s.size(); ++i)
    {
        wchar_t c = s[i];
        if (c == L'%')
        {
            // A run of % is the same as one, so repeats are dropped and add no extra steps to the
            // matcher.
            if (out.empty() || out.back().kind != LikeToken::Kind::Any)
                out.push_back(LikeToken{LikeToken::Kind::Any, 0, false, {}});
        }
        else if (c == L'_')
            out.push_back(LikeToken{LikeToken::Kind::One, 0, false, {}});
        else if (c == L'[')
        {
            LikeToken t{LikeToken::Kind::Set, 0, false, {}};
            // j walks the set while i stays on the '[' so that an error can point at it. To match
            // a wildcard literally it is put in a set, as in [%], because the lexer accepts no
            // backslash before %.
            size_t j = i + 1;
            if (j < s.size() && s[j] == L'^')
            {
                t.negate = true;
                ++j;
            }
            // A ']' in first place, also after '^', is a member of the set and doesn't close it.
            // So []a] holds ']' and 'a', while [] alone is unterminated.
            bool first = true;
            for (;; first = false)
            {
                if (j >= s.size())
                {
                    errAt = i;
                    why = L"unterminated '[' in a LIKE pattern";
                    return false;
                }
                if (s[j] == L']' && !first)
                    break;
                wchar_t lo = s[j], hi = s[j];
                // A '-' makes a range only with a character on both sides. In [a-c] it gives A to
                // C; in [a-] the ']' follows it, so 'a' and '-' are two single members.
                if (j + 2 < s.size() && s[j + 1] == L'-' && s[j + 2] != L']')
                {
                    hi = s[j + 2];
                    j += 2;
                }
                lo = Fold(lo);
                hi = Fold(hi);
                // The ends are ordered after folding, because folding can reverse them, and a
                // reversed range would match nothing. [c-a] thus means the same as [a-c].
                if (lo > hi)
                    std::swap(lo, hi);
                t.ranges.emplace_back(lo, hi);
                ++j;
            }
            out.push_back(std::move(t));
            // Leaves i on the closing ']', and the loop's increment steps past it.
            i = j;
        }
        else
        {
            LikeToken t{LikeToken::Kind::Char, 0, false, {}};
            t.ch = Fold(c);
            out.push_back(std::move(t));
        }
    }
    return true;
}

// One node of the condition tree. And and Or own both children, Not owns only a, and Compare has
// no children and uses the members below.
struct Node
{
    enum class Kind
    {
        And,
        Or,
        Not,
        Compare
    } kind;
    std::unique_ptr<Node> a, b;
    // Compare
    std::wstring prop;
    // op drives the evaluation, while opText is what a restriction shows; for a query with the
    // literal first, both hold the flipped operator.
    Op op = Op::Eq;
    std::wstring opText;
    Literal lit;
    // Compiled once while parsing and used for each instance; empty unless the operator is LIKE or
    // NOT LIKE.
    std::vector<LikeToken> like;
};

struct Token
{
    enum class Kind
    {
        End,
        Ident,
        String,
        Number,
        Op,
        LParen,
        RParen,
        Comma,
        Star
    } kind = Kind::End;
    std::wstring text; // identifier / unescaped string / number / operator
    // Offset in the query of the token's first character, used for error messages.
    size_t pos = 0;
};

// Names are limited to ASCII letters, digits and underscore; other letters outside quotes end in
// the lexer's unexpected character error.
bool IsIdentStart(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_';
}
bool IsIdentChar(wchar_t c)
{
    return IsIdentStart(c) || (c >= L'0' && c <= L'9');
}
bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

int Sign3(int c)
{
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Turns a three-way result into a truth value. Only the sign of c counts.
Tri FromCmp(Op op, int c)
{
    switch (op)
    {
    case Op::Eq:
        return c == 0 ? Tri::True : Tri::False;
    case Op::Ne:
        return c != 0 ? Tri::True : Tri::False;
    case Op::Lt:
        return c < 0 ? Tri::True : Tri::False;
    case Op::Gt:
        return c > 0 ? Tri::True : Tri::False;
    case Op::Le:
        return c <= 0 ? Tri::True : Tri::False;
    case Op::Ge:
        return c >= 0 ? Tri::True : Tri::False;
    // LIKE, ISA and the NULL tests have no ordering, so reaching here with one of them gives no
    // answer.
    default:
        return Tri::Unknown;
    }
}

// Compares a signed/unsigned integer value with a literal's sign and magnitude.
int CompareInt(bool negA, std::uint64_t magA, bool negB, std::uint64_t magB)
{
    // Zero has no sign here: without this, -0 would compare as less than 0.
    if (magA == 0)
        negA = false;
    if (magB == 0)
        negB = false;
    if (negA != negB)
        return negA ? -1 : 1;
    // Among negatives the larger magnitude is the smaller number: -5 against -3 gives 1 for the
    // magnitudes and -1 after the flip.
    int c = magA < magB ? -1 : magA > magB ? 1 : 0;
    return negA ? -c : c;
}

// Reads decimal text with an optional sign. Empty text, a lone sign, blanks, other characters and
// overflow return false. mag is written only on success, but neg may change on failure too.
bool TextToInt(const std::wstring& s, bool& neg, std::uint64_t& mag)
{
    if (s.empty())
        return false;
    size_t i = 0;
    neg = false;
    if (s[0] == L'-' || s[0] == L'+')
    {
        neg = s[0] == L'-';
        i = 1;
    }
    if (i >= s.size())
        return false;
    std::uint64_t v = 0;
    for (; i < s.size(); ++i)
    {
        if (!IsDigit(s[i]))
            return false;
        unsigned d = static_cast<unsigned>(s[i] - L'0');
        // Tests before multiplying so that v never wraps. With v at 1844674407370955161, a next
        // digit of 5 gives exactly 2^64-1 and passes, while 6 is refused.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    mag = v;
    return true;
}

// Key-by-key comparison of two object paths (class and key names without
// case, string key values without case as WMI compares them).
bool SamePath(const std::wstring& a, const std::wstring& b, bool& same)
{
    CVynWmiAutoParsedObjectPath pa(a.c_str()), pb(b.c_str());
    // False means that no path comparison was possible and same is left as it was; the caller then
    // compares plain text.
    if (!pa.IsValid() || !pb.IsValid())
        return false;
    same = false;
    if (!VynNameIEquals(pa.GetClassName(), pb.GetClassName()) || pa.GetKeyCount() != pb.GetKeyCount() ||
        pa.IsSingleton() != pb.IsSingleton())
        return true;
    for (size_t i = 0; i < pa.GetKeyCount(); ++i)
    {
        KeyRef* ka = pa.GetKeyAt(i);
        // Keys are looked up by name, so their order in the two paths doesn't matter. The counts
        // are already equal here.
        KeyRef* kb = pb.GetKeyRef(ka->m_pName.m_str, false);
        if (kb == nullptr || ka->m_vValue.vt != kb->m_vValue.vt)
            return true;
        const VARIANT &va = ka->m_vValue, &vb = kb->m_vValue;
        if (va.vt == VT_BSTR &&
            VynCompareNoCase(va.bstrVal ? va.bstrVal : L"", vb.bstrVal ? vb.bstrVal : L"") != 0)
            return true;
        if (va.vt == VT_I8 && va.llVal != vb.llVal)
            return true;
        if (va.vt == VT_BOOL && va.boolVal != vb.boolVal)
            return true;
    }
    same = true;
    return true;
}
} // namespace

struct CWomWQLParser::Impl
{
    std::wstring query;
    std::wstring className;
    // True for SELECT *, in which case selected stays empty.
    bool all = false;
    std::vector<std::wstring> selected;
    // Null when the query has no WHERE clause.
    std::unique_ptr<Node> where;
    // Set when the condition is more than comparisons joined by AND: an OR, a NOT or a NOT LIKE.
    // Matches still evaluates such a condition; only the restriction list is withheld.
    bool tooComplex = false;
    // Held by pointer because GetAttributeRestriction hands out the address of an element, which
    // this object keeps owning.
    std::vector<std::unique_ptr<__structWomWqlOpVal>> restrictions;
    // One entry for each comparison, in query order and with duplicates, so its size is also the
    // comparison count.
    std::vector<std::wstring> conditionProps;
    int error = 0;
    HRESULT hr = S_OK;
    std::wstring errorText;
    size_t errorPos = 0;

    // Lexer state.
    size_t i = 0;
    // The single token of lookahead. Each parsing method expects its first token here and leaves
    // the token after its own part here when it succeeds.
    Token tok;
    int depth = 0;

    // Records the first error only, so a later call can't hide the original cause. It returns
    // false in every case, which lets callers write return Fail(...) and unwind the whole parse.
    bool Fail(size_t at, const std::wstring& why)
    {
        if (error == 0)
        {
            error = 1;
            hr = WBEM_E_INVALID_QUERY;
            errorPos = at;
            errorText = why + L" at position " + std::to_wstring(at);
        }
        return false;
    }
    std::wstring Found() const
    {
        switch (tok.kind)
        {
        case Token::Kind::End:
            return L", found the end of the query";
        case Token::Kind::String:
            return L", found a string";
        default:
            return L", found '" + tok.text + L"'";
        }
    }

    // Reads the next token into tok, replacing the old one, so a caller must take what it needs
    // from tok first. At the end of the query it succeeds with kind End, and further calls do the
    // same.
    bool Next()
    {
        while (i < query.size() &&
               (query[i] == L' ' || query[i] == L'\t' || query[i] == L'\r' || query[i] == L'\n'))
            ++i;
        tok = Token{};
        tok.pos = i;
        if (i >= query.size())
            return true;
        wchar_t c = query[i];
        if (IsIdentStart(c))
        {
            size_t b = i;
            while (i < query.size() && IsIdentChar(query[i]))
                ++i;
            tok.kind = Token::Kind::Ident;
            tok.text = query.substr(b, i - b);
            return true;
        }
        // A sign belongs to the number only if a digit follows directly; otherwise it is an
        // unexpected character.
        if (IsDigit(c) || ((c == L'-' || c == L'+') && i + 1 < query.size() && IsDigit(query[i + 1])))
        {
            size_t b = i++;
            // Letters are taken in as well, so 0x1F stays one token and 12ab becomes one malformed
            // number instead of a number followed by a name.
            while (i < query.size() && IsIdentChar(query[i]))
                ++i;
            if (i < query.size() && query[i] == L'.')
                return Fail(b, L"real numbers are not supported");
            tok.kind = Token::Kind::Number;
            tok.text = query.substr(b, i - b);
            return true;
        }
        if (c == L'\'' || c == L'"')
        {
            size_t b = i++;
            tok.kind = Token::Kind::String;
            for (;;)
            {
                if (i >= query.size())
                    return Fail(b, L"unterminated string");
                wchar_t d = query[i++];
                // Only the quote that opened the string closes it, so 'say "hi"' needs no escapes.
                if (d == c)
                    break;
                if (d == L'\\')
                {
                    if (i >= query.size())
                        return Fail(b, L"unterminated string");
                    wchar_t e = query[i];
                    // The error points at the backslash itself, which i has already passed.
                    if (e != L'\\' && e != L'"' && e != L'\'')
                        return Fail(i - 1, L"only \\\\, \\\" and \\' may be escaped");
                    tok.text.push_back(e);
                    ++i;
                    continue;
                }
                tok.text.push_back(d);
            }
            return true;
        }
        tok.text.assign(1, c);
        ++i;
        switch (c)
        {
        case L'(':
            tok.kind = Token::Kind::LParen;
            return true;
        case L')':
            tok.kind = Token::Kind::RParen;
            return true;
        case L',':
            tok.kind = Token::Kind::Comma;
            return true;
        case L'*':
            tok.kind = Token::Kind::Star;
            return true;
        case L'=':
            tok.kind = Token::Kind::Op;
            return true;
        case L'<':
        case L'>':
            tok.kind = Token::Kind::Op;
            // Takes the longer operator when there is one: <=, >= or <>. Reading < alone would
            // leave = or > as a stray operator.
            if (i < query.size() && (query[i] == L'=' || (c == L'<' && query[i] == L'>')))
                tok.text.push_back(query[i++]);
            return true;
        case L'!':
            if (i < query.size() && query[i] == L'=')
            {
                tok.kind = Token::Kind::Op;
                tok.text.push_back(query[i++]);
                return true;
            }
            break;
        default:
            break;
        }
        return Fail(tok.pos, std::wstring(L"unexpected character '") + c + L"'");
    }

    bool IsWord(const wchar_t* w) const
    {
        return tok.kind == Token::Kind::Ident && VynNameIEquals(tok.text, w);
    }
    // These words can't be bare property or class names. That is how Comparison tells the value
    // TRUE or NULL from a property; ISA still takes a reserved class name in quotes.
    static bool IsReserved(const std::wstring& w)
    {
        static const wchar_t* const words[] = {L"SELECT", L"FROM", L"WHERE", L"AND", L"OR",   L"NOT",
                                               L"LIKE",   L"IS",   L"NULL",  L"ISA", L"TRUE", L"FALSE"};
        for (const wchar_t* r : words)
            if (VynNameIEquals(w, r))
                return true;
        return false;
    }
    bool IsPropertyToken() const { return tok.kind == Token::Kind::Ident && !IsReserved(tok.text); }

    // Takes a constant from tok and moves past it. Everything must be read from tok before Next,
    // which overwrites it.
    bool LiteralFromToken(Literal& lit)
    {
        if (tok.kind == Token::Kind::String)
        {
            lit.kind = Literal::Kind::String;
            lit.text = tok.text;
            return Next();
        }
        if (tok.kind == Token::Kind::Number)
        {
            lit.kind = Literal::Kind::Int;
            const std::wstring& s = tok.text;
            size_t b = (s[0] == L'-' || s[0] == L'+') ? 1 : 0;
            lit.negative = s[0] == L'-';
            std::wstring digits = s.substr(b);
            bool ok = false;
            // Needs at least one character after the prefix, so a bare 0x falls to the decimal
            // reader and is refused.
            if (digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X'))
            {
                // wcstoull reports overflow through errno and doesn't clear it on success, so an
                // older value would look like a failure. The end check refuses trailing
                // characters, as in 0x1G.
                errno = 0;
                wchar_t* end = nullptr;
                lit.magnitude = std::wcstoull(digits.c_str() + 2, &end, 16);
                ok = errno == 0 && end == digits.c_str() + digits.size() && digits[2] != L'-' &&
                     digits[2] != L'+';
            }
            else
            {
                bool neg = false;
                ok = TextToInt(digits, neg, lit.magnitude) && !neg && digits[0] != L'+';
            }
            if (!ok)
                return Fail(tok.pos, L"malformed number '" + s + L"'");
            // Allows magnitudes up to 2^63 for negative numbers, so -9223372036854775808 passes
            // and the next lower number does not. Positive numbers may go up to 2^64-1.
            if (lit.negative && lit.magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1)
                return Fail(tok.pos, L"number out of range '" + s + L"'");
            return Next();
        }
        if (IsWord(L"TRUE") || IsWord(L"FALSE"))
        {
            lit.kind = Literal::Kind::Bool;
            lit.boolean = IsWord(L"TRUE");
            return Next();
        }
        if (IsWord(L"NULL"))
        {
            lit.kind = Literal::Kind::Null;
            return Next();
        }
        return Fail(tok.pos, L"expected a value" + Found());
    }

    static bool OpFromText(const std::wstring& t, Op& op)
    {
        if (t == L"=")
            op = Op::Eq;
        else if (t == L"<>" || t == L"!=")
            op = Op::Ne;
        else if (t == L"<")
            op = Op::Lt;
        else if (t == L">")
            op = Op::Gt;
        else if (t == L"<=")
            op = Op::Le;
        else if (t == L">=")
            op = Op::Ge;
        else
            return false;
        return true;
    }
    // Mirrors an operator for swapped operands: 5 < Size is stored as Size > 5. Equality operators
    // read the same both ways.
    static std::wstring Flip(const std::wstring& t)
    {
        if (t == L"<")
            return L">";
        if (t == L">")
            return L"<";
        if (t == L"<=")
            return L">=";
        if (t == L">=")
            return L"<=";
        return t;
    }

    // Parses one comparison with the property on either side and stores it property first. The
    // literal-first form takes only the comparison operators, not LIKE, IS or ISA.
    bool Comparison(std::unique_ptr<Node>& out)
    {
        auto n = std::make_unique<Node>();
        n->kind = Node::Kind::Compare;
        const size_t at = tok.pos;
        if (IsPropertyToken())
        {
            n->prop = tok.text;
            if (!Next())
                return false;
            if (IsWord(L"IS"))
            {
                if (!Next())
                    return false;
                bool negated = false;
                if (IsWord(L"NOT"))
                {
                    negated = true;
                    if (!Next())
                        return false;
                }
                if (!IsWord(L"NULL"))
                    return Fail(tok.pos, L"expected NULL after IS" + Found());
                n->op = negated ? Op::IsNotNull : Op::IsNull;
                n->opText = negated ? L"IS NOT" : L"IS";
                n->lit.kind = Literal::Kind::Null;
                if (!Next())
                    return false;
            }
            else if (IsWord(L"ISA"))
            {
                if (!Next())
                    return false;
                // The class name may be quoted or bare; both end up as a string literal.
                if (tok.kind != Token::Kind::String && !IsPropertyToken())
                    return Fail(tok.pos, L"expected a class name after ISA" + Found());
                n->op = Op::Isa;
                n->opText = L"ISA";
                n->lit.kind = Literal::Kind::String;
                n->lit.text = tok.text;
                if (!Next())
                    return false;
            }
            else if (IsWord(L"LIKE") || IsWord(L"NOT"))
            {
                bool negated = IsWord(L"NOT");
                if (negated)
                {
                    if (!Next())
                        return false;
                    if (!IsWord(L"LIKE"))
                        return Fail(tok.pos, L"expected LIKE after NOT" + Found());
                }
                if (!Next())
                    return false;
                if (tok.kind != Token::Kind::String)
                    return Fail(tok.pos, L"expected a pattern string after LIKE" + Found());
                size_t patPos = tok.pos, errAt = 0;
                std::wstring why;
                // Errors are placed at the string's start, because escapes are already removed and
                // an offset in the pattern need not match one in the query.
                if (!CompileLike(tok.text, n->like, errAt, why))
                    return Fail(patPos, why);
                n->op = negated ? Op::NotLike : Op::Like;
                n->opText = negated ? L"NOT LIKE" : L"LIKE";
                // A negated pattern can't serve as a restriction, so it keeps the whole list empty
                // even in a plain AND chain.
                if (negated)
                    tooComplex = true;
                n->lit.kind = Literal::Kind::String;
                n->lit.text = tok.text;
                if (!Next())
                    return false;
            }
            else if (tok.kind == Token::Kind::Op)
            {
                n->opText = tok.text;
                // The result needs no check: every text the lexer gives an Op token is one that
                // OpFromText knows.
                OpFromText(tok.text, n->op);
                if (!Next())
                    return false;
                if (IsPropertyToken())
                    return Fail(tok.pos, L"comparing two properties is not supported");
                if (!LiteralFromToken(n->lit))
                    return false;
            }
            else
                return Fail(tok.pos, L"expected an operator after '" + n->prop + L"'" + Found());
        }
        else if (tok.kind == Token::Kind::String || tok.kind == Token::Kind::Number || IsWord(L"TRUE") ||
                 IsWord(L"FALSE") || IsWord(L"NULL"))
        {
            // literal op property: kept as property (flipped op) literal.
            if (!LiteralFromToken(n->lit))
                return false;
            if (tok.kind != Token::Kind::Op)
                return Fail(tok.pos, L"expected an operator" + Found());
            n->opText = Flip(tok.text);
            OpFromText(n->opText, n->op);
            if (!Next())
                return false;
            if (!IsPropertyToken())
                return Fail(tok.pos, L"expected a property name" + Found());
            n->prop = tok.text;
            if (!Next())
                return false;
        }
        else
            return Fail(at, L"expected a condition" + Found());
        if (conditionProps.size() >= kMaxComparisons)
            return Fail(at, L"too many comparisons in the condition");
        conditionProps.push_back(n->prop);
        out = std::move(n);
        return true;
    }

    bool Primary(std::unique_ptr<Node>& out)
    {
        if (tok.kind == Token::Kind::LParen)
        {
            if (++depth > kMaxDepth)
                return Fail(tok.pos, L"condition nested too deeply");
            if (!Next() || !OrExpr(out))
                return false;
            if (tok.kind != Token::Kind::RParen)
                return Fail(tok.pos, L"expected ')'" + Found());
            // Only open levels count, so conditions side by side don't add up. Failures skip this,
            // which does no harm because the first error ends the parse and Parse starts with a
            // new Impl.
            --depth;
            return Next();
        }
        return Comparison(out);
    }

    // NOT binds tighter than AND: NOT a = 1 AND b = 2 means (NOT a = 1) AND b = 2. Repeated NOTs
    // recurse, and so count towards the depth.
    bool NotExpr(std::unique_ptr<Node>& out)
    {
        if (IsWord(L"NOT"))
        {
            if (++depth > kMaxDepth)
                return Fail(tok.pos, L"condition nested too deeply");
            if (!Next())
                return false;
            auto n = std::make_unique<Node>();
            n->kind = Node::Kind::Not;
            if (!NotExpr(n->a))
                return false;
            --depth;
            out = std::move(n);
            return true;
        }
        return Primary(out);
    }

    bool AndExpr(std::unique_ptr<Node>& out)
    {
        if (!NotExpr(out))
            return false;
        while (IsWord(L"AND"))
        {
            if (!Next())
                return false;
            auto n = std::make_unique<Node>();
            n->kind = Node::Kind::And;
            // What was parsed so far becomes the left child, so x AND y AND z is built as (x AND
            // y) AND z.
            n->a = std::move(out);
            if (!NotExpr(n->b))
                return false;
            out = std::move(n);
        }
        return true;
    }

    // The loosest operator and the entry point for a whole condition, also inside parentheses: x
    // OR y AND z is x OR (y AND z).
    bool OrExpr(std::unique_ptr<Node>& out)
    {
        if (!AndExpr(out))
            return false;
        while (IsWord(L"OR"))
        {
            if (!Next())
                return false;
            auto n = std::make_unique<Node>();
            n->kind = Node::Kind::Or;
            n->a = std::move(out);
            if (!AndExpr(n->b))
                return false;
            out = std::move(n);
        }
        return true;
    }

    // The conjunction's comparisons, or tooComplex. Iterative over the
    // left-leaning AND chain, so deep conjunctions cost no stack.
    void CollectConjuncts()
    {
        std::vector<const Node*> stack{where.get()};
        std::vector<const Node*> compares;
        while (!stack.empty())
        {
            const Node* n = stack.back();
            stack.pop_back();
            if (n->kind == Node::Kind::And)
            {
                // The right child goes on first so that the left one is popped first, which keeps
                // the restrictions in query order.
                stack.push_back(n->b.get());
                stack.push_back(n->a.get());
            }
            else if (n->kind == Node::Kind::Compare)
                compares.push_back(n);
            else
            {
                tooComplex = true;
                return;
            }
        }
        // NOT LIKE may have set this during parsing. Restrictions are built only after the whole
        // tree has passed, so the list is complete or empty.
        if (tooComplex)
            return;
        for (const Node* n : compares)
        {
            auto r = std::make_unique<__structWomWqlOpVal>();
            r->m_attribute = n->prop.c_str();
            r->m_operator = n->opText.c_str();
            r->m_value = n->lit.ValueText().c_str();
            restrictions.push_back(std::move(r));
        }
    }

    // Parses SELECT, the property list or *, FROM, a class name and an optional WHERE. The first
    // Next loads the lookahead that all later steps rely on.
    bool Run()
    {
        if (!Next())
            return false;
        if (IsWord(L"ASSOCIATORS") || IsWord(L"REFERENCES"))
        {
            Fail(tok.pos, L"only data queries (SELECT) are supported");
            // Must come after Fail, which sets the general invalid query code.
            hr = WBEM_E_INVALID_QUERY_TYPE;
            return false;
        }
        if (!IsWord(L"SELECT"))
            return Fail(tok.pos, L"expected SELECT" + Found());
        if (!Next())
            return false;
        if (tok.kind == Token::Kind::Star)
        {
            all = true;
            if (!Next())
                return false;
        }
        else
        {
            for (;;)
            {
                if (!IsPropertyToken())
                    return Fail(tok.pos, L"expected a property name or '*'" + Found());
                selected.push_back(tok.text);
                if (!Next())
                    return false;
                if (tok.kind != Token::Kind::Comma)
                    break;
                if (!Next())
                    return false;
            }
        }
        if (!IsWord(L"FROM"))
            return Fail(tok.pos, L"expected FROM" + Found());
        if (!Next())
            return false;
        if (!IsPropertyToken())
            return Fail(tok.pos, L"expected a class name" + Found());
        className = tok.text;
        if (!Next())
            return false;
        if (IsWord(L"WHERE"))
        {
            if (!Next() || !OrExpr(where))
                return false;
        }
        // Without this check, leftovers such as a second class name or an extra ')' would be
        // silently ignored.
        if (tok.kind != Token::Kind::End)
            return Fail(tok.pos, L"unexpected text" + Found());
        if (where)
            CollectConjuncts();
        return true;
    }

    // ------------------------------------------------------------------
    Tri Evaluate(const Node* n, const CWomInstanceData* d) const
    {
        switch (n->kind)
        {
        case Node::Kind::And:
        {
            Tri a = Evaluate(n->a.get(), d);
            // False decides an AND whatever the other side is, even Unknown, so the right side is
            // skipped. An Unknown left side can't decide it, since the right may still be False.
            if (a == Tri::False)
                return Tri::False;
            Tri b = Evaluate(n->b.get(), d);
            if (b == Tri::False)
                return Tri::False;
            return a == Tri::True && b == Tri::True ? Tri::True : Tri::Unknown;
        }
        case Node::Kind::Or:
        {
            Tri a = Evaluate(n->a.get(), d);
            // The mirror case: True decides an OR, so Unknown OR True is True, while Unknown OR
            // False stays Unknown.
            if (a == Tri::True)
                return Tri::True;
            Tri b = Evaluate(n->b.get(), d);
            if (b == Tri::True)
                return Tri::True;
            return a == Tri::False && b == Tri::False ? Tri::False : Tri::Unknown;
        }
        case Node::Kind::Not:
            return ::Not(Evaluate(n->a.get(), d));
        case Node::Kind::Compare:
            return Compare(*n, d);
        }
        return Tri::Unknown;
    }

    // Tests one comparison against an instance. The order of the checks matters: NULL tests come
    // first, then NULL values and arrays give Unknown, and only then is the value read by its
    // kind.
    static Tri Compare(const Node& n, const CWomInstanceData* d)
    {
        // System properties.
        if (n.prop.size() > 2 && n.prop[0] == L'_' && n.prop[1] == L'_')
        {
            std::wstring value;
            if (VynNameIEquals(n.prop, L"__CLASS"))
            {
                if (n.op == Op::Isa)
                    return d->cls->DerivesFrom(n.lit.text) ? Tri::True : Tri::False;
                value = d->cls->GetName();
            }
            else if (VynNameIEquals(n.prop, L"__RELPATH"))
            {
                CWomClassObject o(nullptr);
                o.Attach(const_cast<CWomInstanceData*>(d));
                value = VynGetRelPath(o);
            }
            else
                return Tri::Unknown;
            // Only text comparisons apply to system properties, so __CLASS IS NULL gives Unknown.
            return CompareText(n, value, false);
        }
        const CVynWmiPropertyDef* def = d->cls->FindProperty(n.prop);
        // A name the class doesn't have gives Unknown rather than an error, so neither the
        // comparison nor its NOT matches.
        if (def == nullptr)
            return Tri::Unknown;
        const CVynWmiValue& v = d->values[def->index];
        if (n.op == Op::IsNull)
            return v.IsNull() ? Tri::True : Tri::False;
        if (n.op == Op::IsNotNull)
            return v.IsNull() ? Tri::False : Tri::True;
        // = NULL and <> NULL act as IS NULL and IS NOT NULL. For a NULL value with <>, true ==
        // false gives False.
        if (n.lit.kind == Literal::Kind::Null && (n.op == Op::Eq || n.op == Op::Ne))
            return (v.IsNull() == (n.op == Op::Eq)) ? Tri::True : Tri::False;
        if (v.IsNull() || n.lit.kind == Literal::Kind::Null)
            return Tri::Unknown;
        if (def->isArray)
            return Tri::Unknown;
        using K = CVynWmiValue::Kind;
        // Handled before the switch because a reference holds its path as a string and would
        // otherwise be compared as text.
        if (n.op == Op::Isa)
        {
            if (v.GetKind() == K::Object)
            {
                const CWomInstanceData* e = VynAsInstanceData(v.AsObject());
                return e && e->cls->DerivesFrom(n.lit.text) ? Tri::True : Tri::False;
            }
            if (def->type == VynCimType::Reference)
            {
                CVynWmiAutoParsedObjectPath p(v.AsString().c_str());
                if (!p.IsValid())
                    return Tri::False;
                // The path's class is looked up so that base classes count too. If the schema
                // doesn't have it, only an equal name matches.
                const CVynWmiClassDef* c = d->schema->FindClass(p.GetClassName());
                if (c != nullptr)
                    return c->DerivesFrom(n.lit.text) ? Tri::True : Tri::False;
                return VynNameIEquals(p.GetClassName(), n.lit.text) ? Tri::True : Tri::False;
            }
            return Tri::Unknown;
        }
        switch (v.GetKind())
        {
        case K::String:
            return CompareText(n, v.AsString(), def->type == VynCimType::Reference);
        case K::Int:
        case K::UInt:
        {
            bool neg = v.GetKind() == K::Int && v.AsInt() < 0;
            // Negating the lowest 64-bit integer directly would overflow. Adding 1 first gives
            // -9223372036854775807; negated and raised by 1 as unsigned, it is
            // 9223372036854775808.
            std::uint64_t mag = v.GetKind() == K::UInt ? v.AsUInt()
                                : neg                  ? static_cast<std::uint64_t>(-(v.AsInt() + 1)) + 1
                                                       : static_cast<std::uint64_t>(v.AsInt());
            bool lneg = n.lit.negative;
            std::uint64_t lmag = n.lit.magnitude;
            // Quoted numbers work too, so Size = '42' compares as a number. Text that isn't
            // decimal, such as '4x' or '0x10', gives Unknown.
            if (n.lit.kind == Literal::Kind::String)
            {
                if (!TextToInt(n.lit.text, lneg, lmag))
                    return Tri::Unknown;
            }
            else if (n.lit.kind != Literal::Kind::Int)
                return Tri::Unknown;
            if (n.op == Op::Like || n.op == Op::NotLike)
                return Tri::Unknown;
            return FromCmp(n.op, CompareInt(neg, mag, lneg, lmag));
        }
        case K::Bool:
        {
            int lb;
            // A boolean compares with TRUE, FALSE, 0 or 1, and FALSE sorts before TRUE. Other
            // literals, including the string 'TRUE', give Unknown.
            if (n.lit.kind == Literal::Kind::Bool)
                lb = n.lit.boolean ? 1 : 0;
            else if (n.lit.kind == Literal::Kind::Int && !n.lit.negative && n.lit.magnitude <= 1)
                lb = static_cast<int>(n.lit.magnitude);
            else
                return Tri::Unknown;
            if (n.op == Op::Like || n.op == Op::NotLike)
                return Tri::Unknown;
            return FromCmp(n.op, (v.AsBool() ? 1 : 0) - lb);
        }
        case K::Real:
        {
            // Only integer literals are possible as numbers, since the lexer refuses a decimal
            // point. Large ones may be rounded by the conversion to double.
            if (n.lit.kind != Literal::Kind::Int || n.op == Op::Like || n.op == Op::NotLike)
                return Tri::Unknown;
            double l = static_cast<double>(n.lit.magnitude) * (n.lit.negative ? -1.0 : 1.0);
            double r = v.AsReal();
            return FromCmp(n.op, r < l ? -1 : r > l ? 1 : 0);
        }
        default:
            return Tri::Unknown;
        }
    }

    static Tri CompareText(const Node& n, const std::wstring& value, bool isReference)
    {
        if (n.op == Op::Like || n.op == Op::NotLike)
        {
            bool m = LikeMatch(n.like, value);
            // m is flipped for NOT LIKE: a pattern that doesn't match gives false != true, hence
            // True.
            return (m != (n.op == Op::NotLike)) ? Tri::True : Tri::False;
        }
        if (n.lit.kind != Literal::Kind::String)
            return Tri::Unknown;
        if (isReference && (n.op == Op::Eq || n.op == Op::Ne))
        {
            bool same = false;
            // Paths that differ only in case or key order count as equal. If either text can't be
            // parsed as a path, the plain comparison below decides.
            if (SamePath(value, n.lit.text, same))
                return (same == (n.op == Op::Eq)) ? Tri::True : Tri::False;
        }
        return FromCmp(n.op, Sign3(VynCompareNoCase(value, n.lit.text)));
    }
};

CWomWQLParser::CWomWQLParser() : m_impl(std::make_unique<Impl>())
{
    // An object without a query starts in the error state, so Matches returns false until Parse
    // succeeds.
    m_impl->error = 1;
    m_impl->hr = WBEM_E_INVALID_QUERY;
    m_impl->errorText = L"no query";
}

CWomWQLParser::CWomWQLParser(const wchar_t* query) : m_impl(std::make_unique<Impl>())
{
    Parse(query);
}

CWomWQLParser::~CWomWQLParser() = default;

HRESULT CWomWQLParser::Parse(const wchar_t* query)
{
    // A new Impl drops all results and lexer state of the previous query, so pointers and
    // references obtained from the getters are no longer valid after this.
    m_impl = std::make_unique<Impl>();
    if (query == nullptr)
    {
        m_impl->Fail(0, L"no query");
        return m_impl->hr;
    }
    m_impl->query = query;
    if (!m_impl->Run())
    {
        // A half-built tree must not be reported by HasCondition. Names read before the error
        // stay, so callers should check the error before using them.
        m_impl->where.reset();
        m_impl->restrictions.clear();
        return m_impl->hr;
    }
    return S_OK;
}

bool CWomWQLParser::IsTooComplex() const
{
    // Also false after an error, so it tells something about the condition only when GetError
    // returns 0.
    return m_impl->error == 0 && m_impl->tooComplex;
}
int CWomWQLParser::GetError() const
{
    return m_impl->error;
}
const wchar_t* CWomWQLParser::GetErrorText() const
{
    return m_impl->errorText.c_str();
}
size_t CWomWQLParser::GetErrorPosition() const
{
    return m_impl->errorPos;
}
const wchar_t* CWomWQLParser::GetClassName() const
{
    return m_impl->className.c_str();
}
bool CWomWQLParser::SelectsAllProperties() const
{
    return m_impl->all;
}
const std::vector<std::wstring>& CWomWQLParser::GetSelectedProperties() const
{
    return m_impl->selected;
}
const std::vector<std::wstring>& CWomWQLParser::GetConditionProperties() const
{
    return m_impl->conditionProps;
}
bool CWomWQLParser::HasCondition() const
{
    return m_impl->where != nullptr;
}

// Null can mean no such comparison, a failed parse or a condition that is too complex. With
// several comparisons on one property, only the first is returned: Size > 1 AND Size < 9 gives
// Size > 1, so the result narrows a search but doesn't replace Matches.
__structWomWqlOpVal* CWomWQLParser::GetAttributeRestriction(const wchar_t* attribute)
{
    if (attribute == nullptr || m_impl->error != 0 || m_impl->tooComplex)
        return nullptr;
    for (auto& r : m_impl->restrictions)
        if (VynNameIEquals(r->m_attribute.m_str ? r->m_attribute.m_str : L"", attribute))
            return r.get();
    return nullptr;
}

// Tests the condition only; the class named after FROM isn't compared with the instance's class
// here.
bool CWomWQLParser::Matches(const CWomClassObject& instance) const
{
    if (m_impl->error != 0)
        return false;
    const CWomInstanceData* d = instance.Data();
    if (d == nullptr)
        return false;
    if (!m_impl->where)
        return true;
    // Unknown counts as no match. With Size NULL, neither Size = 5 nor NOT Size = 5 selects the
    // instance.
    return m_impl->Evaluate(m_impl->where.get(), d) == Tri::True;
}
