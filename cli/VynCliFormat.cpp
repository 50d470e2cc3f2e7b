#include "VynCliFormat.h"

#include <nlohmann/json.hpp>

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
        const auto& defs = cls->GetProperties();
        for (std::size_t i = 0; i < defs.size(); ++i)
            f(defs[i], values[i]);
    }
};

bool Shown(const CVynWmiPropertyDef& def, const FormatOptions& options)
{
    if (def.isKey)
        return true;
    if (options.keysOnly)
        return false;
    if (options.select.empty())
        return true;
    return std::any_of(options.select.begin(), options.select.end(),
                       [&](const std::wstring& s) { return VynNameIEquals(s, def.name); });
}

void AppendReal(std::string& out, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    out += b;
}

void InlineObject(std::string& out, const CWomClassObject& object);

// A boolean or an integer as every format writes it; false for other kinds.
bool AppendBoolOrInteger(std::string& out, const CVynWmiValue& v)
{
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

// A scalar as a person reads it; strings in MOF quotes when quote is set.
void ScalarText(std::string& out, const CVynWmiValue& v, bool quote)
{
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
    default:
        if (quote)
            out += "\"\"";
    }
}

// A property's value on one line: scalars plain, arrays in braces.
void ValueText(std::string& out, const CVynWmiPropertyDef& def, const CVynWmiValue& v, Kind k)
{
    if (v.IsNull())
    {
        out += "(null)";
        return;
    }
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

void InlineObject(std::string& out, const CWomClassObject& object)
{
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
            if (!v.IsNull() && !def.isArray && Quoted(k))
                AppendMofQuoted(out, v.AsString());
            else
                ValueText(out, def, v, k);
        });
    out += '}';
}

// ---------------------------------------------------------------------------
// Property lists.

void ListObject(std::string& out, const CWomClassObject& object, const FormatOptions& options,
                const std::wstring& path, const std::string& indent)
{
    const Props props(object);
    std::size_t width = path.empty() ? 0 : 6; // "__PATH"
    props.Each(
        [&](const CVynWmiPropertyDef& def, const CVynWmiValue&)
        {
            if (Shown(def, options))
                width = std::max(width, def.name.size()); // one column per code point
        });
    auto label = [&](std::wstring_view name)
    {
        out += indent;
        AppendUtf8(out, name);
        out.append(width - name.size(), ' ');
        out += " :";
    };
    if (!path.empty())
    {
        label(L"__PATH");
        out += ' ';
        AppendUtf8(out, path);
        out += '\n';
    }
    props.Each(
        [&](const CVynWmiPropertyDef& def, const CVynWmiValue& v)
        {
            if (!Shown(def, options))
                return;
            label(def.name);
            const Kind k = KindOf(def, v);
            if (k == Kind::Object && !v.IsNull())
            {
                // Embedded instances as nested blocks, one per element.
                if (def.isArray && v.AsArray().empty())
                    out += " {}";
                out += '\n';
                ForEachElement(v,
                               [&](const CVynWmiValue& e, std::size_t i)
                               {
                                   const CWomClassObject embedded = VynObjectFromValue(e);
                                   out += indent;
                                   out += "  [";
                                   AppendDecimal(out, static_cast<std::uint64_t>(i));
                                   out += "] ";
                                   AppendUtf8(out, Props(embedded).ClassName());
                                   out += '\n';
                                   ListObject(out, embedded, FormatOptions{}, ShownPath(embedded, false),
                                              indent + "      ");
                               });
                return;
            }
            const std::size_t space = out.size();
            out += ' ';
            ValueText(out, def, v, k);
            if (out.size() == space + 1)
                out.resize(space); // nothing to show: no space either
            out += '\n';
        });
}

// ---------------------------------------------------------------------------
// MOF instance text.

void MofObject(std::string& out, const CWomClassObject& object, const FormatOptions& options,
               const std::string& indent, bool topLevel);

void MofScalar(std::string& out, Kind k, const CVynWmiValue& v, const std::string& indent)
{
    if (k == Kind::Object)
        MofObject(out, VynObjectFromValue(v), FormatOptions{}, indent, false);
    else if (k == Kind::Boolean && v.GetKind() == CVynWmiValue::Kind::Bool)
        out += v.AsBool() ? "TRUE" : "FALSE";
    else
        ScalarText(out, v, true);
}

