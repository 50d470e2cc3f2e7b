// The client's side of the codec: what a CIM server answers, decoded into
// host objects and status.
#include <wbem/VynCimResponse.h>

#include <platform/vyntext.h>

#include <cstdlib>
#include <cwchar>

namespace vynwbem
{
namespace
{

std::wstring W(const std::string& utf8)
{
    return VynFromUtf8(utf8);
}

// An absent attribute and an empty one both come back as an empty string. Callers that must tell
// them apart, as with a method's TYPE or a class's SUPERCLASS, call Attr themselves.
std::wstring AttrOr(const Element& e, std::string_view name)
{
    const std::string* v = e.Attr(name);
    return v ? W(*v) : std::wstring();
}

// ---------------------------------------------------------------------------
// ERROR and its CIM_Error instance.

const std::string* PropertyText(const Element& instance, std::string_view name)
{
    // The name comparison is exact, case included. A property without a VALUE child counts as not
    // found, while an empty VALUE yields a pointer to an empty string. The pointer refers into the
    // instance's tree and must not outlive it.
    for (const auto& p : instance.children)
        if (p->name == "PROPERTY")
            if (const std::string* n = p->Attr("NAME"); n && *n == name)
                if (const Element* v = p->Child("VALUE"))
                    return &v->text;
    return nullptr;
}

std::vector<std::wstring> PropertyTexts(const Element& instance, std::string_view name)
{
    std::vector<std::wstring> out;
    // Each child of VALUE.ARRAY adds one entry whatever its element name, so positions in the list
    // match positions in the answer. An absent property and an empty array both give an empty
    // vector.
    for (const auto& p : instance.children)
        if (p->name == "PROPERTY.ARRAY")
            if (const std::string* n = p->Attr("NAME"); n && *n == name)
                if (const Element* a = p->Child("VALUE.ARRAY"))
                    for (const auto& v : a->children)
                        out.push_back(W(v->text));
    return out;
}

void ReadErrorInstance(const Element& instance, CimError& error)
{
    VynExtendedStatus& x = error.detail;
    x.present = true;
    // The ERROR's own description is the fallback; a Message property replaces it further down.
    x.description = error.description;
    // Base 0 lets strtoul take the prefix into account, so the "0x80041001" form that Hex32 writes
    // is read as hexadecimal and "5" as decimal.
    if (const std::string* id = PropertyText(instance, "MessageID"))
        x.statusCode = static_cast<std::uint32_t>(std::strtoul(id->c_str(), nullptr, 0));
    if (const std::string* m = PropertyText(instance, "Message"))
        x.description = W(*m);
    if (const std::string* owner = PropertyText(instance, "OwningEntity"))
        x.providerName = W(*owner);
    if (const std::string* op = PropertyText(instance, "OtherErrorType"))
        x.operation = W(*op);
    if (const std::string* source = PropertyText(instance, "ErrorSource"))
    {
        size_t colon = source->rfind(':');
        x.file = source->substr(0, colon);
        if (colon != std::string::npos)
            x.line = std::atoi(source->c_str() + colon + 1);
    }
    // The agent's second word, when it gave one, leads the arguments.
    x.arguments = PropertyTexts(instance, "MessageArguments");
    // Only a non-empty first argument made wholly of digits counts as the code. {"5", "disk"}
    // gives agentSysCode 5 and leaves {"disk"}; {"disk", "5"} stays as it is.
    if (!x.arguments.empty() && !x.arguments.front().empty() &&
        x.arguments.front().find_first_not_of(L"0123456789") == std::wstring::npos)
    {
        x.agentSysCode = static_cast<std::uint32_t>(std::wcstoul(x.arguments.front().c_str(), nullptr, 10));
        x.arguments.erase(x.arguments.begin());
    }
}

// ---------------------------------------------------------------------------
// CLASS as MOF.

void AppendMofString(std::wstring& out, const std::wstring& text)
{
    out += L'"';
    for (wchar_t c : text)
    {
        if (c == L'"' || c == L'\\')
            out += L'\\', out += c;
        else if (c == L'\n')
            out += L"\\n";
        else if (c == L'\t')
            out += L"\\t";
        else if (c == L'\r')
            out += L"\\r";
        else
            out += c;
    }
    out += L'"';
}

// Only these three types are quoted and escaped. Numbers and booleans go out bare, exactly as the
// server spelled them.
void AppendScalar(std::wstring& out, const std::string& type, const std::string& text)
{
    if (type == "string" || type == "char16" || type == "datetime")
        AppendMofString(out, W(text));
    else
        out += W(text);
}

void AppendQualifiers(std::wstring& out, const Element& e)
{
    std::wstring list;
    for (const auto& q : e.children)
    {
        if (q->name != "QUALIFIER")
            continue;
        const std::string* type = q->Attr("TYPE");
        const std::string t = type ? *type : "string";
        // The separator and the name are added before the value is looked at, so the early
        // continue for a true boolean still leaves a complete entry. A boolean Key of true and a
        // uint32 MaxLen of 256 become "[Key, MaxLen(256)] ".
        if (!list.empty())
            list += L", ";
        list += AttrOr(*q, "NAME");
        if (const Element* v = q->Child("VALUE"))
        {
            if (t == "boolean" && v->text == "true")
                continue; // a bare qualifier
            list += L'(';
            AppendScalar(list, t, v->text);
            list += L')';
        }
        else if (const Element* a = q->Child("VALUE.ARRAY"))
        {
            list += L'{';
            for (size_t i = 0; i < a->children.size(); ++i)
            {
                if (i)
                    list += L", ";
                AppendScalar(list, t, a->children[i]->text);
            }
            list += L'}';
        }
    }
    // The brackets and the trailing space appear only when there was a qualifier, so callers can
    // append the declaration directly.
    if (!list.empty())
        out += L'[' + list + L"] ";
}

// "type name", "Class ref name" or "type name[]".
void AppendTyped(std::wstring& out, const Element& e)
{
    // The element's name tells the shape: PROPERTY.REFERENCE contains REF, PARAMETER.ARRAY
    // contains ARRAY, and PARAMETER.REFARRAY contains both and prints as "Class ref name[]".
    const bool ref = e.name.find("REF") != std::string::npos;
    const bool array = e.name.find("ARRAY") != std::string::npos;
    if (ref)
        out += AttrOr(e, "REFERENCECLASS") + L" ref ";
    else
        out += AttrOr(e, "TYPE") + L' ';
    out += AttrOr(e, "NAME");
    if (array)
        out += L"[]";
}

void AppendMethod(std::wstring& out, const Element& m)
{
    out += L"    ";
    AppendQualifiers(out, m);
    const std::string* type = m.Attr("TYPE");
    out += (type ? W(*type) : std::wstring(L"void")) + L' ' + AttrOr(m, "NAME") + L'(';
    bool first = true;
    for (const auto& p : m.children)
    {
        // The prefix test admits all the PARAMETER forms and passes over QUALIFIER children, which
        // AppendQualifiers has already printed. Because of those skipped children a flag, not the
        // child's index, decides about the comma.
        if (p->name.rfind("PARAMETER", 0) != 0)
            continue;
        if (!first)
            out += L", ";
        first = false;
        AppendQualifiers(out, *p);
        AppendTyped(out, *p);
    }
    out += L");\n";
}

} // namespace

// Walks CIM, MESSAGE, SIMPLERSP and takes the first element inside, with a null at any step
// falling through to the one failure branch. The result points into root's tree, so root must
// outlive it; why may be null and is written only on failure.
const Element* ResponseOf(const Element& root, std::string* why)
{
    const Element* message = root.name == "CIM" ? root.Child("MESSAGE") : nullptr;
    const Element* simple = message ? message->Child("SIMPLERSP") : nullptr;
    const Element* response = simple ? simple->First() : nullptr;
    if (response == nullptr || (response->name != "IMETHODRESPONSE" && response->name != "METHODRESPONSE"))
    {
        if (why)
            *why = "the answer is not a CIM-XML method response";
        return nullptr;
    }
    return response;
}

// An empty optional means that the response carries no ERROR. A CODE that is missing, zero or not
// a number ends up as 1, so a caller never sees an error whose code reads as success.
std::optional<CimError> ErrorOf(const Element& response)
{
    const Element* e = response.Child("ERROR");
    if (e == nullptr)
        return std::nullopt;
    CimError error;
    if (const std::string* code = e->Attr("CODE"))
        error.code = static_cast<std::uint32_t>(std::strtoul(code->c_str(), nullptr, 10));
    if (error.code == 0)
        error.code = 1; // an ERROR always fails
    // Has to precede ReadErrorInstance, which copies this description as its starting value.
    error.description = AttrOr(*e, "DESCRIPTION");
    if (const Element* instance = e->Child("INSTANCE"))
        ReadErrorInstance(*instance, error);
    return error;
}

std::wstring ClassesAsMof(const std::vector<const Element*>& classes, std::wstring_view nameSpace)
{
    std::wstring out = L"#pragma namespace(";
    // Escaping doubles the separators, as MOF strings need: root\cimv2 is written as
    // "root\\cimv2".
    AppendMofString(out, std::wstring(nameSpace));
    out += L")\n";
    for (const Element* c : classes)
    {
        out += L'\n';
        AppendQualifiers(out, *c);
        out += L"class " + AttrOr(*c, "NAME");
        if (const std::string* super = c->Attr("SUPERCLASS"))
            out += L" : " + W(*super);
        out += L"\n{\n";
        for (const auto& m : c->children)
        {
            // Matches the plain, array and reference forms alike. Members keep the order of the
            // answer, and the class's QUALIFIER children are passed over because they were printed
            // ahead of the class line.
            if (m->name.rfind("PROPERTY", 0) == 0)
            {
                out += L"    ";
                AppendQualifiers(out, *m);
                AppendTyped(out, *m);
                out += L";\n";
            }
            else if (m->name == "METHOD")
                AppendMethod(out, *m);
        }
        out += L"};\n";
    }
    return out;
}

// Values go into out one by one in document order, so after a failure the parameters already read
// remain stored in it. An ERROR child is ignored here; ErrorOf is what reports it.
HRESULT MethodResultFromXml(const Element& response, const std::shared_ptr<const CVynWmiSchema>& schema,
                            CWomClassObject& out, std::wstring* why, const Limits& limits)
{
    const CVynWmiClassDef* cls = VynGetClassDef(out);
    for (const auto& p : response.children)
    {
        const bool isReturn = p->name == "RETURNVALUE";
        if (!isReturn && p->name != "PARAMVALUE")
            continue;
        const std::wstring name = isReturn ? std::wstring(L"ReturnValue") : AttrOr(*p, "NAME");
        // An out object without a class definition makes each lookup fail: a RETURNVALUE is then
        // skipped, and the first PARAMVALUE ends the call with an error.
        const CVynWmiPropertyDef* def = cls ? cls->FindProperty(name) : nullptr;
        if (def == nullptr)
        {
            if (isReturn)
                continue; // a void method's customary 0
            if (why)
                *why = L"the method has no out-parameter " + name;
            return WBEM_E_INVALID_PARAMETER;
        }
        if (HRESULT hr = PutValueFromXml(out, *def, p->First(), schema, why, limits); FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace vynwbem
