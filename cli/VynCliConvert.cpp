/*
 * Renders CIM class definitions as table rows, a readable listing, MOF-style text or JSON. The
 * listing and the MOF writer share Declaration, MethodDeclaration and QualifierList, while
 * ClassJson builds a JSON tree from the same definitions. Rows are instances of a small schema
 * held in function-local statics, which are set up on first use and shared by later rows.
 * Definitions hold wide text; it becomes UTF-8 through U8, and SetText turns finished UTF-8 back
 * into wide text for a row.
 */
#include "VynCliConvert.h"

#include "VynCliText.h"

#include <platform/vyntext.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <ostream>

namespace vyncli
{
namespace
{

std::string U8(std::wstring_view text)
{
    return VynToUtf8(text);
}

// Spells a value the MOF way. Arrays recurse into their elements, so two strings come out as {"a",
// "b"} and an empty array as {}.
std::string QualifierValueText(const CVynWmiValue& v)
{
    switch (v.GetKind())
    {
    case CVynWmiValue::Kind::String:
    {
        std::string text;
        AppendMofQuoted(text, v.AsString());
        return text;
    }
    case CVynWmiValue::Kind::Array:
    {
        std::string text = "{";
        for (size_t i = 0; i < v.AsArray().size(); ++i)
            text += (i ? ", " : "") + QualifierValueText(v.AsArray()[i]);
        return text + "}";
    }
    case CVynWmiValue::Kind::Null:
        return "NULL";
    case CVynWmiValue::Kind::Bool:
        return v.AsBool() ? "TRUE" : "FALSE";
    case CVynWmiValue::Kind::Int:
        return std::to_string(v.AsInt());
    case CVynWmiValue::Kind::UInt:
        return std::to_string(v.AsUInt());
    case CVynWmiValue::Kind::Real:
    {
        // 17 significant digits are enough to read the same double back, at the price of 0.1
        // showing as 0.10000000000000001. The longest such text is well below 64 characters.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", v.AsReal());
        return buf;
    }
    // A kind without a case gives no text, so its qualifier prints as Name().
    default:
        return std::string();
    }
}

// Key, In, Abstract: bare; Description("..."): with its value.
std::string QualifierText(const CVynWmiQualifier& q)
{
    // Only true may be shortened to the bare name; false has to stay visible, as in Key(FALSE).
    if (q.value.GetKind() == CVynWmiValue::Kind::Bool && q.value.AsBool())
        return U8(q.name);
    return U8(q.name) + "(" + QualifierValueText(q.value) + ")";
}

std::string QualifierList(const std::vector<CVynWmiQualifier>& qualifiers)
{
    std::string text;
    for (const CVynWmiQualifier& q : qualifiers)
        text += (text.empty() ? "" : ", ") + QualifierText(q);
    return text;
}

std::string Bracketed(const std::vector<CVynWmiQualifier>& qualifiers)
{
    // The trailing space belongs to the bracket, so a declaration without qualifiers starts
    // directly with its type.
    return qualifiers.empty() ? std::string() : "[" + QualifierList(qualifiers) + "] ";
}

// "string Name", "Ruva_VLAN REF Antecedent", "string Arguments[]".
std::string Declaration(const CVynWmiPropertyDef& def)
{
    // Unlike TypeName, this keeps to declaration syntax: REF in capitals, "[]" after the name
    // instead of the type, and an embedded object's class left to its qualifier.
    std::string type;
    if (def.type == VynCimType::Reference)
        type = (def.refClass.empty() ? std::string("object") : U8(def.refClass)) + " REF";
    else if (def.type == VynCimType::Object)
        // Declared as a string with EmbeddedInstance("X"), or as object.
        type = def.FindQualifier(L"EmbeddedInstance") ? "string" : "object";
    else
        type = U8(VynCimTypeName(def.type));
    return Bracketed(def.qualifiers) + type + " " + U8(def.name) + (def.isArray ? "[]" : "");
}

std::string MethodDeclaration(const CVynWmiMethodDef& m)
{
    // returnsVoid is asked first, and returnType is used only when it is false. Each parameter
    // brings its own qualifiers, for example "uint32 Start([In] string Name)".
    std::string text = Bracketed(m.qualifiers) +
                       (m.returnsVoid ? std::string("void") : U8(VynCimTypeName(m.returnType))) + " " +
                       U8(m.name) + "(";
    for (size_t i = 0; i < m.parameters.size(); ++i)
        text += (i ? ", " : "") + Declaration(m.parameters[i]);
    return text + ")";
}

nlohmann::ordered_json QualifiersJson(const std::vector<CVynWmiQualifier>& qualifiers)
{
    // Starting from object() makes an empty list print as {} instead of null. Should a name occur
    // twice, the later value replaces the earlier one.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const CVynWmiQualifier& q : qualifiers)
    {
        const CVynWmiValue& v = q.value;
        switch (v.GetKind())
        {
        case CVynWmiValue::Kind::Bool:
            j[U8(q.name)] = v.AsBool();
            break;
        case CVynWmiValue::Kind::Int:
            j[U8(q.name)] = v.AsInt();
            break;
        case CVynWmiValue::Kind::UInt:
            j[U8(q.name)] = v.AsUInt();
            break;
        case CVynWmiValue::Kind::String:
            j[U8(q.name)] = U8(v.AsString());
            break;
        // Null, arrays and reals are stored as their MOF text, so readers get the strings "NULL"
        // and "0.5", not a JSON null or number.
        default:
            j[U8(q.name)] = QualifierValueText(v);
        }
    }
    return j;
}

// Parameters carry their direction, class properties their key flag and origin. A property without
// an origin gets an empty string, so the set of fields stays the same.
nlohmann::ordered_json PropertyJson(const CVynWmiPropertyDef& def, bool parameter)
{
    nlohmann::ordered_json j;
    j["Name"] = U8(def.name);
    j["Type"] = TypeName(def);
    j["Array"] = def.isArray;
    if (parameter)
    {
        j["In"] = def.isIn;
        j["Out"] = def.isOut;
    }
    else
    {
        j["Key"] = def.isKey;
        j["Origin"] = def.origin ? U8(def.origin->GetName()) : std::string();
    }
    j["Qualifiers"] = QualifiersJson(def.qualifiers);
    return j;
}

nlohmann::ordered_json ClassJson(const CVynWmiClassDef& cls)
{
    nlohmann::ordered_json j;
    j["Name"] = U8(cls.GetName());
    // The name is wrapped in ordered_json so that nullptr becomes a JSON null. With a plain
    // std::string in that place, nullptr would be turned into a string built from a null pointer.
    j["Superclass"] =
        cls.GetSuperclass() ? nlohmann::ordered_json(U8(cls.GetSuperclass()->GetName())) : nullptr;
    j["Qualifiers"] = QualifiersJson(cls.GetQualifiers());
    // Set to an array up front, here and for methods and parameters, so that a class with none
    // prints [] and not null.
    j["Properties"] = nlohmann::ordered_json::array();
    for (const CVynWmiPropertyDef& p : cls.GetProperties())
        j["Properties"].push_back(PropertyJson(p, false));
    j["Methods"] = nlohmann::ordered_json::array();
    for (const CVynWmiMethodDef& m : cls.GetMethods())
    {
        nlohmann::ordered_json jm;
        jm["Name"] = U8(m.name);
        jm["ReturnType"] = m.returnsVoid ? std::string("void") : U8(VynCimTypeName(m.returnType));
        jm["Qualifiers"] = QualifiersJson(m.qualifiers);
        jm["Parameters"] = nlohmann::ordered_json::array();
        for (const CVynWmiPropertyDef& p : m.parameters)
            jm["Parameters"].push_back(PropertyJson(p, true));
        j["Methods"].push_back(std::move(jm));
    }
    return j;
}

// The rows that describe classes: objects of a small built-in schema.
const std::shared_ptr<const CVynWmiSchema>& RowSchema()
{
    // Loaded once, on the first call. __PROPERTY and __METHOD add no fields to __MEMBER; they
    // exist so that a row's class tells the two kinds apart.
    static const std::shared_ptr<const CVynWmiSchema> schema = []
    {
        auto s = std::make_shared<CVynWmiSchema>();
        s->LoadText(
            L"class __CLASS\n{\n    string Name;\n    string Superclass;\n    boolean Abstract;\n"
            L"    boolean Association;\n    string Description;\n};\n"
            L"class __MEMBER\n{\n    string Member;\n    string Kind;\n    string Type;\n    boolean Key;\n"
            L"    string Origin;\n    string Qualifiers;\n};\n"
            L"class __PROPERTY : __MEMBER\n{\n};\nclass __METHOD : __MEMBER\n{\n};\n",
            L"<built-in>");
        return std::shared_ptr<const CVynWmiSchema>(std::move(s));
    }();
    return schema;
}

CWomClassObject Row(const wchar_t* className)
{
    // Static because the returned row was constructed with a pointer to this context, which
    // therefore has to outlive the call.
    static CWomContext context = []
    {
        CWomContext c;
        c.SetSchema(RowSchema());
        return c;
    }();
    // cls is only the template: it is created by name from the schema, and the row handed back is
    // spawned from it. className must therefore be one of the classes in RowSchema.
    CWomClassObject cls(&context), row(&context);
    CComBSTR name(className);
    cls.CreateClass(name);
    cls.SpawnInstanceFromClass(row);
    return row;
}

void SetText(CWomClassObject& row, const wchar_t* name, const std::string& value)
{
    // The converted string is a temporary that lives until the call ends, which is long enough for
    // the pointer passed in.
    row.SetProperty(name, VynFromUtf8(value).c_str());
}

std::string Description(const std::vector<CVynWmiQualifier>& qualifiers)
{
    // The name is matched without regard to case. A Description that is not a string is passed
    // over and the search goes on; if nothing fits, the text is empty.
    for (const CVynWmiQualifier& q : qualifiers)
        if (VynNameIEquals(q.name, L"Description") && q.value.GetKind() == CVynWmiValue::Kind::String)
            return U8(q.value.AsString());
    return {};
}

} // namespace

std::string TypeName(const CVynWmiPropertyDef& def)
{
    // Short form for rows and JSON, such as "Ruva_VLAN ref" or "string[]". An embedded object
    // shows its class when that is known and otherwise falls back to the plain CIM type name.
    std::string type;
    if (def.type == VynCimType::Reference)
        type = (def.refClass.empty() ? std::string("object") : U8(def.refClass)) + " ref";
    else if (def.IsEmbedded() && !def.embeddedClass.empty())
        type = U8(def.embeddedClass);
    else
        type = U8(VynCimTypeName(def.type));
    return def.isArray ? type + "[]" : type;
}

CWomClassObject ClassSummary(const CVynWmiClassDef& cls)
{
    CWomClassObject o = Row(L"__CLASS");
    o.SetProperty(L"Name", cls.GetName().c_str());
    // For a root class the property is not set at all, so it keeps whatever state the spawned row
    // gave it.
    if (cls.GetSuperclass())
        o.SetProperty(L"Superclass", cls.GetSuperclass()->GetName().c_str());
    o.SetPropertyBool(L"Abstract", cls.IsAbstract());
    o.SetPropertyBool(L"Association", cls.IsAssociation());
    SetText(o, L"Description", Description(cls.GetQualifiers()));
    return o;
}

std::vector<CWomClassObject> ClassMembers(const CVynWmiClassDef& cls)
{
    std::vector<CWomClassObject> rows;
    for (const CVynWmiPropertyDef& p : cls.GetProperties())
    {
        CWomClassObject o = Row(L"__PROPERTY");
        o.SetProperty(L"Member", p.name.c_str());
        o.SetProperty(L"Kind", L"property");
        SetText(o, L"Type", TypeName(p));
        o.SetPropertyBool(L"Key", p.isKey);
        // A missing origin is written as an empty string, where ClassSummary leaves a missing
        // superclass unset.
        o.SetProperty(L"Origin", p.origin ? p.origin->GetName().c_str() : L"");
        SetText(o, L"Qualifiers", QualifierList(p.qualifiers));
        rows.push_back(std::move(o));
    }
    for (const CVynWmiMethodDef& m : cls.GetMethods())
    {
        CWomClassObject o = Row(L"__METHOD");
        std::wstring params;
        // Builds the signature shown as the member's name: an input Name and an output Job give
        // "Start(Name, out Job)". A parameter that is both in and out gets no prefix, and types
        // are not shown.
        for (const CVynWmiPropertyDef& p : m.parameters)
            params +=
                (params.empty() ? L"" : L", ") + std::wstring(p.isOut && !p.isIn ? L"out " : L"") + p.name;
        o.SetProperty(L"Member", (m.name + L"(" + params + L")").c_str());
        o.SetProperty(L"Kind", L"method");
        o.SetProperty(L"Type", m.returnsVoid ? L"void" : VynCimTypeName(m.returnType));
        o.SetPropertyBool(L"Key", false);
        o.SetProperty(L"Origin", cls.GetName().c_str());
        SetText(o, L"Qualifiers", QualifierList(m.qualifiers));
        rows.push_back(std::move(o));
    }
    return rows;
}

void WriteClassList(std::ostream& out, const CVynWmiClassDef& cls)
{
    out << "Class      : " << U8(cls.GetName()) << '\n';
    out << "Superclass : " << (cls.GetSuperclass() ? U8(cls.GetSuperclass()->GetName()) : "(none)") << '\n';
    out << "Qualifiers : " << QualifierList(cls.GetQualifiers()) << '\n';
    out << "Properties :\n";
    for (const CVynWmiPropertyDef& p : cls.GetProperties())
    {
        out << "    " << Declaration(p);
        // Compares addresses, not names: a property counts as the class's own when its origin is
        // this very definition object. Inherited ones are marked with their source.
        if (p.origin && p.origin != &cls)
            out << "  (from " << U8(p.origin->GetName()) << ')';
        out << '\n';
    }
    out << "Methods    :\n";
    for (const CVynWmiMethodDef& m : cls.GetMethods())
        out << "    " << MethodDeclaration(m) << '\n';
}

void WriteClassMof(std::ostream& out, const CVynWmiClassDef& cls)
{
    // Skipped when there are no qualifiers, as an empty "[]" line would otherwise precede the
    // class.
    if (!cls.GetQualifiers().empty())
        out << '[' << QualifierList(cls.GetQualifiers()) << "]\n";
    out << "class " << U8(cls.GetName());
    if (cls.GetSuperclass())
        out << " : " << U8(cls.GetSuperclass()->GetName());
    out << "\n{\n";
    // Inherited properties are left out because the superclass named in the header already
    // supplies them. A property with no origin counts as the class's own.
    for (const CVynWmiPropertyDef& p : cls.GetProperties())
        if (!p.origin || p.origin == &cls)
            out << "    " << Declaration(p) << ";\n";
    for (const CVynWmiMethodDef& m : cls.GetMethods())
        out << "    " << MethodDeclaration(m) << ";\n";
    out << "};\n";
}

void WriteClassJson(std::ostream& out, const std::vector<const CVynWmiClassDef*>& classes, bool single)
{
    nlohmann::ordered_json j;
    // A bare object is written only if the caller asked for a single class and exactly one is
    // present. Otherwise the result is an array, so no classes give [] and one class without the
    // flag gives an array of one.
    if (single && classes.size() == 1)
    {
        j = ClassJson(*classes.front());
    }
    else
    {
        j = nlohmann::ordered_json::array();
        for (const CVynWmiClassDef* c : classes)
            j.push_back(ClassJson(*c));
    }
    // With the replace handler, invalid UTF-8 turns into U+FFFD; the default handler would throw
    // from dump and lose the whole output. The false argument leaves non-ASCII characters
    // unescaped.
    out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

} // namespace vyncli