void MofValue(std::string& out, const CVynWmiPropertyDef& def, const CVynWmiValue& v,
              const std::string& indent)
{
    if (v.IsNull())
    {
        out += "NULL";
        return;
    }
    const Kind k = KindOf(def, v);
    if (!def.isArray)
    {
        MofScalar(out, k, v, indent);
        return;
    }
    bool any = false;
    out += '{';
    if (k == Kind::Object)
    {
        const std::string inner = indent + "    ";
        ForEachElement(v,
                       [&](const CVynWmiValue& e, std::size_t i)
                       {
                           any = true;
                           out += i ? ",\n" : "\n";
                           out += inner;
                           MofScalar(out, k, e, inner);
                       });
        if (any)
        {
            out += '\n';
            out += indent;
        }
        out += '}';
        return;
    }
    ForEachElement(v,
                   [&](const CVynWmiValue& e, std::size_t i)
                   {
                       if (i)
                           out += ", ";
                       MofScalar(out, k, e, indent);
                   });
    out += '}';
}

void MofObject(std::string& out, const CWomClassObject& object, const FormatOptions& options,
               const std::string& indent, bool topLevel)
{
    const Props props(object);
    out += "instance of ";
    AppendUtf8(out, props.ClassName());
    out += '\n';
    out += indent;
    out += "{\n";
    const std::string inner = indent + "    ";
    props.Each(
        [&](const CVynWmiPropertyDef& def, const CVynWmiValue& v)
        {
            if (!Shown(def, options))
                return;
            out += inner;
            AppendUtf8(out, def.name);
            out += " = ";
            MofValue(out, def, v, inner);
            out += ";\n";
        });
    out += indent;
    out += topLevel ? "};\n" : "}";
}

// ---------------------------------------------------------------------------
// JSON, laid out as a two-space indented dump.

