/*
 * Turns class objects into list, MOF, JSON or table text in one output buffer. MakeWriter picks
 * the writer; the caller passes it objects through Write and ends with Finish, which closes or
 * prints what is still pending and flushes. The list, MOF and JSON writers append an object at
 * once, from layouts that hold the text of a class at one depth that does not depend on values, so
 * that only the values are formatted per object. The table writer instead holds a section's first
 * rows until it can fit the columns to them. All four formats choose the properties to show by the
 * same rule.
 */
#include "VynCliFormat.h"

#include <nlohmann/json.hpp>
#include <platform/vyntext.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vyncli
{
namespace
{

// How a property's values print; an embedded property whose values are not
// objects (a string with EmbeddedInstance) prints as text.
enum class Kind
{
    Boolean,
    Number,
    String,
    Reference,
    Object,
};

// Goes by the definition alone, without looking at a value. Types that have no case of their own,
// integers and reals alike, count as Number. KindOf corrects the Object answer when the value
// turns out to hold something else.
Kind DeclaredKind(const CVynWmiPropertyDef& def)
{
    switch (def.type)
    {
    case VynCimType::Boolean:
        return Kind::Boolean;
    case VynCimType::Char16:
    case VynCimType::String:
    case VynCimType::DateTime:
        return def.IsEmbedded() ? Kind::Object : Kind::String;
    case VynCimType::Reference:
        return Kind::Reference;
    case VynCimType::Object:
        return Kind::Object;
    default:
        return Kind::Number;
    }
}

// A value's elements: an array's, or the scalar alone.
template <class F> void ForEachElement(const CVynWmiValue& v, F&& f)
{
    // A scalar is passed once with index 0, and so is a null, which means that f has to cope with
    // a null value unless the caller has ruled it out.
    if (v.GetKind() == CVynWmiValue::Kind::Array)
    {
        const auto& items = v.AsArray();
        for (std::size_t i = 0; i < items.size(); ++i)
            f(items[i], i);
    }
    else
    {
        f(v, std::size_t{0});
    }
}

// Starts from the declared kind and, for an embedded property, checks the elements. One element
// that is not an object, a null included, turns the whole array into String, so a caller that gets
// Object for a value that is not null may convert each element to an object. A null value or an
// empty array keeps the kind Object.
Kind KindOf(const CVynWmiPropertyDef& def, const CVynWmiValue& v)
{
    Kind k = DeclaredKind(def);
    if (k != Kind::Object || v.IsNull())
        return k;
    ForEachElement(v,
                   [&](const CVynWmiValue& e, std::size_t)
                   {
                       if (e.GetKind() != CVynWmiValue::Kind::Object)
                           k = Kind::String;
                   });
    return k;
}

bool Quoted(Kind k)
{
    return k == Kind::String || k == Kind::Reference;
}

// One object's properties in class order, with their values.
struct Props
{
    // Both are plain pointers that own nothing. cls may be null, in which case ClassName is empty
    // and Each calls nothing, so values is not read.
    const CVynWmiClassDef* cls;
    const CVynWmiValue* values;
    explicit Props(const CWomClassObject& o) : cls(VynGetClassDef(o)), values(VynGetValueArray(o)) {}
    std::wstring_view ClassName() const
    {
        return cls ? std::wstring_view(cls->GetName()) : std::wstring_view();
    }
    template <class F> void Each(F&& f) const
    {
        if (cls == nullptr)
            return;
        // Values are matched to definitions by position: the value array runs parallel to
        // GetProperties. Other functions here index the same array with def.index.
        const auto& defs = cls->GetProperties();
        for (std::size_t i = 0; i < defs.size(); ++i)
            f(defs[i], values[i]);
    }
};

bool Shown(const CVynWmiPropertyDef& def, const FormatOptions& options)
{
    // The order of the tests is the rule: a key is shown whatever the options say, then keysOnly
    // hides the rest even if select names them, and an empty select means no restriction. With
    // select holding Caption, a class with the key Name shows both Name and Caption.
    if (def.isKey)
        return true;
    if (options.keysOnly)
        return false;
    if (options.select.empty())
        return true;
    return std::any_of(options.select.begin(), options.select.end(),
                       [&](const std::wstring& s) { return VynNameIEquals(s, def.name); });
}

// A boolean or an integer as every format writes it; false for other kinds.
[[gnu::always_inline]] inline bool AppendBoolOrInteger(TextOut& out, const CVynWmiValue& v)
{
    // On false nothing has been written, so callers try this first and then go on to their own
    // switch. The words are lower case; MOF values and path keys need TRUE and FALSE and write
    // them on their own.
    switch (v.GetKind())
    {
    case CVynWmiValue::Kind::Bool:
        out += v.AsBool() ? "true" : "false";
        return true;
    case CVynWmiValue::Kind::Int:
        AppendDecimal(out, v.AsInt());
        return true;
    case CVynWmiValue::Kind::UInt:
        AppendDecimal(out, v.AsUInt());
        return true;
    default:
        return false;
    }
}

void AppendReal(TextOut& out, double v)
{
    // With 17 significant digits a double reads back as the same value, at the price of output
    // such as 0.10000000000000001 for 0.1. The longest result is 24 characters, so 64 also leaves
    // space for the terminator that snprintf adds. The returned length leaves that terminator out,
    // so it is not committed.
    char* q = out.Room(64);
    out.Commit(q + std::snprintf(q, 64, "%.17g", v));
}

// ---------------------------------------------------------------------------
// Paths, written as they are shown without building them first.

// What a class's paths are made of, escaped for one output once.
struct PathLayout
{
    struct Key
    {
        std::size_t index;
        Piece head; // Class.Key= or ,Key=
    };
    const CVynWmiClassDef* cls = nullptr;
    // Selects the escaping of names and key values. It is true when the path will stand inside a
    // JSON string, whose quotes the caller writes.
    bool json = false;
    std::vector<Key> keys;      // in the path's (alphabetical) order
    std::vector<Key> shortKeys; // Class.Name= (or DeviceID), in class order

    PathLayout(const CVynWmiClassDef* c, bool j) : cls(c), json(j)
    {
        if (cls == nullptr)
            return;
        // Stays empty of keys for a null class, which makes Has() answer false before it touches
        // any value.
        const auto& defs = cls->GetProperties();
        const std::string name = Escaped(cls->GetName());
        // The first head carries the class name and the later ones a comma, so writing the heads
        // and values in turn gives the path. A class C with the keys A and B gets the heads "C.A="
        // and ",B=". keys.empty() is read before the new entry goes in.
        for (std::size_t k : cls->GetKeysSorted())
            keys.push_back(
                {k, Piece((keys.empty() ? name + "." : std::string(",")) + Escaped(defs[k].name) + "=")});
        // Each of these heads is a complete start of a path, class name included, because Write
        // uses at most one of them and then stops.
        for (const CVynWmiPropertyDef& def : defs)
            if (def.isKey && (VynNameIEquals(def.name, L"Name") || VynNameIEquals(def.name, L"DeviceID")))
                shortKeys.push_back({def.index, Piece(name + "." + Escaped(def.name) + "=")});
    }

    std::string Escaped(std::wstring_view text) const
    {
        std::string s;
        {
            // The inner scope ends the TextOut before s is returned, so the string is not handed
            // on while a writer is still at work on it. The other helpers that build a string
            // through a TextOut do the same.
            TextOut out(s);
            if (json)
                AppendJsonEscaped(out, text);
            else
                AppendUtf8(out, text);
        }
        return s;
    }

    // The object has a path: a value for every key, each a text, an integer
    // or a boolean.
    bool Has(const CWomClassObject& object) const
    {
        // The test for no keys comes first and also covers a null class. Past it, one key that is
        // null, a real, an array or an object is enough to leave the object without a path.
        if (keys.empty() || object.IsClass())
            return false;
        const CVynWmiValue* values = VynGetValueArray(object);
        for (const Key& k : keys)
            switch (values[k.index].GetKind())
            {
            case CVynWmiValue::Kind::String:
            case CVynWmiValue::Kind::Bool:
            case CVynWmiValue::Kind::Int:
            case CVynWmiValue::Kind::UInt:
                break;
            default:
                return false;
            }
        return true;
    }

    // The path of an object that Has() one; with shortKey, Class.Name="..."
    // when such a key holds a text.
    void Write(TextOut& out, const CWomClassObject& object, bool shortKey) const
    {
        const CVynWmiValue* values = VynGetValueArray(object);
        // The first entry that holds a text wins and is written alone, even if the class has
        // further keys. If none holds a text, the full path follows as if shortKey were false.
        if (shortKey)
            for (const Key& k : shortKeys)
                if (values[k.index].GetKind() == CVynWmiValue::Kind::String)
                {
                    WriteKey(out, k, values[k.index]);
                    return;
                }
        for (const Key& k : keys)
            WriteKey(out, k, values[k.index]);
    }

    // A key's head and value, in room made once for both.
    void WriteKey(TextOut& out, const Key& k, const CVynWmiValue& v) const
    {
        const bool text = v.GetKind() == CVynWmiValue::Kind::String;
        // One request covers the head and the longest form of the value. For a value that is not a
        // text, kDecimalRoom has to hold the five bytes of FALSE as well as any integer.
        char* q = out.Room(k.head.Room() + (text ? EscapedRoom(v.AsString().size()) : kDecimalRoom));
        q = k.head.Put(q);
        switch (v.GetKind())
        {
        case CVynWmiValue::Kind::String:
            q = PutPathValue(q, v.AsString(), json);
            break;
        case CVynWmiValue::Kind::Bool:
            // Five bytes are copied in both cases: for TRUE the fifth is the literal's terminator.
            // The pointer then moves by 4 or 5, so the terminator is not part of the output.
            std::memcpy(q, v.AsBool() ? "TRUE" : "FALSE", 5);
            q += v.AsBool() ? 4 : 5;
            break;
        case CVynWmiValue::Kind::Int:
            q = PutDecimal(q, v.AsInt());
            break;
        // Only an unsigned integer gets here, since Has() has turned away objects whose keys are
        // of other kinds.
        default:
            q = PutDecimal(q, v.AsUInt());
        }
        out.Commit(q);
    }
};

// What a writer works out once for each class, depth, and whether the
// writer's options apply (its own objects) or not (embedded ones, shown whole).
// Class definitions live as long as their schema, which outlives the
// objects of a writer's request, so a definition's address names it.
template <class Layout> class Layouts
{
public:
    explicit Layouts(const FormatOptions& options) : m_options(options) {}
    const Layout& Of(const CVynWmiClassDef* cls, int depth, bool top)
    {
        // Consecutive objects are often of one class, so the last answer is tried before the
        // search. All three parts have to match, because indents depend on the depth and the shown
        // properties on top.
        if (m_last != nullptr && m_last->cls == cls && m_last->depth == depth && m_last->top == top)
            return *m_last;
        for (const auto& l : m_layouts)
            if (l->cls == cls && l->depth == depth && l->top == top)
                return *(m_last = l.get());
        // Layouts are held by pointer so that they stay in place when the vector grows. A caller
        // keeps its reference while it writes embedded objects, and those calls may add layouts
        // here.
        m_layouts.push_back(std::make_unique<Layout>(cls, depth, top, m_options));
        return *(m_last = m_layouts.back().get());
    }

private:
    // Refers to the options member of the writer that owns this cache. They must not change once
    // layouts exist, since a layout is not rebuilt.
    const FormatOptions& m_options;
    std::vector<std::unique_ptr<Layout>> m_layouts;
    const Layout* m_last = nullptr;
};

std::string Spaces(int depth, int width)
{
    return std::string(static_cast<std::size_t>(depth * width), ' ');
}

// ---------------------------------------------------------------------------
// JSON, laid out as a two-space indented dump.

std::string Indented(std::string_view before, int level, std::string_view after = {})
{
    // Indented(",\n", 2, "x") gives a comma, a line break, four spaces and x.
    std::string s(before);
    s.append(static_cast<std::size_t>(level) * 2, ' ');
    s += after;
    return s;
}

// s, then text as a JSON string.
std::string JsonQuoted(std::string s, std::wstring_view text)
{
    {
        TextOut out(s);
        AppendJsonString(out, text);
    }
    return s;
}

// The bytes of a class's objects at one depth that do not depend on the
// values: member heads (",\n", the indent, the quoted name, ": ") and
// brackets, for the properties shown.
struct JsonLayout
{
    struct Member
    {
        std::size_t index;
        bool isArray;
        // Starts with a comma, which is right even for the first property shown, because the
        // opening text has already written the __CLASS member.
        Piece head;
    };
    const CVynWmiClassDef* cls;
    int depth;
    bool top;
    PathLayout path;
    Piece open; // {, "__CLASS": "..."
    Piece pathHead;
    std::vector<Member> members;
    Piece close, firstItem, nextItem, endItems;

    // The opening brace has no indent, since the caller has already placed the cursor. At depth 1
    // the members are indented by four spaces, array items by six, the closing bracket by four and
    // the closing brace by two.
    JsonLayout(const CVynWmiClassDef* c, int l, bool t, const FormatOptions& options)
        : cls(c), depth(l), top(t), path(c, true),
          open(JsonQuoted(Indented("{\n", l + 1, "\"__CLASS\": "),
                          c != nullptr ? std::wstring_view(c->GetName()) : std::wstring_view())),
          pathHead(Indented(",\n", l + 1, "\"__PATH\": \"")), close(Indented("\n", l, "}")),
          firstItem(Indented("[\n", l + 2)), nextItem(Indented(",\n", l + 2)),
          endItems(Indented("\n", l + 1, "]"))
    {
        // With a null class the opening and closing text still stand, so the object is written
        // with an empty __CLASS and nothing else.
        if (cls == nullptr)
            return;
        // The options restrict only the writer's own objects; for embedded ones every property
        // becomes a member.
        for (const CVynWmiPropertyDef& def : cls->GetProperties())
            if (!top || Shown(def, options))
                members.push_back(
                    {def.index, def.isArray, Piece(JsonQuoted(Indented(",\n", depth + 1), def.name) + ": ")});
    }
};

// Declared early because objects and scalars call each other: a member may hold an object, which
// has members in turn.
void JsonObject(TextOut& out, Layouts<JsonLayout>& layouts, const CWomClassObject& object, int level,
                bool top, bool shortKeys);

// level is the depth that an embedded object gets; it does not matter for the other kinds. The
// value's head must already be written.
void JsonScalar(TextOut& out, Layouts<JsonLayout>& layouts, const CVynWmiValue& v, int level)
{
    if (AppendBoolOrInteger(out, v))
        return;
    switch (v.GetKind())
    {
    case CVynWmiValue::Kind::Real:
        // The library chooses the digits and keeps the text valid JSON: 1.0 stays "1.0", and a
        // value that is not finite becomes null, for which JSON has no number.
        out += nlohmann::json(v.AsReal()).dump();
        break;
    case CVynWmiValue::Kind::String:
        AppendJsonString(out, v.AsString());
        break;
    case CVynWmiValue::Kind::Object:
        JsonObject(out, layouts, VynObjectFromValue(v), level, false, false);
        break;
    // Null elements of an array end up here and print as an empty string, whereas a null member is
    // written as null by PutMember.
    default:
        out += "\"\"";
    }
}

inline bool PutMember(TextOut& out, const Piece& head, const CVynWmiValue& v);

void JsonArray(TextOut& out, Layouts<JsonLayout>& layouts, const JsonLayout& layout, const CVynWmiValue& v)
{
    // The opening bracket is part of the first item's head, so an array without elements has
    // written nothing by the end and prints as "[]". For a member at depth 0, the values 1 and 2
    // go on lines of their own with four spaces, and the closing bracket follows with two.
    bool any = false;
    ForEachElement(v,
                   [&](const CVynWmiValue& e, std::size_t i)
                   {
                       any = true;
                       const Piece& head = i ? layout.nextItem : layout.firstItem;
                       // Null is kept from PutMember, which would accept it and write null; the
                       // branch below gives the empty string instead. Reals and objects get there
                       // too, because PutMember refuses them.
                       if (e.GetKind() == CVynWmiValue::Kind::Null || !PutMember(out, head, e))
                       {
                           out += head.View();
                           JsonScalar(out, layouts, e, layout.depth + 2);
                       }
                   });
    out += any ? layout.endItems.View() : std::string_view("[]");
}

void Put(TextOut& out, const Piece& piece)
{
    // Room hands out space, Put fills it and returns the end, and Commit makes the text up to that
    // end count. Text that is not committed is not output.
    out.Commit(piece.Put(out.Room(piece.Room())));
}

// A member's head and a value that is null, a boolean, an integer or a
// text, in room made once for both; false (nothing written) for any other.
[[gnu::always_inline]] inline bool PutMember(TextOut& out, const Piece& head, const CVynWmiValue& v)
{
    const CVynWmiValue::Kind kind = v.GetKind();
    const bool text = kind == CVynWmiValue::Kind::String;
    // Sized for the head and the value together. kDecimalRoom stands for every kind but text, so
    // it has to hold "null" and "false" too.
    char* q = out.Room(head.Room() + (text ? EscapedRoom(v.AsString().size()) : kDecimalRoom));
    switch (kind)
    {
    case CVynWmiValue::Kind::Null:
        q = head.Put(q);
        std::memcpy(q, "null", 4);
        q += 4;
        break;
    case CVynWmiValue::Kind::Bool:
        q = head.Put(q);
        // Copies the terminator of "true" as the fifth byte and then steps over only four.
        std::memcpy(q, v.AsBool() ? "true" : "false", 5);
        q += v.AsBool() ? 4 : 5;
        break;
    case CVynWmiValue::Kind::Int:
        q = PutDecimal(head.Put(q), v.AsInt());
        break;
    case CVynWmiValue::Kind::UInt:
        q = PutDecimal(head.Put(q), v.AsUInt());
        break;
    case CVynWmiValue::Kind::String:
        q = PutJsonString(head.Put(q), v.AsString());
        break;
    default:
        // The room was asked for but neither filled nor committed, so the caller can write the
        // head itself and carry on.
        return false;
    }
    out.Commit(q);
    return true;
}

void JsonObject(TextOut& out, Layouts<JsonLayout>& layouts, const CWomClassObject& object, int level,
                bool top, bool shortKeys)
{
    // The reference stays valid through the nested calls below, even when they add layouts for
    // other classes or depths.
    const JsonLayout& layout = layouts.Of(VynGetClassDef(object), level, top);
    Put(out, layout.open);
    if (layout.path.Has(object))
    {
        Put(out, layout.pathHead);
        layout.path.Write(out, object, shortKeys);
        out += '"';
    }
    const CVynWmiValue* values = VynGetValueArray(object);
    for (const JsonLayout::Member& m : layout.members)
    {
        const CVynWmiValue& v = values[m.index];
        // An array that has a value skips PutMember and goes to JsonArray, but a null array is
        // taken by PutMember and prints as null. What PutMember refuses still needs its head,
        // which is why the branch writes the head first.
        if ((m.isArray && !v.IsNull()) || !PutMember(out, m.head, v))
        {
            out += m.head.View();
            if (m.isArray)
                JsonArray(out, layouts, layout, v);
            else
                JsonScalar(out, layouts, v, level + 1);
        }
    }
    Put(out, layout.close);
}

// ---------------------------------------------------------------------------
// Text that a person reads.

void InlineObject(TextOut& out, const CWomClassObject& object);

// A scalar as a person reads it; strings in MOF quotes when quote is set.
void ScalarText(TextOut& out, const CVynWmiValue& v, bool quote)
{
    // Handles booleans and integers for both settings of quote, so the switch below sees only
    // reals, texts, objects and what has no text.
    if (AppendBoolOrInteger(out, v))
        return;
    switch (v.GetKind())
    {
    case CVynWmiValue::Kind::Real:
        AppendReal(out, v.AsReal());
        break;
    case CVynWmiValue::Kind::String:
        if (quote)
            AppendMofQuoted(out, v.AsString());
        else
            AppendUtf8(out, v.AsString());
        break;
    case CVynWmiValue::Kind::Object:
        InlineObject(out, VynObjectFromValue(v));
        break;
    // A null element leaves no text in plain output, and a pair of quotes where quotes were asked
    // for, so that it still fills its place.
    default:
        if (quote)
            out += "\"\"";
    }
}

// A property's value on one line: scalars plain, arrays in braces.
void ValueText(TextOut& out, const CVynWmiPropertyDef& def, const CVynWmiValue& v, Kind k)
{
    if (v.IsNull())
    {
        out += "(null)";
        return;
    }
    // A scalar text is printed as it is, while texts in an array are quoted, so that a comma
    // inside an element cannot be taken for the separator: a, b as a scalar, {"a, b", "c"} as an
    // array.
    if (!def.isArray)
    {
        ScalarText(out, v, false);
        return;
    }
    out += '{';
    ForEachElement(v,
                   [&](const CVynWmiValue& e, std::size_t i)
                   {
                       if (i)
                           out += ", ";
                       ScalarText(out, e, Quoted(k));
                   });
    out += '}';
}

void InlineObject(TextOut& out, const CWomClassObject& object)
{
    // Lists all properties without regard to the format options, as in X{Id=5, Label="a"}. Objects
    // inside the object come back here through ValueText and ScalarText.
    const Props props(object);
    AppendUtf8(out, props.ClassName());
    out += '{';
    bool first = true;
    props.Each(
        [&](const CVynWmiPropertyDef& def, const CVynWmiValue& v)
        {
            if (!first)
                out += ", ";
            first = false;
            AppendUtf8(out, def.name);
            out += '=';
            const Kind k = KindOf(def, v);
            // A scalar text is quoted here, unlike in ValueText, because it stands in a list of
            // names and values separated by commas.
            if (!v.IsNull() && !def.isArray && Quoted(k))
                AppendMofQuoted(out, v.AsString());
            else
                ValueText(out, def, v, k);
        });
    out += '}';
}

// ---------------------------------------------------------------------------
// Property lists.

// A class's labels ("Name     :") as its lists show them, padded to the
// widest shown name, or to "__PATH" when the object has a path.
struct ListLayout
{
    struct Member
    {
        // Points into the class definition's property list, so a layout is usable only as long as
        // that definition lives.
        const CVynWmiPropertyDef* def;
        std::string label[2]; // without, with a path
    };
    const CVynWmiClassDef* cls;
    int depth;
    bool top;
    PathLayout path;
    std::string indent;
    std::string pathLabel;
    std::vector<Member> members;

    ListLayout(const CVynWmiClassDef* c, int d, bool t, const FormatOptions& options)
        : cls(c), depth(d), top(t), path(c, false), indent(Spaces(d, 6))
    {
        if (cls == nullptr)
            return;
        std::size_t width = 0;
        for (const CVynWmiPropertyDef& def : cls->GetProperties())
            if (!top || Shown(def, options))
            {
                width = std::max(width, def.name.size()); // one column per code point
                members.push_back({&def, {}});
            }
        // The second width makes room for the six characters of "__PATH". With Id and Name shown
        // the widths are 4 and 6, so "Id" is followed by two spaces before " :" in a list without
        // a path and by four in one with a path.
        const std::size_t widths[2] = {width, std::max<std::size_t>(width, 6)};
        for (Member& m : members)
            for (int p = 0; p < 2; ++p)
                m.label[p] = Label(m.def->name, widths[p]);
        pathLabel = Label(L"__PATH", widths[1]);
    }

    std::string Label(std::wstring_view name, std::size_t width) const
    {
        std::string s = indent;
        {
            TextOut out(s);
            AppendUtf8(out, name);
            // width must not be less than the name's length, or the unsigned subtraction would
            // wrap to a huge count. The constructor ensures this by taking the maximum over the
            // names it labels, and at least 6 for "__PATH".
            out.append(width - name.size(), ' ');
            out += " :";
        }
        return s;
    }
};

void ListObject(TextOut& out, Layouts<ListLayout>& layouts, const CWomClassObject& object, int depth,
                bool top, bool shortKeys)
{
    const ListLayout& layout = layouts.Of(VynGetClassDef(object), depth, top);
    const bool withPath = layout.path.Has(object);
    if (withPath)
    {
        out += layout.pathLabel;
        out += ' ';
        layout.path.Write(out, object, shortKeys);
        out += '\n';
    }
    const CVynWmiValue* values = VynGetValueArray(object);
    for (const ListLayout::Member& m : layout.members)
    {
        const CVynWmiPropertyDef& def = *m.def;
        const CVynWmiValue& v = values[def.index];
        // The flag serves as the index: 0 takes the labels of an object without a path, 1 those
        // padded to line up with "__PATH".
        out += m.label[withPath];
        const Kind k = KindOf(def, v);
        // A null embedded value does not count as a block; it goes on to ValueText and prints as
        // "(null)" on the label's line.
        if (k == Kind::Object && !v.IsNull())
        {
            // Embedded instances as nested blocks, one per element.
            if (def.isArray && v.AsArray().empty())
                out += " {}";
            out += '\n';
            ForEachElement(v,
                           [&](const CVynWmiValue& e, std::size_t i)
                           {
                               // Kept in a named variable so that the object lives through both
                               // the class name and the nested list, which read it through
                               // pointers.
                               const CWomClassObject embedded = VynObjectFromValue(e);
                               out += layout.indent;
                               out += "  [";
                               AppendDecimal(out, static_cast<std::uint64_t>(i));
                               out += "] ";
                               AppendUtf8(out, Props(embedded).ClassName());
                               out += '\n';
                               // One level deeper means six more spaces. The two false arguments
                               // show the embedded object whole and with its full path.
                               ListObject(out, layouts, embedded, depth + 1, false, false);
                           });
            continue;
        }
        const std::size_t space = out.size();
        out += ' ';
        ValueText(out, def, v, k);
        if (out.size() == space + 1)
            out.resize(space); // nothing to show: no space either
        out += '\n';
    }
}

// ---------------------------------------------------------------------------
// MOF instance text, four spaces a level.

struct MofLayout
{
    struct Member
    {
        const CVynWmiPropertyDef* def;
        std::string head; // the indent, the name, " = "
    };
    const CVynWmiClassDef* cls;
    int depth;
    bool top;
    // Has no indent before "instance", since the object follows either the start of a line or a
    // member's " = ". The brace on the next line gets the indent of depth.
    std::string open; // instance of X, {
    std::vector<Member> members;
    std::string close;

    // A top object ends as a statement with "};" and a line break. An embedded one ends with the
    // bare brace, because the line of the member that holds it adds the semicolon.
    MofLayout(const CVynWmiClassDef* c, int d, bool t, const FormatOptions& options)
        : cls(c), depth(d), top(t), close(Spaces(d, 4) + (t ? "};\n" : "}"))
    {
        {
            TextOut out(open);
            out += "instance of ";
            AppendUtf8(out, cls != nullptr ? std::wstring_view(cls->GetName()) : std::wstring_view());
            out += '\n';
            out += Spaces(depth, 4);
            out += "{\n";
        }
        if (cls == nullptr)
            return;
        for (const CVynWmiPropertyDef& def : cls->GetProperties())
            if (!top || Shown(def, options))
            {
                std::string head = Spaces(depth + 1, 4);
                {
                    TextOut out(head);
                    AppendUtf8(out, def.name);
                    out += " = ";
                }
                members.push_back({&def, std::move(head)});
            }
    }
};

void MofObject(TextOut& out, Layouts<MofLayout>& layouts, const CWomClassObject& object, int depth, bool top);

// A value's element at the depth of its property's line.
void MofScalar(TextOut& out, Layouts<MofLayout>& layouts, Kind k, const CVynWmiValue& v, int depth)
{
    // k comes from KindOf, so Object means that every element was found to be an object and the
    // conversion has one to work on. Null elements cannot get this far, as they make the kind
    // String.
    if (k == Kind::Object)
        MofObject(out, layouts, VynObjectFromValue(v), depth, false);
    else if (k == Kind::Boolean && v.GetKind() == CVynWmiValue::Kind::Bool)
        out += v.AsBool() ? "TRUE" : "FALSE";
    else
        ScalarText(out, v, true);
}

void MofValue(TextOut& out, Layouts<MofLayout>& layouts, const CVynWmiPropertyDef& def, const CVynWmiValue& v,
              int depth)
{
    if (v.IsNull())
    {
        out += "NULL";
        return;
    }
    const Kind k = KindOf(def, v);
    // An embedded object that is a scalar starts on the property's own line, so it takes that
    // line's depth for its braces.
    if (!def.isArray)
    {
        MofScalar(out, layouts, k, v, depth);
        return;
    }
    bool any = false;
    out += '{';
    if (k == Kind::Object)
    {
        ForEachElement(v,
                       [&](const CVynWmiValue& e, std::size_t i)
                       {
                           any = true;
                           out += i ? ",\n" : "\n";
                           // Objects in an array go on lines of their own, one level below the
                           // property. For a property of a top object, at depth 1, that is eight
                           // spaces for each instance and four for the closing brace.
                           out.append(static_cast<std::size_t>(depth + 1) * 4, ' ');
                           MofScalar(out, layouts, k, e, depth + 1);
                       });
        // Without elements no line was begun, so the value stays on one line as "{}".
        if (any)
        {
            out += '\n';
            out.append(static_cast<std::size_t>(depth) * 4, ' ');
        }
        out += '}';
        return;
    }
    ForEachElement(v,
                   [&](const CVynWmiValue& e, std::size_t i)
                   {
                       if (i)
                           out += ", ";
                       MofScalar(out, layouts, k, e, depth);
                   });
    out += '}';
}

void MofObject(TextOut& out, Layouts<MofLayout>& layouts, const CWomClassObject& object, int depth, bool top)
{
    const MofLayout& layout = layouts.Of(VynGetClassDef(object), depth, top);
    out += layout.open;
    const CVynWmiValue* values = VynGetValueArray(object);
    for (const MofLayout::Member& m : layout.members)
    {
        out += m.head;
        // The members of this object stand one level deeper than its braces, and that is the depth
        // MofValue expects.
        MofValue(out, layouts, *m.def, values[m.def->index], depth + 1);
        out += ";\n";
    }
    out += layout.close;
}

// ---------------------------------------------------------------------------
// The writers.

// Writers that put each object straight into the buffer, with room for as
// much as the largest object so far took and the margin that the writers ask
// for beyond what they write (a fixed text's slack, a text's worst case), so
// that an object like the last needs no second step.
class StreamingWriter : public ObjectWriter
{
public:
    static constexpr std::size_t kRoomMargin = 512;
    StreamingWriter(OutBuffer& out, FormatOptions options) : m_out(out), m_options(std::move(options)) {}
    void Write(const CWomClassObject& object) final
    {
        {
            // The scope ends the TextOut before MaybeFlush runs, so a flush meets the finished
            // text of a whole object.
            TextOut out(m_out.Text(), m_room);
            WriteObject(out, object);
            // Only grows. After an object of 900 characters the next gets room for 1412, and a
            // later one of 300 leaves it at that.
            m_room = std::max(m_room, out.Written() + kRoomMargin);
        }
        // Raised after the object is written, so WriteObject sees the number of objects before
        // this one and can tell the first by 0.
        ++m_count;
        m_out.MaybeFlush();
    }

protected:
    // Appends one object to out, with whatever separates it from the one before. Flushing is left
    // to Write.
    virtual void WriteObject(TextOut& out, const CWomClassObject& object) = 0;

    // Held by reference, so the buffer has to outlive the writer.
    OutBuffer& m_out;
    FormatOptions m_options;
    std::size_t m_count = 0;

private:
    std::size_t m_room = 0;
};

class ListWriter final : public StreamingWriter
{
public:
    ListWriter(OutBuffer& out, FormatOptions options)
        : StreamingWriter(out, std::move(options)), m_layouts(m_options)
    {
    }
    void Finish() override { m_out.Flush(); }

private:
    void WriteObject(TextOut& out, const CWomClassObject& object) override
    {
        // The blank line goes in front of every object but the first, so the output does not end
        // with one.
        if (m_count)
            out += '\n';
        ListObject(out, m_layouts, object, 0, true, m_options.shortKeys);
    }
    Layouts<ListLayout> m_layouts;
};

class MofWriter final : public StreamingWriter
{
public:
    MofWriter(OutBuffer& out, FormatOptions options)
        : StreamingWriter(out, std::move(options)), m_layouts(m_options)
    {
    }
    void Finish() override { m_out.Flush(); }

private:
    void WriteObject(TextOut& out, const CWomClassObject& object) override
    {
        if (m_count)
            out += '\n';
        MofObject(out, m_layouts, object, 0, true);
    }
    Layouts<MofLayout> m_layouts;
};

class JsonWriter final : public StreamingWriter
{
public:
    // bare leaves out the enclosing array and writes at depth 0. No separator is written in that
    // mode, so the output is one JSON document only if at most one object is written.
    JsonWriter(OutBuffer& out, FormatOptions options, bool bare)
        : StreamingWriter(out, std::move(options)), m_bare(bare), m_layouts(m_options)
    {
    }
    // Must be called once, after the last object: it supplies the closing bracket. If no object
    // came, both modes print "[]", since no opening bracket was written.
    void Finish() override
    {
        if (m_bare)
            m_out.Text() += m_count ? "\n" : "[]\n";
        else
            m_out.Text() += m_count ? "\n]\n" : "[]\n";
        m_out.Flush();
    }

private:
    void WriteObject(TextOut& out, const CWomClassObject& object) override
    {
        // The opening bracket comes with the first object and a comma with each later one. The two
        // spaces are the indent of depth 1, which an object's own opening text leaves to its
        // caller.
        if (!m_bare)
            out += m_count ? ",\n  " : "[\n  ";
        JsonObject(out, m_layouts, object, m_bare ? 0 : 1, true, m_options.shortKeys);
    }
    bool m_bare;
    Layouts<JsonLayout> m_layouts;
};

// Columns are the shown properties of a section's rows, in the order met;
// their widths fit the section's first kTableAlignRows rows.
class TableWriter final : public ObjectWriter
{
public:
    TableWriter(OutBuffer& out, FormatOptions options) : m_out(out), m_options(std::move(options)) {}

    void Write(const CWomClassObject& object) override
    {
        // After alignment the columns are fixed. A row whose class adds no column is printed
        // directly; cells that its class lacks stay blank.
        if (m_aligned && !ColumnsOf(VynGetClassDef(object)).adds)
        {
            WriteRow(object);
            m_out.MaybeFlush();
            return;
        }
        if (m_aligned)
        {
            // A row the section has no column for: a new section.
            m_columns.clear();
            // The held rows were emptied by Align, so the new section counts its rows from zero
            // and gets widths and a header of its own.
            m_names.clear();
            m_classes.clear();
            m_aligned = false;
            m_out.Text() += '\n';
        }
        // Columns have to be added before the cells are made, since Cells sizes the row by the
        // columns known at that point.
        AddColumns(object);
        m_held.push_back(Cells(object));
        if (m_held.size() == kTableAlignRows)
            Align();
    }

    void Finish() override
    {
        // Prints a section that ended before it had enough rows to be aligned. Without any rows
        // there is no header either.
        if (!m_aligned && !m_held.empty())
            Align();
        m_out.Flush();
    }

private:
    // Where a class's properties go among the columns, worked out once per
    // class and set of columns.
    struct ClassColumns
    {
        const CVynWmiClassDef* cls;
        std::vector<int> index; // each column's property (-1: none)
        bool adds;              // a shown property has no column
    };

    // Looks up or works out the mapping for one class. The reference points into m_classes, so it
    // holds only until the next entry is added or the cache is cleared.
    const ClassColumns& ColumnsOf(const CVynWmiClassDef* cls)
    {
        for (const ClassColumns& c : m_classes)
            if (c.cls == cls)
                return c;
        ClassColumns c{cls, std::vector<int>(m_names.size(), -1), false};
        if (cls != nullptr)
            for (const CVynWmiPropertyDef& def : cls->GetProperties())
            {
                const auto at = std::find(m_names.begin(), m_names.end(), def.name);
                // An existing column takes the value without a further test of the options; only a
                // property without a column is checked, because a hidden one is no reason for a
                // new section. Names are compared exactly here, whereas select ignores case.
                if (at != m_names.end())
                    c.index[static_cast<std::size_t>(at - m_names.begin())] = static_cast<int>(def.index);
                else if (Shown(def, m_options))
                    c.adds = true;
            }
        m_classes.push_back(std::move(c));
        return m_classes.back();
    }

    void AddColumns(const CWomClassObject& object)
    {
        Props(object).Each(
            [&](const CVynWmiPropertyDef& def, const CVynWmiValue&)
            {
                if (Shown(def, m_options) &&
                    std::find(m_names.begin(), m_names.end(), def.name) == m_names.end())
                {
                    // The two lists grow together, so that one column number fits both.
                    m_names.push_back(def.name);
                    m_columns.push_back(VynToUtf8(def.name));
                    m_classes.clear(); // laid out for fewer columns
                }
            });
    }

    void Cell(TextOut& out, const CWomClassObject& object, const CVynWmiValue* values, int index)
    {
        if (index < 0)
            return;
        // Marks where this cell begins, so that only its own line breaks are escaped and the row
        // stays on one line.
        const std::size_t start = out.size();
        const CVynWmiPropertyDef& def =
            VynGetClassDef(object)->GetProperties()[static_cast<std::size_t>(index)];
        ValueText(out, def, values[index], KindOf(def, values[index]));
        EscapeLineBreaks(out, start);
    }

    std::vector<std::string> Cells(const CWomClassObject& object)
    {
        const ClassColumns& layout = ColumnsOf(VynGetClassDef(object));
        const CVynWmiValue* values = VynGetValueArray(object);
        std::vector<std::string> row(m_names.size());
        for (std::size_t c = 0; c < layout.index.size(); ++c)
        {
            m_cell.clear(); // written in a buffer that keeps its room, kept at its size
            {
                TextOut out(m_cell);
                Cell(out, object, values, layout.index[c]);
            }
            row[c] = m_cell;
        }
        return row;
    }

    void EndLine(TextOut& out, std::size_t lineStart)
    {
        // Stops at the start of the line, so a row of blank cells becomes an empty line without
        // eating into the line before it.
        while (out.size() > lineStart && out.back() == ' ')
            out.pop_back();
        out += '\n';
    }

    void Pad(TextOut& out, std::size_t c, std::size_t used)
    {
        // The last column gets no padding. Others are filled to their width plus a gap of two: at
        // width 8, a cell of 5 is followed by five spaces, and one of 11, possible in rows after
        // the alignment, by two.
        if (c + 1 < m_widths.size())
            out.append((m_widths[c] > used ? m_widths[c] - used : 0) + 2, ' ');
    }

    void WriteCells(const std::vector<std::string>& row)
    {
        TextOut out(m_out.Text());
        const std::size_t lineStart = out.size();
        for (std::size_t c = 0; c < row.size(); ++c)
        {
            out += row[c];
            Pad(out, c, Columns(row[c]));
        }
        EndLine(out, lineStart);
    }

    // A row after the section's alignment: straight into the output.
    void WriteRow(const CWomClassObject& object)
    {
        const ClassColumns& layout = ColumnsOf(VynGetClassDef(object));
        const CVynWmiValue* values = VynGetValueArray(object);
        TextOut out(m_out.Text(), m_room);
        const std::size_t lineStart = out.size();
        for (std::size_t c = 0; c < layout.index.size(); ++c)
        {
            const std::size_t start = out.size();
            Cell(out, object, values, layout.index[c]);
            // Measures the cell from the text just written, with the same function that Align used
            // for the widths, so both count alike.
            Pad(out, c, Columns(out.View(start)));
        }
        EndLine(out, lineStart);
        m_room = std::max(m_room, out.Written());
    }

    void Align()
    {
        m_widths.assign(m_columns.size(), 0);
        for (std::size_t c = 0; c < m_columns.size(); ++c)
        {
            // The header sets the smallest width. A row held before a column was added is shorter
            // than the column list, hence the check of its size.
            m_widths[c] = Columns(m_columns[c]);
            for (const auto& row : m_held)
                if (c < row.size())
                    m_widths[c] = std::max(m_widths[c], Columns(row[c]));
        }
        WriteCells(m_columns);
        std::vector<std::string> rule;
        for (std::size_t w : m_widths)
            rule.emplace_back(w, '-');
        WriteCells(rule);
        for (auto& row : m_held)
        {
            row.resize(m_columns.size()); // rows held before a column was added
            WriteCells(row);
            m_out.MaybeFlush();
        }
        // Has to be empty from here on: Write starts counting the next section's rows from this
        // list, and Finish prints whatever is left in it.
        m_held.clear();
        m_held.shrink_to_fit();
        m_classes.clear();
        m_aligned = true;
    }

    OutBuffer& m_out;
    FormatOptions m_options;
    // Kept beside the printed form because the lookup compares names as the class definitions
    // spell them.
    std::vector<std::wstring> m_names;  // column names as the class has them
    std::vector<std::string> m_columns; // and as printed
    std::vector<std::size_t> m_widths;
    std::vector<std::vector<std::string>> m_held;
    // Holds only for the present m_names: the column numbers and the adds flags are wrong as soon
    // as that list changes, so whoever changes it must clear this too.
    std::vector<ClassColumns> m_classes;
    std::string m_cell;
    std::size_t m_room = 0; // for a row, as much as the longest so far took
    bool m_aligned = false;
};

} // namespace

std::wstring ShownPath(const CWomClassObject& object, bool shortKeys)
{
    std::wstring path = VynGetRelPath(object);
    // An object without a path stays without one, even if short keys are wanted.
    if (!shortKeys || path.empty())
        return path;
    std::wstring shortPath;
    Props(object).Each(
        [&](const CVynWmiPropertyDef& def, const CVynWmiValue& v)
        {
            // Takes the first key in class order that is named Name or DeviceID and holds a text,
            // the same choice as PathLayout::Write; the two must be changed together. An X with
            // the keys Host "a" and Name "b" shows as X.Name="b".
            if (!shortPath.empty() || !def.isKey || v.GetKind() != CVynWmiValue::Kind::String ||
                !(VynNameIEquals(def.name, L"Name") || VynNameIEquals(def.name, L"DeviceID")))
                return;
            shortPath = std::wstring(object.GetClassName()) + L"." + def.name + L"=" +
                        VynQuotePathValue(v.AsString().c_str());
        });
    return shortPath.empty() ? path : shortPath;
}

// The writer takes over its own copy of the options but only refers to out. bareObject matters to
// JSON alone.
std::unique_ptr<ObjectWriter> MakeWriter(OutputFormat format, OutBuffer& out, FormatOptions options,
                                         bool bareObject)
{
    switch (format)
    {
    case OutputFormat::List:
        return std::make_unique<ListWriter>(out, std::move(options));
    case OutputFormat::Mof:
        return std::make_unique<MofWriter>(out, std::move(options));
    case OutputFormat::Json:
        return std::make_unique<JsonWriter>(out, std::move(options), bareObject);
    case OutputFormat::Table:
        // Leaves the switch for the return at the end, so a table is also what a value outside the
        // listed ones would get.
        break;
    }
    return std::make_unique<TableWriter>(out, std::move(options));
}

} // namespace vyncli
