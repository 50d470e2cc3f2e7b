#include "VynCliModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <sstream>

namespace vyncli {
namespace {

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool Shown(const CliProperty& p, const FormatOptions& options)
{
    if (p.isKey)
        return true;
    if (options.keysOnly)
        return false;
    if (options.select.empty())
        return true;
    return std::any_of(options.select.begin(), options.select.end(),
                       [&](const std::string& s) { return SameName(s, p.name); });
}

// Display width in code points: UTF-8 continuation bytes take no column.
size_t Columns(const std::string& text)
{
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

std::string InlineObject(const CliObject& object);

std::string ScalarText(const Scalar& value, bool quoteStrings)
{
    struct Visitor
    {
        bool quote;
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(std::uint64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const
        {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.17g", v);
            return buf;
        }
        std::string operator()(const std::string& s) const { return quote ? MofQuote(s) : s; }
        std::string operator()(const std::shared_ptr<CliObject>& o) const
        {
            return o ? InlineObject(*o) : std::string("NULL");
        }
    };
    return std::visit(Visitor{quoteStrings}, value);
}

// One property's value on one line: scalars plain, arrays in braces.
std::string ValueText(const CliProperty& p)
{
    if (p.isNull)
        return "(null)";
    if (!p.isArray)
        return p.values.empty() ? std::string("(null)") : ScalarText(p.values.front(), false);
    std::string text = "{";
    for (size_t i = 0; i < p.values.size(); ++i)
    {
        if (i)
            text += ", ";
        text += ScalarText(p.values[i], p.kind == ValueKind::String || p.kind == ValueKind::Reference);
    }
    return text + "}";
}

std::string InlineObject(const CliObject& object)
{
    std::string text = object.className + "{";
    bool first = true;
    for (const CliProperty& p : object.properties)
    {
        if (!first)
            text += ", ";
        first = false;
        text += p.name + "=";
        if (!p.isNull && !p.isArray && (p.kind == ValueKind::String || p.kind == ValueKind::Reference) &&
            !p.values.empty())
            text += MofQuote(std::get<std::string>(p.values.front()));
        else
            text += ValueText(p);
    }
    return text + "}";
}

// Table cells stay on one line.
std::string OneLine(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

void WriteListObject(std::ostream& out, const CliObject& object, const FormatOptions& options,
                     const std::string& indent)
{
    size_t width = 0;
    if (!object.path.empty())
        width = std::string("__PATH").size();
    for (const CliProperty& p : object.properties)
        if (Shown(p, options))
            width = std::max(width, Columns(p.name));
    auto label = [&](const std::string& name) {
        out << indent << name << std::string(width - Columns(name), ' ') << " :";
    };
    if (!object.path.empty())
    {
        label("__PATH");
        out << ' ' << object.path << '\n';
    }
    for (const CliProperty& p : object.properties)
    {
        if (!Shown(p, options))
            continue;
        label(p.name);
        if (p.kind == ValueKind::Object && !p.isNull)
        {
            // Embedded instances as nested blocks, one per element.
            if (p.isArray && p.values.empty())
                out << " {}";
            out << '\n';
            for (size_t i = 0; i < p.values.size(); ++i)
            {
                const auto& o = std::get<std::shared_ptr<CliObject>>(p.values[i]);
                out << indent << "  [" << i << "] " << (o ? o->className : std::string("NULL")) << '\n';
                if (o)
                    WriteListObject(out, *o, FormatOptions{}, indent + "      ");
            }
            continue;
        }
        std::string value = ValueText(p);
        out << (value.empty() ? "" : " ") << value << '\n';
    }
}

void WriteMofValue(std::ostream& out, const CliProperty& p, const std::string& indent);

void WriteMofObject(std::ostream& out, const CliObject& object, const FormatOptions& options,
                    const std::string& indent, bool topLevel)
{
    out << "instance of " << object.className << '\n' << indent << "{\n";
    for (const CliProperty& p : object.properties)
    {
        if (!Shown(p, options))
            continue;
        out << indent << "    " << p.name << " = ";
        WriteMofValue(out, p, indent + "    ");
        out << ";\n";
    }
    out << indent << '}' << (topLevel ? ";\n" : "");
}

void WriteMofScalar(std::ostream& out, const CliProperty& p, const Scalar& value, const std::string& indent)
{
    if (p.kind == ValueKind::Object)
    {
        const auto& o = std::get<std::shared_ptr<CliObject>>(value);
        if (o)
            WriteMofObject(out, *o, FormatOptions{}, indent, false);
        else
            out << "NULL";
        return;
    }
    if (p.kind == ValueKind::Boolean)
    {
        out << (std::get<bool>(value) ? "TRUE" : "FALSE");
        return;
    }
    out << ScalarText(value, true);
}

void WriteMofValue(std::ostream& out, const CliProperty& p, const std::string& indent)
{
    if (p.isNull || (!p.isArray && p.values.empty()))
    {
        out << "NULL";
        return;
    }
    if (!p.isArray)
    {
        WriteMofScalar(out, p, p.values.front(), indent);
        return;
    }
    if (p.kind == ValueKind::Object)
    {
        out << '{';
        for (size_t i = 0; i < p.values.size(); ++i)
        {
            out << (i ? ",\n" : "\n") << indent << "    ";
            WriteMofScalar(out, p, p.values[i], indent + "    ");
        }
        out << (p.values.empty() ? "}" : "\n" + indent + "}");
        return;
    }
    out << '{';
    for (size_t i = 0; i < p.values.size(); ++i)
    {
        if (i)
            out << ", ";
        WriteMofScalar(out, p, p.values[i], indent);
    }
    out << '}';
}

nlohmann::ordered_json JsonObject(const CliObject& object, const FormatOptions& options);

nlohmann::ordered_json JsonScalar(const Scalar& value)
{
    struct Visitor
    {
        nlohmann::ordered_json operator()(bool b) const { return b; }
        nlohmann::ordered_json operator()(std::int64_t v) const { return v; }
        nlohmann::ordered_json operator()(std::uint64_t v) const { return v; }
        nlohmann::ordered_json operator()(double v) const { return v; }
        nlohmann::ordered_json operator()(const std::string& s) const { return s; }
        nlohmann::ordered_json operator()(const std::shared_ptr<CliObject>& o) const
        {
            return o ? JsonObject(*o, FormatOptions{}) : nlohmann::ordered_json(nullptr);
        }
    };
    return std::visit(Visitor{}, value);
}

nlohmann::ordered_json JsonObject(const CliObject& object, const FormatOptions& options)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["__CLASS"] = object.className;
    if (!object.path.empty())
        j["__PATH"] = object.path;
    for (const CliProperty& p : object.properties)
    {
        if (!Shown(p, options))
            continue;
        if (p.isNull || (!p.isArray && p.values.empty()))
        {
            j[p.name] = nullptr;
        }
        else if (p.isArray)
        {
            nlohmann::ordered_json a = nlohmann::ordered_json::array();
            for (const Scalar& v : p.values)
                a.push_back(JsonScalar(v));
            j[p.name] = std::move(a);
        }
        else
        {
            j[p.name] = JsonScalar(p.values.front());
        }
    }
    return j;
}

} // namespace

std::string PlainText(const Scalar& value)
{
    return ScalarText(value, false);
}

std::string MofQuote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

void WriteTable(std::ostream& out, const std::vector<CliObject>& objects, const FormatOptions& options)
{
    if (objects.empty())
        return;
    // Columns: the properties of the first object's class, then any that
    // other objects add (a query over several classes).
    std::vector<std::string> columns;
    for (const CliObject& o : objects)
        for (const CliProperty& p : o.properties)
            if (Shown(p, options) && std::find(columns.begin(), columns.end(), p.name) == columns.end())
                columns.push_back(p.name);
    std::vector<std::vector<std::string>> cells;
    for (const CliObject& o : objects)
    {
        std::vector<std::string> row(columns.size());
        for (const CliProperty& p : o.properties)
        {
            auto it = std::find(columns.begin(), columns.end(), p.name);
            if (it != columns.end())
                row[static_cast<size_t>(it - columns.begin())] = OneLine(ValueText(p));
        }
        cells.push_back(std::move(row));
    }
    std::vector<size_t> widths(columns.size());
    for (size_t c = 0; c < columns.size(); ++c)
    {
        widths[c] = Columns(columns[c]);
        for (const auto& row : cells)
            widths[c] = std::max(widths[c], Columns(row[c]));
    }
    auto writeRow = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c)
        {
            line += row[c];
            if (c + 1 < row.size())
                line += std::string(widths[c] - Columns(row[c]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << '\n';
    };
    writeRow(columns);
    std::vector<std::string> rule;
    for (size_t w : widths)
        rule.emplace_back(w, '-');
    writeRow(rule);
    for (const auto& row : cells)
        writeRow(row);
}

void WriteList(std::ostream& out, const std::vector<CliObject>& objects, const FormatOptions& options)
{
    for (size_t i = 0; i < objects.size(); ++i)
    {
        if (i)
            out << '\n';
        WriteListObject(out, objects[i], options, "");
    }
}

void WriteMof(std::ostream& out, const std::vector<CliObject>& objects, const FormatOptions& options)
{
    for (size_t i = 0; i < objects.size(); ++i)
    {
        if (i)
            out << '\n';
        WriteMofObject(out, objects[i], options, "", true);
    }
}

void WriteJson(std::ostream& out, const std::vector<CliObject>& objects, const FormatOptions& options, bool single)
{
    nlohmann::ordered_json j;
    if (single && objects.size() == 1)
    {
        j = JsonObject(objects.front(), options);
    }
    else
    {
        j = nlohmann::ordered_json::array();
        for (const CliObject& o : objects)
            j.push_back(JsonObject(o, options));
    }
    out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

} // namespace vyncli