void Indent(std::string& out, int level)
{
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void JsonObject(std::string& out, const CWomClassObject& object, const FormatOptions& options,
                const std::wstring& path, int level);

void JsonScalar(std::string& out, const CVynWmiValue& v, int level)
{
    if (AppendBoolOrInteger(out, v))
        return;
    switch (v.GetKind())
    {
    case CVynWmiValue::Kind::Real:
        out += nlohmann::json(v.AsReal()).dump();
        break;
    case CVynWmiValue::Kind::String:
        AppendJsonString(out, v.AsString());
        break;
    case CVynWmiValue::Kind::Object:
    {
        const CWomClassObject embedded = VynObjectFromValue(v);
        JsonObject(out, embedded, FormatOptions{}, ShownPath(embedded, false), level);
        break;
    }
    default:
        out += "\"\"";
    }
}

void JsonMember(std::string& out, std::wstring_view name, int level)
{
    out += ",\n";
    Indent(out, level);
    AppendJsonString(out, name);
    out += ": ";
}

void JsonObject(std::string& out, const CWomClassObject& object, const FormatOptions& options,
                const std::wstring& path, int level)
{
    out += "{\n";
    Indent(out, level + 1);
    out += "\"__CLASS\": ";
    const Props props(object);
    AppendJsonString(out, props.ClassName());
    if (!path.empty())
    {
        JsonMember(out, L"__PATH", level + 1);
        AppendJsonString(out, path);
    }
    props.Each(
        [&](const CVynWmiPropertyDef& def, const CVynWmiValue& v)
        {
            if (!Shown(def, options))
                return;
            JsonMember(out, def.name, level + 1);
            if (v.IsNull())
            {
                out += "null";
            }
            else if (def.isArray)
            {
                bool any = false;
                ForEachElement(v,
                               [&](const CVynWmiValue& e, std::size_t i)
                               {
                                   any = true;
                                   out += i ? ",\n" : "[\n";
                                   Indent(out, level + 2);
                                   JsonScalar(out, e, level + 2);
                               });
                if (any)
                {
                    out += '\n';
                    Indent(out, level + 1);
                    out += ']';
                }
                else
                {
                    out += "[]";
                }
            }
            else
            {
                JsonScalar(out, v, level + 1);
            }
        });
    out += '\n';
    Indent(out, level);
    out += '}';
}

// ---------------------------------------------------------------------------
// The writers.

class ListWriter final : public ObjectWriter
{
public:
    ListWriter(OutBuffer& out, FormatOptions options) : m_out(out), m_options(std::move(options)) {}
    void Write(const CWomClassObject& object) override
    {
        if (m_count++)
            m_out.Text() += '\n';
        ListObject(m_out.Text(), object, m_options, ShownPath(object, m_options.shortKeys), "");
        m_out.MaybeFlush();
    }
    void Finish() override { m_out.Flush(); }

private:
    OutBuffer& m_out;
    FormatOptions m_options;
    std::size_t m_count = 0;
};

class MofWriter final : public ObjectWriter
{
public:
    MofWriter(OutBuffer& out, FormatOptions options) : m_out(out), m_options(std::move(options)) {}
    void Write(const CWomClassObject& object) override
    {
        if (m_count++)
            m_out.Text() += '\n';
        MofObject(m_out.Text(), object, m_options, "", true);
        m_out.MaybeFlush();
    }
    void Finish() override { m_out.Flush(); }

private:
    OutBuffer& m_out;
    FormatOptions m_options;
    std::size_t m_count = 0;
};

class JsonWriter final : public ObjectWriter
{
public:
    JsonWriter(OutBuffer& out, FormatOptions options, bool bare)
        : m_out(out), m_options(std::move(options)), m_bare(bare)
    {
    }
    void Write(const CWomClassObject& object) override
    {
        std::string& out = m_out.Text();
        const std::wstring path = ShownPath(object, m_options.shortKeys);
        if (m_bare)
        {
            JsonObject(out, object, m_options, path, 0);
        }
        else
        {
            out += m_count ? ",\n  " : "[\n  ";
            JsonObject(out, object, m_options, path, 1);
        }
        ++m_count;
        m_out.MaybeFlush();
    }
    void Finish() override
    {
        if (m_bare)
            m_out.Text() += m_count ? "\n" : "[]\n";
        else
            m_out.Text() += m_count ? "\n]\n" : "[]\n";
        m_out.Flush();
    }

private:
    OutBuffer& m_out;
    FormatOptions m_options;
    bool m_bare;
    std::size_t m_count = 0;
};

// Columns are the shown properties of a section's rows, in the order met;
// their widths fit the section's first kTableAlignRows rows.
class TableWriter final : public ObjectWriter
{
public:
    TableWriter(OutBuffer& out, FormatOptions options) : m_out(out), m_options(std::move(options)) {}

    void Write(const CWomClassObject& object) override
    {
        if (m_aligned && !AddsColumns(object))
        {
            WriteRow(object);
            m_out.MaybeFlush();
            return;
        }
        if (m_aligned)
        {
            // A row the section has no column for: a new section.
            m_columns.clear();
            m_names.clear();
            m_layouts.clear();
            m_aligned = false;
            m_out.Text() += '\n';
        }
        AddColumns(object);
        m_held.push_back(Cells(object));
        if (m_held.size() == kTableAlignRows)
            Align();
    }

    void Finish() override
    {
        if (!m_aligned && !m_held.empty())
            Align();
        m_out.Flush();
    }

private:
    bool AddsColumns(const CWomClassObject& object) const
    {
        bool adds = false;
        Props(object).Each(
            [&](const CVynWmiPropertyDef& def, const CVynWmiValue&)
            {
                adds = adds || (Shown(def, m_options) &&
                                std::find(m_names.begin(), m_names.end(), def.name) == m_names.end());
            });
        return adds;
    }

    void AddColumns(const CWomClassObject& object)
    {
        Props(object).Each(
            [&](const CVynWmiPropertyDef& def, const CVynWmiValue&)
            {
                if (Shown(def, m_options) &&
                    std::find(m_names.begin(), m_names.end(), def.name) == m_names.end())
                {
                    m_names.push_back(def.name);
                    std::string name;
                    AppendUtf8(name, def.name);
                    m_columns.push_back(std::move(name));
                }
            });
    }

    // Each column's property in the object's class (-1: none), worked out
    // once per class.
    const std::vector<int>& Layout(const CVynWmiClassDef* cls)
    {
        for (const auto& [c, layout] : m_layouts)
            if (c == cls)
                return layout;
        std::vector<int> layout(m_names.size(), -1);
        if (cls != nullptr)
            for (std::size_t c = 0; c < m_names.size(); ++c)
                for (const CVynWmiPropertyDef& def : cls->GetProperties())
                    if (def.name == m_names[c])
                        layout[c] = static_cast<int>(def.index);
        m_layouts.emplace_back(cls, std::move(layout));
        return m_layouts.back().second;
    }

    void Cell(std::string& out, const CWomClassObject& object, const CVynWmiValue* values, int index)
    {
        if (index < 0)
            return;
        const std::size_t start = out.size();
        const CVynWmiPropertyDef& def =
            VynGetClassDef(object)->GetProperties()[static_cast<std::size_t>(index)];
        ValueText(out, def, values[index], KindOf(def, values[index]));
        EscapeLineBreaks(out, start);
    }

    std::vector<std::string> Cells(const CWomClassObject& object)
    {
        m_layouts.clear(); // the columns may have grown
        const std::vector<int>& layout = Layout(VynGetClassDef(object));
        const CVynWmiValue* values = VynGetValueArray(object);
        std::vector<std::string> row(m_names.size());
        for (std::size_t c = 0; c < layout.size(); ++c)
            Cell(row[c], object, values, layout[c]);
        return row;
    }

    void EndLine(std::string& out, std::size_t lineStart)
    {
        while (out.size() > lineStart && out.back() == ' ')
            out.pop_back();
        out += '\n';
    }

    void Pad(std::string& out, std::size_t c, std::size_t used)
    {
        if (c + 1 < m_widths.size())
            out.append((m_widths[c] > used ? m_widths[c] - used : 0) + 2, ' ');
    }

    void WriteCells(const std::vector<std::string>& row)
    {
        std::string& out = m_out.Text();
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
        std::string& out = m_out.Text();
        const std::vector<int>& layout = Layout(VynGetClassDef(object));
        const CVynWmiValue* values = VynGetValueArray(object);
        const std::size_t lineStart = out.size();
        for (std::size_t c = 0; c < layout.size(); ++c)
        {
            const std::size_t start = out.size();
            Cell(out, object, values, layout[c]);
            Pad(out, c, Columns(std::string_view(out).substr(start)));
        }
        EndLine(out, lineStart);
    }

    void Align()
    {
        m_widths.assign(m_columns.size(), 0);
        for (std::size_t c = 0; c < m_columns.size(); ++c)
        {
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
        m_held.clear();
        m_held.shrink_to_fit();
        m_layouts.clear();
        m_aligned = true;
    }

    OutBuffer& m_out;
    FormatOptions m_options;
    std::vector<std::wstring> m_names;  // column names as the class has them
    std::vector<std::string> m_columns; // and as printed
    std::vector<std::size_t> m_widths;
    std::vector<std::vector<std::string>> m_held;
    std::vector<std::pair<const CVynWmiClassDef*, std::vector<int>>> m_layouts;
    bool m_aligned = false;
};

} // namespace

std::wstring ShownPath(const CWomClassObject& object, bool shortKeys)
{
    std::wstring path = VynGetRelPath(object);
    if (!shortKeys || path.empty())
        return path;
    std::wstring shortPath;
    Props(object).Each(
        [&](const CVynWmiPropertyDef& def, const CVynWmiValue& v)
        {
            if (!shortPath.empty() || !def.isKey || v.GetKind() != CVynWmiValue::Kind::String ||
                !(VynNameIEquals(def.name, L"Name") || VynNameIEquals(def.name, L"DeviceID")))
                return;
            shortPath = std::wstring(object.GetClassName()) + L"." + def.name + L"=" +
                        VynQuotePathValue(v.AsString().c_str());
        });
    return shortPath.empty() ? path : shortPath;
}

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
        break;
    }
    return std::make_unique<TableWriter>(out, std::move(options));
}

} // namespace vyncli
