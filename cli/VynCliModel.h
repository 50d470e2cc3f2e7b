#pragma once
// What vyncim prints: objects with typed properties, made from the host's
// instances, classes and method parameters, and the formatters for them.
// All text is UTF-8.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vyncli {

struct CliObject;

enum class ValueKind
{
    Boolean,
    Signed,
    Unsigned,
    Real,
    String,
    Reference, // an object path, held as text
    Object,    // an embedded instance
};

using Scalar = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, std::shared_ptr<CliObject>>;

struct CliProperty
{
    std::string name;
    std::string typeName; // "uint32", "string", "Ruva_VLAN ref", "Ruva_VlanWarningMessage"
    ValueKind kind = ValueKind::String;
    bool isArray = false;
    bool isKey = false;
    bool isNull = true;
    std::vector<Scalar> values; // one element for a scalar that is not null
};

struct CliObject
{
    std::string className;
    std::string path; // empty for embedded objects and parameter sets
    std::vector<CliProperty> properties;
};

enum class OutputFormat
{
    Table,
    List,
    Mof,
    Json,
};

struct FormatOptions
{
    bool keysOnly = false;           // show the key properties alone
    std::vector<std::string> select; // when not empty: these and the keys (a query's select list)
};

// Several objects: a table by default. One object: a property list.
void WriteTable(std::ostream& out, const std::vector<CliObject>& objects, const FormatOptions& options);
void WriteList(std::ostream& out, const std::vector<CliObject>& objects, const FormatOptions& options);
void WriteMof(std::ostream& out, const std::vector<CliObject>& objects, const FormatOptions& options);
// An array of objects, or with single set the one object alone.
void WriteJson(std::ostream& out, const std::vector<CliObject>& objects, const FormatOptions& options, bool single);

// A scalar as a person reads it in a table or list (strings unquoted).
std::string PlainText(const Scalar& value);
// MOF literal syntax: "text" with \" \\ \n \t escapes.
std::string MofQuote(const std::string& text);

} // namespace vyncli
