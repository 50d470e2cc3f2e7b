#include "VynCliConvert.h"

#include <platform/vyntext.h>

#include <nlohmann/json.hpp>

#include <ostream>

namespace vyncli {
namespace {

std::string U8(std::wstring_view text)
{
    return VynToUtf8(text);
}

ValueKind KindOf(const CVynWmiPropertyDef& def)
{
    switch (def.type)
    {
    case VynCimType::Boolean:
        return ValueKind::Boolean;
    case VynCimType::Sint8:
    case VynCimType::Sint16:
    case VynCimType::Sint32:
    case VynCimType::Sint64:
        return ValueKind::Signed;
    case VynCimType::Uint8:
    case VynCimType::Uint16:
    case VynCimType::Uint32:
    case VynCimType::Uint64:
        return ValueKind::Unsigned;
    case VynCimType::Real32:
    case VynCimType::Real64:
        return ValueKind::Real;
    case VynCimType::Reference:
        return ValueKind::Reference;
    case VynCimType::Object:
        return ValueKind::Object;
    default:
        return def.IsEmbedded() ? ValueKind::Object : ValueKind::String;
    }
}

Scalar FromHostScalar(const CVynWmiValue& v)
{
    switch (v.GetKind())
    {
    case CVynWmiValue::Kind::Bool:
        return v.AsBool();
    case CVynWmiValue::Kind::Int:
        return v.AsInt();
    case CVynWmiValue::Kind::UInt:
        return v.AsUInt();
    case CVynWmiValue::Kind::Real:
        return v.AsReal();
    case CVynWmiValue::Kind::String:
        return U8(v.AsString());
    case CVynWmiValue::Kind::Object:
        return std::make_shared<CliObject>(FromHostObject(VynObjectFromValue(v)));
    default:
        return std::string();
    }
}

std::string QualifierValueText(const CVynWmiValue& v)
{
    switch (v.GetKind())
    {
    case CVynWmiValue::Kind::String:
        return MofQuote(U8(v.AsString()));
    case CVynWmiValue::Kind::Array: {
        std::string text = "{";
        for (size_t i = 0; i < v.AsArray().size(); ++i)
            text += (i ? ", " : "") + QualifierValueText(v.AsArray()[i]);
        return text + "}";
    }
    case CVynWmiValue::Kind::Null:
        return "NULL";
    case CVynWmiValue::Kind::Bool:
        return v.AsBool() ? "TRUE" : "FALSE";
    default:
        return PlainText(FromHostScalar(v));
    }
}

// Key, In, Abstract: bare; Description("..."): with its value.
std::string QualifierText(const CVynWmiQualifier& q)
{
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
    return qualifiers.empty() ? std::string() : "[" + QualifierList(qualifiers) + "] ";
}

// "string Name", "Ruva_VLAN REF Antecedent", "string Arguments[]".
std::string Declaration(const CVynWmiPropertyDef& def)
{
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
    std::string text = Bracketed(m.qualifiers) + (m.returnsVoid ? std::string("void") : U8(VynCimTypeName(m.returnType))) +
                       " " + U8(m.name) + "(";
    for (size_t i = 0; i < m.parameters.size(); ++i)
        text += (i ? ", " : "") + Declaration(m.parameters[i]);
    return text + ")";
}

nlohmann::ordered_json QualifiersJson(const std::vector<CVynWmiQualifier>& qualifiers)
{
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
        default:
            j[U8(q.name)] = QualifierValueText(v);
        }
    }
    return j;
}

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
    j["Superclass"] = cls.GetSuperclass() ? nlohmann::ordered_json(U8(cls.GetSuperclass()->GetName())) : nullptr;
    j["Qualifiers"] = QualifiersJson(cls.GetQualifiers());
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

CliProperty TextProperty(const char* name, const std::string& value, bool isKey = false)
{
    CliProperty p;
    p.name = name;
    p.typeName = "string";
    p.isKey = isKey;
    p.isNull = false;
    p.values.emplace_back(value);
    return p;
}

CliProperty BoolProperty(const char* name, bool value)
{
    CliProperty p;
    p.name = name;
    p.typeName = "boolean";
    p.kind = ValueKind::Boolean;
    p.isNull = false;
    p.values.emplace_back(value);
    return p;
}

std::string Description(const std::vector<CVynWmiQualifier>& qualifiers)
{
    for (const CVynWmiQualifier& q : qualifiers)
        if (VynNameIEquals(q.name, L"Description") && q.value.GetKind() == CVynWmiValue::Kind::String)
            return U8(q.value.AsString());
    return {};
}

} // namespace

std::string TypeName(const CVynWmiPropertyDef& def)
{
    std::string type;
    if (def.type == VynCimType::Reference)
        type = (def.refClass.empty() ? std::string("object") : U8(def.refClass)) + " ref";
    else if (def.IsEmbedded() && !def.embeddedClass.empty())
        type = U8(def.embeddedClass);
    else
        type = U8(VynCimTypeName(def.type));
    return def.isArray ? type + "[]" : type;
}

CliObject FromHostObject(const CWomClassObject& object, bool shortKeys)
{
    CliObject out;
    if (const wchar_t* name = object.GetClassName())
        out.className = U8(name);
    std::wstring path = VynGetRelPath(object);
    for (const VynPropertyView& view : VynGetProperties(object))
    {
        if (!shortKeys || path.empty() || !view.def->isKey || view.IsNull() ||
            view.value->GetKind() != CVynWmiValue::Kind::String ||
            !(VynNameIEquals(view.def->name, L"Name") || VynNameIEquals(view.def->name, L"DeviceID")))
            continue;
        path = std::wstring(object.GetClassName()) + L"." + view.def->name + L"=" +
               VynQuotePathValue(view.value->AsString().c_str());
        break;
    }
    out.path = U8(path);
    for (const VynPropertyView& view : VynGetProperties(object))
    {
        CliProperty p;
        p.name = U8(view.def->name);
        p.typeName = TypeName(*view.def);
        p.kind = KindOf(*view.def);
        p.isArray = view.def->isArray;
        p.isKey = view.def->isKey;
        p.isNull = view.IsNull();
        if (!p.isNull)
        {
            const CVynWmiValue& v = *view.value;
            if (v.GetKind() == CVynWmiValue::Kind::Array)
            {
                for (const CVynWmiValue& e : v.AsArray())
                    p.values.push_back(FromHostScalar(e));
            }
            else
            {
                p.values.push_back(FromHostScalar(v));
            }
            // An embedded property may hold text (a string with EmbeddedInstance).
            if (p.kind == ValueKind::Object)
                for (const Scalar& s : p.values)
                    if (!std::holds_alternative<std::shared_ptr<CliObject>>(s))
                        p.kind = ValueKind::String;
        }
        out.properties.push_back(std::move(p));
    }
    return out;
}

CliObject ClassSummary(const CVynWmiClassDef& cls)
{
    CliObject o;
    o.className = "__CLASS";
    o.properties.push_back(TextProperty("Name", U8(cls.GetName()), true));
    CliProperty super = TextProperty("Superclass", cls.GetSuperclass() ? U8(cls.GetSuperclass()->GetName()) : "");
    if (!cls.GetSuperclass())
    {
        super.isNull = true;
        super.values.clear();
    }
    o.properties.push_back(std::move(super));
    o.properties.push_back(BoolProperty("Abstract", cls.IsAbstract()));
    o.properties.push_back(BoolProperty("Association", cls.IsAssociation()));
    o.properties.push_back(TextProperty("Description", Description(cls.GetQualifiers())));
    return o;
}

std::vector<CliObject> ClassMembers(const CVynWmiClassDef& cls)
{
    std::vector<CliObject> rows;
    for (const CVynWmiPropertyDef& p : cls.GetProperties())
    {
        CliObject o;
        o.className = "__PROPERTY";
        o.properties.push_back(TextProperty("Member", U8(p.name), true));
        o.properties.push_back(TextProperty("Kind", "property"));
        o.properties.push_back(TextProperty("Type", TypeName(p)));
        o.properties.push_back(BoolProperty("Key", p.isKey));
        o.properties.push_back(TextProperty("Origin", p.origin ? U8(p.origin->GetName()) : ""));
        o.properties.push_back(TextProperty("Qualifiers", QualifierList(p.qualifiers)));
        rows.push_back(std::move(o));
    }
    for (const CVynWmiMethodDef& m : cls.GetMethods())
    {
        CliObject o;
        o.className = "__METHOD";
        std::string params;
        for (const CVynWmiPropertyDef& p : m.parameters)
            params += (params.empty() ? "" : ", ") + std::string(p.isOut && !p.isIn ? "out " : "") + U8(p.name);
        o.properties.push_back(TextProperty("Member", U8(m.name) + "(" + params + ")", true));
        o.properties.push_back(TextProperty("Kind", "method"));
        o.properties.push_back(TextProperty("Type", m.returnsVoid ? "void" : U8(VynCimTypeName(m.returnType))));
        o.properties.push_back(BoolProperty("Key", false));
        o.properties.push_back(TextProperty("Origin", U8(cls.GetName())));
        o.properties.push_back(TextProperty("Qualifiers", QualifierList(m.qualifiers)));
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
    if (!cls.GetQualifiers().empty())
        out << '[' << QualifierList(cls.GetQualifiers()) << "]\n";
    out << "class " << U8(cls.GetName());
    if (cls.GetSuperclass())
        out << " : " << U8(cls.GetSuperclass()->GetName());
    out << "\n{\n";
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
    out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

} // namespace vyncli
