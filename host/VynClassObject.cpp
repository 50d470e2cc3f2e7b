// Class objects typed by the schema, and the request context.
#include "VynInstance.h"

#include <host/Vyn2InstUtility.h>
#include <host/VynDispatcher.h>
#include <platform/vynregistry.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <utility>

// ---------------------------------------------------------------------------
CWomContext::CWomContext() = default;
CWomContext::~CWomContext() = default;

// The status goes out with no status object, so flags, code and text are what the sink gets; a
// null sink is refused before it is called.
HRESULT CWomContext::SetStatus(CComPtr<IWbemObjectSink> sink, long flags, HRESULT status, BSTR text)
{
    if (!sink)
        return WBEM_E_INVALID_PARAMETER;
    return sink->SetStatus(flags, status, text, nullptr);
}

// ---------------------------------------------------------------------------
namespace
{
// Reads the whole text as one integer, into s when wantSigned and into u otherwise, so a caller
// must read the one it asked for. Spaces and tabs around it are dropped; empty text, leftovers
// such as "7x" and values beyond 64 bits give false. Base 0 lets the prefix choose the radix:
// "0x10" gives 16 and "010" gives 8.
bool ParseInteger(const std::wstring& text, bool wantSigned, std::int64_t& s, std::uint64_t& u)
{
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == L' ' || text[b] == L'\t'))
        ++b;
    while (e > b && (text[e - 1] == L' ' || text[e - 1] == L'\t'))
        --e;
    if (b == e)
        return false;
    std::wstring t = text.substr(b, e - b);
    wchar_t* end = nullptr;
    // The conversion reports overflow through errno and does not clear it on success, so an older
    // error would otherwise look like one from this text.
    errno = 0;
    if (t[0] == L'-')
    {
        long long v = std::wcstoll(t.c_str(), &end, 0);
        // Comparing with the full size also refuses a NUL inside: for "-5", NUL, "6" the
        // conversion stops after two characters while the size is 4.
        if (errno != 0 || end != t.c_str() + t.size())
            return false;
        if (!wantSigned)
            return false;
        s = v;
        return true;
    }
    if (t[0] == L'+')
        t.erase(0, 1);
    // wcstoull takes a sign of its own and negates, so "+-5" would come out as
    // 18446744073709551611; after one plus a second sign is refused.
    if (t.empty() || t[0] == L'-' || t[0] == L'+')
        return false;
    unsigned long long v = std::wcstoull(t.c_str(), &end, 0);
    if (errno != 0 || end != t.c_str() + t.size())
        return false;
    if (wantSigned)
    {
        // The largest signed value is 9223372036854775807; one more fits the unsigned parse but
        // would turn negative in the cast.
        if (v > static_cast<unsigned long long>(LLONG_MAX))
            return false;
        s = static_cast<std::int64_t>(v);
    }
    else
        u = v;
    return true;
}

// Gives the range as a signed low end and an unsigned high end, as no single 64-bit type holds
// both -9223372036854775808 and 18446744073709551615. Callers compare a signed value with lo as it
// is, and cast it for the test against hi once it is known not to be negative. A type with no case
// here gets the full unsigned range, which is how Uint64 is served.
void IntegerRange(VynCimType t, std::int64_t& lo, std::uint64_t& hi)
{
    switch (t)
    {
    case VynCimType::Sint8:
        lo = INT8_MIN;
        hi = INT8_MAX;
        break;
    case VynCimType::Uint8:
        lo = 0;
        hi = UINT8_MAX;
        break;
    case VynCimType::Sint16:
        lo = INT16_MIN;
        hi = INT16_MAX;
        break;
    case VynCimType::Uint16:
        lo = 0;
        hi = UINT16_MAX;
        break;
    case VynCimType::Sint32:
        lo = INT32_MIN;
        hi = INT32_MAX;
        break;
    case VynCimType::Uint32:
        lo = 0;
        hi = UINT32_MAX;
        break;
    case VynCimType::Sint64:
        lo = INT64_MIN;
        hi = INT64_MAX;
        break;
    default:
        lo = 0;
        hi = UINT64_MAX;
        break;
    }
}

// Text reaches the provider as NUL-terminated strings: a NUL inside would cut
// it short there, so such a value is refused, not stored.
bool HoldsNul(const std::wstring& text)
{
    return text.find(L'\0') != std::wstring::npos;
}

// Checks one single value against the property's type and rewrites it to the kind stored for that
// type: reals as Real, signed integers as Int, unsigned ones as UInt. Null and arrays are dealt
// with before this is called. Text with a NUL gives WBEM_E_INVALID_PARAMETER, the other refusals
// WBEM_E_TYPE_MISMATCH.
HRESULT CoerceScalar(const CVynWmiPropertyDef& def, CVynWmiValue& v)
{
    using K = CVynWmiValue::Kind;
    const K k = v.GetKind();
    switch (def.type)
    {
    case VynCimType::Boolean:
        return k == K::Bool ? S_OK : WBEM_E_TYPE_MISMATCH;
    case VynCimType::Real32:
    case VynCimType::Real64:
        // An integer is taken for a real property too; above 2^53 the double may be a rounded
        // neighbour of it.
        if (k == K::Int)
            v = CVynWmiValue::FromReal(static_cast<double>(v.AsInt()));
        else if (k == K::UInt)
            v = CVynWmiValue::FromReal(static_cast<double>(v.AsUInt()));
        return v.GetKind() == K::Real ? S_OK : WBEM_E_TYPE_MISMATCH;
    case VynCimType::String:
    case VynCimType::DateTime:
    case VynCimType::Reference:
        if (k != K::String)
            return WBEM_E_TYPE_MISMATCH;
        return HoldsNul(v.AsString()) ? WBEM_E_INVALID_PARAMETER : S_OK;
    case VynCimType::Char16:
        if (k != K::String || v.AsString().size() != 1)
            return WBEM_E_TYPE_MISMATCH;
        return HoldsNul(v.AsString()) ? WBEM_E_INVALID_PARAMETER : S_OK;
    case VynCimType::Object:
    {
        if (k != K::Object)
            return WBEM_E_TYPE_MISMATCH;
        // A class object is not a value: what is embedded must be an instance, and where the
        // property names a class, the instance's class must derive from it.
        CWomInstanceData* d = VynAsInstanceData(v.AsObject());
        if (d == nullptr || d->isClass)
            return WBEM_E_TYPE_MISMATCH;
        if (!def.embeddedClass.empty() && !d->cls->DerivesFrom(def.embeddedClass))
            return WBEM_E_TYPE_MISMATCH;
        return S_OK;
    }
    default:
        break;
    }
    // Integers: any integer value in range; 64-bit ones also as decimal text,
    // the form they travel in.
    std::int64_t lo;
    std::uint64_t hi;
    IntegerRange(def.type, lo, hi);
    const bool sig = VynCimTypeIsSigned(def.type);
    if (k == K::String && (def.type == VynCimType::Sint64 || def.type == VynCimType::Uint64))
    {
        // No range check follows here, as ParseInteger already refuses what does not fit 64 bits,
        // and a minus sign for Uint64. Narrower types take no text at this point: "12" is fine for
        // Uint64 and a mismatch for Uint32.
        std::int64_t s = 0;
        std::uint64_t u = 0;
        if (!ParseInteger(v.AsString(), sig, s, u))
            return WBEM_E_TYPE_MISMATCH;
        v = sig ? CVynWmiValue::FromInt(s) : CVynWmiValue::FromUInt(u);
        return S_OK;
    }
    if (k == K::Int)
    {
        std::int64_t x = v.AsInt();
        // For Uint16 lo is 0 and hi is 65535: -1 fails the first test and 70000 the second. The x
        // >= 0 test has to guard the cast, which would turn -1 into the largest unsigned number
        // and make Sint8 refuse it.
        if (x < lo || (x >= 0 && static_cast<std::uint64_t>(x) > hi))
            return WBEM_E_TYPE_MISMATCH;
        if (!sig)
            v = CVynWmiValue::FromUInt(static_cast<std::uint64_t>(x));
        return S_OK;
    }
    if (k == K::UInt)
    {
        std::uint64_t x = v.AsUInt();
        if (x > hi)
            return WBEM_E_TYPE_MISMATCH;
        // x is at most hi here, and for a signed type that is at most 9223372036854775807, so the
        // cast keeps the value.
        if (sig)
            v = CVynWmiValue::FromInt(static_cast<std::int64_t>(x));
        return S_OK;
    }
    return WBEM_E_TYPE_MISMATCH;
}

// Whether CoerceScalar would accept the value as it is, without changing it.
bool InHostForm(const CVynWmiPropertyDef& def, const CVynWmiValue& v)
{
    using K = CVynWmiValue::Kind;
    switch (def.type)
    {
    case VynCimType::Boolean:
        return v.GetKind() == K::Bool;
    case VynCimType::Real32:
    case VynCimType::Real64:
        return v.GetKind() == K::Real;
    case VynCimType::String:
    case VynCimType::DateTime:
    case VynCimType::Reference:
        return v.GetKind() == K::String && !HoldsNul(v.AsString());
    // These two are answered with false even when the value would pass, because their checks go
    // beyond the kind. An array of them therefore takes the converting loop in VynCoerceValue,
    // where CoerceScalar decides.
    case VynCimType::Char16:
    case VynCimType::Object:
        return false;
    default:
        break;
    }
    std::int64_t lo;
    std::uint64_t hi;
    IntegerRange(def.type, lo, hi);
    // The kind has to match the signedness as well as the range: Int 7 for a Uint16 property
    // answers false, since CoerceScalar would change it to UInt 7.
    if (VynCimTypeIsSigned(def.type))
        return v.GetKind() == K::Int && v.AsInt() >= lo &&
               (v.AsInt() < 0 || static_cast<std::uint64_t>(v.AsInt()) <= hi);
    return v.GetKind() == K::UInt && v.AsUInt() <= hi;
}

// The order matters: entry i names the property that takes fields[i] in the SetProperty for
// warning messages, so both lists have to change together.
const wchar_t* const kWarningNames[] = {L"AffectedSettings", L"Arguments",   L"MessageId", L"Message",
                                        L"Category",         L"MessageType", L"Flags",     L"Source"};
} // namespace

// Null is accepted for a property of any type, arrays included, and stays null. An array property
// takes an array and a plain one a single value. A refusal in the middle of an array can leave
// earlier elements converted, so the value passed in should be the caller's own, as it is in
// PutAt.
HRESULT VynCoerceValue(const CVynWmiPropertyDef& def, CVynWmiValue& value)
{
    if (value.IsNull())
        return S_OK;
    if (def.isArray)
    {
        if (value.GetKind() != CVynWmiValue::Kind::Array)
            return WBEM_E_TYPE_MISMATCH;
        // Read first: elements shared with other values stay shared.
        const auto& elements = std::as_const(value).AsArray();
        // An empty array passes here, as all_of is true for no elements. The elements Int 1 and
        // Int 2 for a Uint16 property do not pass and are converted one by one below.
        if (std::all_of(elements.begin(), elements.end(),
                        [&def](const CVynWmiValue& e) { return InHostForm(def, e); }))
            return S_OK;
        for (auto& e : value.AsArray())
        {
            // Null elements and nested arrays have no stored form inside an array, so one of them
            // refuses the whole value.
            if (e.IsNull() || e.GetKind() == CVynWmiValue::Kind::Array)
                return WBEM_E_TYPE_MISMATCH;
            if (HRESULT hr = CoerceScalar(def, e); FAILED(hr))
                return hr;
        }
        return S_OK;
    }
    if (value.GetKind() == CVynWmiValue::Kind::Array)
        return WBEM_E_TYPE_MISMATCH;
    return CoerceScalar(def, value);
}

// ---------------------------------------------------------------------------
CWomClassObject::CWomClassObject(CWomContext* context) : m_context(context) {}

CWomClassObject::CWomClassObject(const CWomClassObject& other) : m_context(other.m_context)
{
    Attach(other.m_data); // shared until either side changes it
}

CWomClassObject& CWomClassObject::operator=(const CWomClassObject& other)
{
    if (this != &other)
    {
        m_context = other.m_context;
        Attach(other.m_data);
    }
    return *this;
}

// The reference moves along with the pointer, so the count stays the same and the source is left
// empty.
CWomClassObject::CWomClassObject(CWomClassObject&& other) noexcept
    : m_context(other.m_context), m_data(std::exchange(other.m_data, nullptr))
{
}

CWomClassObject& CWomClassObject::operator=(CWomClassObject&& other) noexcept
{
    // Without this test a self-move would release the data and then go on using the pointer to it.
    if (this != &other)
    {
        if (m_data)
            m_data->Release();
        m_context = other.m_context;
        m_data = std::exchange(other.m_data, nullptr);
    }
    return *this;
}

CWomClassObject::~CWomClassObject()
{
    if (m_data)
        m_data->Release();
}

// Takes a reference on the new data before dropping the old one: if both are the same object with
// a count of 1, the count goes 1, 2, 1 and never reaches 0, where the data would be gone. Null is
// allowed and empties the object.
void CWomClassObject::Attach(CWomInstanceData* data)
{
    if (data)
        data->AddRef();
    if (m_data)
        m_data->Release();
    m_data = data;
}

// Turns this object into a class object, using the context's schema or, where there is none, the
// default one. An unknown name empties the object, whereas a missing schema leaves it as it was.
HRESULT CWomClassObject::CreateClass(CComBSTR& className)
{
    std::shared_ptr<const CVynWmiSchema> schema = m_context ? m_context->GetSchema() : nullptr;
    if (!schema)
        schema = CVynWmiSchema::Default();
    if (!schema)
        return WBEM_E_CRITICAL_ERROR;
    const CVynWmiClassDef* def = schema->FindClass(className.m_str ? className.m_str : L"");
    if (def == nullptr)
    {
        Attach(nullptr);
        return WBEM_E_INVALID_CLASS;
    }
    // The data is given the shared schema along with def, because def points into that schema and
    // has to stay valid as long as the data uses it.
    Attach(new CWomInstanceData(std::move(schema), def, true));
    return S_OK;
}

// Works from a class object whose class is not abstract. Attach releases what the instance held
// before. An instance that has a context keeps it; one without takes the context of this object.
HRESULT CWomClassObject::SpawnInstanceFromClass(CWomClassObject& instance)
{
    if (m_data == nullptr || !m_data->isClass)
        return WBEM_E_INVALID_OPERATION;
    if (m_data->cls->IsAbstract())
        return WBEM_E_INVALID_OPERATION;
    instance.Attach(CWomInstanceData::SpawnFrom(*m_data));
    if (instance.m_context == nullptr)
        instance.m_context = m_context;
    return S_OK;
}

bool CWomClassObject::IsClass() const
{
    return m_data != nullptr && m_data->isClass;
}

bool CWomClassObject::IsEmpty() const
{
    return m_data == nullptr;
}

// The text belongs to the class definition, not to the property values, so writing a property does
// not disturb it. An empty object gives an empty string, so the result is never null.
const wchar_t* CWomClassObject::GetClassName() const
{
    return m_data ? m_data->cls->GetName().c_str() : L"";
}

namespace
{
// Makes the data ours to change.
void PrepareWrite(CWomInstanceData*& data)
{
    // With a count of 1 the data is written in place. Otherwise the caller's pointer, passed by
    // reference, is switched to a clone and the other holders keep the old values. Value pointers
    // taken earlier through GetValue then still refer to the old data and do not show the write.
    if (data->RefCount() > 1)
    {
        CWomInstanceData* copy = data->Clone();
        copy->AddRef();
        data->Release();
        data = copy;
    }
}

// The property of that name; the one after the last set is tried first.
const CVynWmiPropertyDef* FindForWrite(CWomInstanceData* data, const wchar_t* name)
{
    const auto& props = data->cls->GetProperties();
    // Setting properties in class order needs no search: once index 0 is set, nextSet is 1 and one
    // string comparison finds the next. The comparison is exact, so a name spelled in another way
    // goes to FindProperty. Shared data neither uses nor moves nextSet, as moving it would write
    // to data that others hold.
    const bool own = data->RefCount() == 1;
    if (own && data->nextSet < props.size() && std::wcscmp(props[data->nextSet].name.c_str(), name) == 0)
        return &props[data->nextSet++];
    const CVynWmiPropertyDef* def = data->cls->FindProperty(name);
    // After the last property this equals the number of properties; the size test above keeps that
    // from being used as an index.
    if (own && def != nullptr)
        data->nextSet = def->index + 1;
    return def;
}

std::atomic<VynPropertyMistakeHook> g_mistakeHook{nullptr};

// A property the class lacks or a value of the wrong type: told to the hook.
HRESULT Mistake(const CWomInstanceData* data, const wchar_t* name, HRESULT hr)
{
    // Other codes, such as WBEM_E_INVALID_PARAMETER for text with a NUL, are not reported. hr
    // comes back unchanged either way, so callers can return the result directly.
    if (hr != WBEM_E_NOT_FOUND && hr != WBEM_E_TYPE_MISMATCH)
        return hr;
    if (const VynPropertyMistakeHook hook = g_mistakeHook.load(std::memory_order_acquire))
        hook(data->cls->GetName().c_str(), name, hr);
    return hr;
}

// The property `name` is to be written: its definition, or null with `hr`.
const CVynWmiPropertyDef* WriteStart(CWomInstanceData* data, const wchar_t* name, HRESULT& hr)
{
    // Set before the checks, so it still says not found when a definition is returned; callers
    // must read hr only when the result is null. Null data or a null name is not told to the hook,
    // as there is no class or property to report.
    hr = WBEM_E_NOT_FOUND;
    if (data == nullptr || name == nullptr)
        return nullptr;
    const CVynWmiPropertyDef* def = FindForWrite(data, name);
    if (def == nullptr)
        hr = Mistake(data, name, WBEM_E_NOT_FOUND);
    return def;
}

// The value is coerced before PrepareWrite, so a refused one neither clones shared data nor
// changes the object. It comes in by value, and the conversion works on that copy.
HRESULT PutAt(CWomInstanceData*& data, const CVynWmiPropertyDef& def, const wchar_t* name, CVynWmiValue value)
{
    if (HRESULT hr = VynCoerceValue(def, value); FAILED(hr))
        return Mistake(data, name, hr);
    PrepareWrite(data);
    data->values[def.index] = std::move(value);
    return S_OK;
}

// An integer into an integer property (not an array): range-checked and
// kept as the property's signedness says, straight into its value; any
// other property takes it through the general checks.
HRESULT PutIntegerAt(CWomInstanceData*& data, const CVynWmiPropertyDef& def, const wchar_t* name,
                     bool isSigned, std::uint64_t bits)
{
    // bits carries both signednesses: -1 arrives as 18446744073709551615 with isSigned set, and
    // this cast gives -1 back. That is in range for Sint16 and refused for Uint16, whose lo is 0.
    const auto asSigned = static_cast<std::int64_t>(bits);
    if (def.isArray || !VynCimTypeIsInteger(def.type))
        return PutAt(data, def, name,
                     isSigned ? CVynWmiValue::FromInt(asSigned) : CVynWmiValue::FromUInt(bits));
    std::int64_t lo;
    std::uint64_t hi;
    IntegerRange(def.type, lo, hi);
    const bool fits = isSigned
                          ? asSigned >= lo && (asSigned < 0 || static_cast<std::uint64_t>(asSigned) <= hi)
                          : bits <= hi;
    if (!fits)
        return Mistake(data, name, WBEM_E_TYPE_MISMATCH);
    PrepareWrite(data);
    CVynWmiValue& slot = data->values[def.index];
    // The stored kind follows the property, not the argument. The range check makes the chosen
    // view exact: the hi of a signed property keeps unsigned input below 2^63, and the lo of an
    // unsigned one keeps negative input out.
    if (VynCimTypeIsSigned(def.type))
        slot.AssignInt(asSigned);
    else
        slot.AssignUInt(bits);
    return S_OK;
}

HRESULT PutInteger(CWomInstanceData*& data, const wchar_t* name, bool isSigned, std::uint64_t bits)
{
    HRESULT hr;
    const CVynWmiPropertyDef* def = WriteStart(data, name, hr);
    return def == nullptr ? hr : PutIntegerAt(data, *def, name, isSigned, bits);
}

bool IsText(const CVynWmiPropertyDef& def)
{
    return !def.isArray && (def.type == VynCimType::String || def.type == VynCimType::DateTime ||
                            def.type == VynCimType::Reference);
}

HRESULT Put(CWomInstanceData*& data, const wchar_t* name, CVynWmiValue value)
{
    HRESULT hr;
    const CVynWmiPropertyDef* def = WriteStart(data, name, hr);
    return def == nullptr ? hr : PutAt(data, *def, name, std::move(value));
}

// Finds the slot for reading, without telling the mistake hook. A property that is NULL still
// gives a pointer, to a null value; a null pointer means there is no data, no name or no such
// property, and hr then says not found.
const CVynWmiValue* Lookup(const CWomInstanceData* data, const wchar_t* name, const CVynWmiPropertyDef*& def,
                           HRESULT& hr)
{
    hr = S_OK;
    if (data == nullptr || name == nullptr || (def = data->cls->FindProperty(name)) == nullptr)
    {
        hr = WBEM_E_NOT_FOUND;
        return nullptr;
    }
    return &data->values[def->index];
}

// The common start of the getters: argument checks and the lookup.
const CVynWmiValue* ReadStart(const CWomInstanceData* data, const wchar_t* name, const long* reserved,
                              bool outOk, const CVynWmiPropertyDef*& def, HRESULT& hr)
{
    // These arguments are checked before the name is looked up, so a bad call gives
    // WBEM_E_INVALID_PARAMETER even for an unknown property.
    if (reserved != nullptr || !outOk)
    {
        hr = WBEM_E_INVALID_PARAMETER;
        return nullptr;
    }
    return Lookup(data, name, def, hr);
}

CVynWmiValue StringArray(const std::vector<CVynString>& values)
{
    CVynWmiValue::Array a;
    a.reserve(values.size());
    for (const auto& v : values)
        a.push_back(CVynWmiValue::FromString(v));
    return CVynWmiValue::FromArray(std::move(a));
}
} // namespace

VynPropertyMistakeHook VynSetPropertyMistakeHook(VynPropertyMistakeHook hook)
{
    // Returns the previous hook, so a caller can put it back later. The release side pairs with
    // the acquire load in Mistake: what was set up before the exchange is visible when the hook
    // runs.
    return g_mistakeHook.exchange(hook, std::memory_order_acq_rel);
}

HRESULT CWomClassObject::SetProperty(const wchar_t* name, const wchar_t* value)
{
    HRESULT hr;
    const CVynWmiPropertyDef* def = WriteStart(m_data, name, hr);
    if (def == nullptr)
        return hr;
    // A null pointer stores NULL. Text for a property that is not plain text goes through
    // VynCoerceValue: "12" becomes 12 in a Uint64 property but is refused for a Uint32 one.
    if (value == nullptr || !IsText(*def))
        return PutAt(m_data, *def, name, value ? CVynWmiValue::FromString(value) : CVynWmiValue());
    // A text property takes the text straight into its value (a C string
    // holds no NUL): no text made on the way.
    PrepareWrite(m_data);
    m_data->values[def->index].AssignString(value, std::wcslen(value));
    return S_OK;
}

HRESULT CWomClassObject::SetProperty(const wchar_t* name, const std::vector<CVynString>& values)
{
    return Put(m_data, name, StringArray(values));
}

HRESULT CWomClassObject::SetProperty(const wchar_t* name, const std::vector<CComBSTR>& values)
{
    CVynWmiValue::Array a;
    a.reserve(values.size());
    // A null BSTR becomes empty text, because VynCoerceValue refuses an array with null elements.
    for (const auto& v : values)
        a.push_back(CVynWmiValue::FromString(v.m_str ? v.m_str : L""));
    return Put(m_data, name, CVynWmiValue::FromArray(std::move(a)));
}

// Builds one embedded object per message and stores them together in a single Put at the end. A
// message that cannot be built returns before that and leaves the property as it was. An empty
// list stores an empty array, not NULL.
HRESULT CWomClassObject::SetProperty(const wchar_t* name, const std::vector<WarningMessageObj>& messages)
{
    const CVynWmiPropertyDef* def = nullptr;
    if (m_data == nullptr || name == nullptr || (def = m_data->cls->FindProperty(name)) == nullptr)
        return WBEM_E_NOT_FOUND;
    if (def->type != VynCimType::Object || !def->isArray)
        return WBEM_E_TYPE_MISMATCH;
    // The fixed name applies where the property names no class. The conditional yields a temporary
    // in either case, which the const reference keeps alive to the end of the function.
    const std::wstring& className =
        def->embeddedClass.empty() ? std::wstring(L"Ruva_VlanWarningMessage") : def->embeddedClass;
    const CVynWmiClassDef* msgClass = m_data->schema->FindClass(className);
    if (msgClass == nullptr)
        return WBEM_E_INVALID_CLASS;
    CVynWmiValue::Array items;
    items.reserve(messages.size());
    for (const auto& m : messages)
    {
        // The reference in holder has to stay the sole one while the fields are put: with a
        // second, PrepareWrite would switch d to a clone, and holder would keep an object without
        // the values.
        CVynWmiObjectRef holder(new CWomInstanceData(m_data->schema, msgClass, false));
        auto* d = static_cast<CWomInstanceData*>(holder.get());
        const CVynWmiValue fields[] = {
            StringArray(m.affectedSettings),     StringArray(m.arguments),
            CVynWmiValue::FromUInt(m.messageId), CVynWmiValue::FromString(m.message),
            CVynWmiValue::FromUInt(m.category),  CVynWmiValue::FromUInt(m.messageType),
            CVynWmiValue::FromUInt(m.flags),     CVynWmiValue::FromString(m.source),
        };
        for (size_t i = 0; i < std::size(kWarningNames); ++i)
            if (HRESULT hr = Put(d, kWarningNames[i], fields[i]); FAILED(hr))
                return hr;
        items.push_back(CVynWmiValue::FromObject(std::move(holder)));
    }
    return Put(m_data, name, CVynWmiValue::FromArray(std::move(items)));
}

HRESULT CWomClassObject::PutValue(const wchar_t* name, CVynWmiValue value)
{
    return Put(m_data, name, std::move(value));
}

// The pointer goes into this object's data, so it should not be kept past a write to the object,
// its reassignment or its end.
const CVynWmiValue* CWomClassObject::GetValue(const wchar_t* name) const
{
    const CVynWmiPropertyDef* def = nullptr;
    HRESULT hr;
    return Lookup(m_data, name, def, hr);
}

HRESULT CWomClassObject::SetPropertyBool(const wchar_t* name, bool value)
{
    return Put(m_data, name, CVynWmiValue::FromBool(value));
}

HRESULT CWomClassObject::SetPropertySint64(const wchar_t* name, long long value)
{
    // The cast keeps the bit pattern, and the true makes PutIntegerAt read it back as signed.
    return PutInteger(m_data, name, true, static_cast<std::uint64_t>(value));
}

// The elements start as Int whatever the property's type. For an unsigned property VynCoerceValue
// turns them into UInt, and one negative element refuses the whole array.
HRESULT CWomClassObject::SetPropertySint64(const wchar_t* name, const std::vector<int>& values)
{
    CVynWmiValue::Array a;
    a.reserve(values.size());
    for (int v : values)
        a.push_back(CVynWmiValue::FromInt(v));
    return Put(m_data, name, CVynWmiValue::FromArray(std::move(a)));
}

HRESULT CWomClassObject::SetPropertyUint16(const wchar_t* name, std::uint16_t value)
{
    return PutInteger(m_data, name, false, value);
}

HRESULT CWomClassObject::SetPropertyUint32(const wchar_t* name, std::uint32_t value)
{
    return PutInteger(m_data, name, false, value);
}

HRESULT CWomClassObject::SetPropertyUint64(const wchar_t* name, std::uint64_t value)
{
    return PutInteger(m_data, name, false, value);
}

HRESULT CWomClassObject::SetPropertyNull(const wchar_t* name)
{
    return Put(m_data, name, CVynWmiValue());
}

HRESULT CWomClassObject::GetPropertyHandle(const wchar_t* name, CWomPropertyHandle& handle) const
{
    using Form = CWomPropertyHandle::Form;
    // Reset first, so that a failed lookup does not leave the handle naming a property from an
    // earlier call.
    handle = CWomPropertyHandle();
    const CVynWmiPropertyDef* def = nullptr;
    if (m_data == nullptr || name == nullptr || (def = m_data->cls->FindProperty(name)) == nullptr)
        return m_data != nullptr && name != nullptr ? Mistake(m_data, name, WBEM_E_NOT_FOUND)
                                                    : WBEM_E_NOT_FOUND;
    handle.m_cls = m_data->cls;
    handle.m_def = def;
    // The form records which direct write the type allows, so the handle puts need not look at the
    // type again. Arrays, reals, characters and embedded objects keep the form a new handle has.
    // For integers the range is stored too: a Uint16 property gives 0 to 65535.
    if (IsText(*def))
        handle.m_form = Form::Text;
    else if (!def->isArray && def->type == VynCimType::Boolean)
        handle.m_form = Form::Bool;
    else if (!def->isArray && VynCimTypeIsInteger(def->type))
    {
        handle.m_form = VynCimTypeIsSigned(def->type) ? Form::Signed : Form::Unsigned;
        IntegerRange(def->type, handle.m_lo, handle.m_hi);
    }
    return S_OK;
}

namespace
{
// The property a handle names, when it is one of the data's class.
const CVynWmiPropertyDef* Owned(const CWomInstanceData* data, const CVynWmiClassDef* cls,
                                const CVynWmiPropertyDef* def)
{
    if (data == nullptr || def == nullptr)
        return nullptr;
    // It must be the very same class definition; one of equal name from another schema, or a
    // derived one, is refused. The handle's definition supplies the index into values, which fits
    // the layout of that class. A mismatch is reported as a property not found, while an empty
    // object or handle is not reported.
    if (cls != data->cls)
    {
        Mistake(data, def->name.c_str(), WBEM_E_NOT_FOUND);
        return nullptr;
    }
    return def;
}
} // namespace

const CVynWmiPropertyDef* CWomClassObject::Resolve(const CWomPropertyHandle& property) const
{
    return Owned(m_data, property.m_cls, property.m_def);
}

// The handle puts: straight into the value when the handle's form allows,
// else through the general checks (which give the errors).
HRESULT CWomClassObject::SetProperty(const CWomPropertyHandle& property, std::wstring_view text)
{
    const CVynWmiPropertyDef* def = Owned(m_data, property.m_cls, property.m_def);
    if (def == nullptr)
        return WBEM_E_NOT_FOUND;
    // Without a NUL, find gives npos and substr keeps everything. The text "ab", NUL, "c" is
    // stored as "ab", whereas PutValue would refuse it with WBEM_E_INVALID_PARAMETER.
    text = text.substr(0, text.find(L'\0')); // as the C string would end
    if (property.m_form != CWomPropertyHandle::Form::Text)
        return PutAt(m_data, *def, def->name.c_str(), CVynWmiValue::FromString(std::wstring(text)));
    PrepareWrite(m_data);
    m_data->values[def->index].AssignString(text.data(), text.size());
    return S_OK;
}

HRESULT CWomClassObject::SetPropertyBool(const CWomPropertyHandle& property, bool value)
{
    const CVynWmiPropertyDef* def = Owned(m_data, property.m_cls, property.m_def);
    if (def == nullptr)
        return WBEM_E_NOT_FOUND;
    if (property.m_form != CWomPropertyHandle::Form::Bool)
        return PutAt(m_data, *def, def->name.c_str(), CVynWmiValue::FromBool(value));
    PrepareWrite(m_data);
    m_data->values[def->index].AssignBool(value);
    return S_OK;
}

HRESULT CWomClassObject::SetPropertySint64(const CWomPropertyHandle& property, long long value)
{
    using Form = CWomPropertyHandle::Form;
    const CVynWmiPropertyDef* def = Owned(m_data, property.m_cls, property.m_def);
    if (def == nullptr)
        return WBEM_E_NOT_FOUND;
    const auto bits = static_cast<std::uint64_t>(value);
    // A negative value must not be compared as bits: -1 is 18446744073709551615 there and would
    // exceed the hi of a signed property.
    const bool fits = value >= property.m_lo && (value < 0 || bits <= property.m_hi);
    // PutIntegerAt repeats the check and so produces the error and the report for a value out of
    // range; it also converts for properties of other types, such as reals.
    if (!fits || (property.m_form != Form::Signed && property.m_form != Form::Unsigned))
        return PutIntegerAt(m_data, *def, def->name.c_str(), true, bits);
    PrepareWrite(m_data);
    CVynWmiValue& slot = m_data->values[def->index];
    if (property.m_form == Form::Signed)
        slot.AssignInt(value);
    else
        slot.AssignUInt(bits);
    return S_OK;
}

HRESULT CWomClassObject::SetPropertyUint64(const CWomPropertyHandle& property, std::uint64_t value)
{
    using Form = CWomPropertyHandle::Form;
    const CVynWmiPropertyDef* def = Owned(m_data, property.m_cls, property.m_def);
    if (def == nullptr)
        return WBEM_E_NOT_FOUND;
    // The low end needs no test: the value is unsigned, and lo is 0 or below for the integer
    // types.
    if (value > property.m_hi || (property.m_form != Form::Signed && property.m_form != Form::Unsigned))
        return PutIntegerAt(m_data, *def, def->name.c_str(), false, value);
    PrepareWrite(m_data);
    CVynWmiValue& slot = m_data->values[def->index];
    if (property.m_form == Form::Signed)
        slot.AssignInt(static_cast<std::int64_t>(value));
    else
        slot.AssignUInt(value);
    return S_OK;
}

// The value is copied into PutAt's parameter, so a conversion leaves the caller's value alone.
HRESULT CWomClassObject::PutValue(const CWomPropertyHandle& property, const CVynWmiValue& value)
{
    const CVynWmiPropertyDef* def = Owned(m_data, property.m_cls, property.m_def);
    return def == nullptr ? WBEM_E_NOT_FOUND : PutAt(m_data, *def, def->name.c_str(), value);
}

// Null means that the object is empty or the handle belongs to another class; a property that is
// NULL gives a pointer to a null value instead.
const CVynWmiValue* CWomClassObject::GetValue(const CWomPropertyHandle& property) const
{
    const CVynWmiPropertyDef* def = Owned(m_data, property.m_cls, property.m_def);
    return def == nullptr ? nullptr : &m_data->values[def->index];
}

// Serves the types stored as text, and 64-bit integers, which are written out in decimal. The
// checks come first, so a failed call leaves value and isNull untouched. For NULL the text is
// emptied, and isNull, if given, tells that apart from a stored empty text.
HRESULT CWomClassObject::GetProperty(const wchar_t* name, CComBSTR& value, bool* isNull, long* reserved) const
{
    const CVynWmiPropertyDef* def = nullptr;
    HRESULT hr;
    const CVynWmiValue* v = ReadStart(m_data, name, reserved, true, def, hr);
    if (v == nullptr)
        return hr;
    if (def->isArray)
        return WBEM_E_TYPE_MISMATCH;
    switch (def->type)
    {
    case VynCimType::String:
    case VynCimType::DateTime:
    case VynCimType::Reference:
    case VynCimType::Char16:
    case VynCimType::Sint64: // 64-bit integers travel as text
    case VynCimType::Uint64:
        break;
    default:
        return WBEM_E_TYPE_MISMATCH;
    }
    if (isNull)
        *isNull = v->IsNull();
    if (v->IsNull())
        value.Empty();
    else if (v->GetKind() == CVynWmiValue::Kind::String)
        value = v->AsString().c_str();
    else if (v->GetKind() == CVynWmiValue::Kind::Int)
        value = std::to_wstring(v->AsInt()).c_str();
    else
        value = std::to_wstring(v->AsUInt()).c_str();
    return S_OK;
}

// Takes any integer type and judges by the stored number: a Uint64 property holding 7 reads as 7,
// while 4294967296 or a negative number is a type mismatch. For NULL the call succeeds without
// writing *value, so a caller that must know has to pass isNull.
HRESULT CWomClassObject::GetProperty(const wchar_t* name, std::uint32_t* value, bool* isNull,
                                     long* reserved) const
{
    const CVynWmiPropertyDef* def = nullptr;
    HRESULT hr;
    const CVynWmiValue* v = ReadStart(m_data, name, reserved, value != nullptr, def, hr);
    if (v == nullptr)
        return hr;
    if (def->isArray || !VynCimTypeIsInteger(def->type))
        return WBEM_E_TYPE_MISMATCH;
    if (v->IsNull())
    {
        if (isNull)
            *isNull = true;
        return S_OK;
    }
    std::uint64_t x;
    if (v->GetKind() == CVynWmiValue::Kind::Int)
    {
        if (v->AsInt() < 0)
            return WBEM_E_TYPE_MISMATCH;
        x = static_cast<std::uint64_t>(v->AsInt());
    }
    else
        x = v->AsUInt();
    if (x > UINT32_MAX)
        return WBEM_E_TYPE_MISMATCH;
    if (isNull)
        *isNull = false;
    *value = static_cast<std::uint32_t>(x);
    return S_OK;
}

HRESULT CWomClassObject::GetProperty(const wchar_t* name, std::vector<CComBSTR>& values, bool* isNull,
                                     long* reserved) const
{
    const CVynWmiPropertyDef* def = nullptr;
    HRESULT hr;
    const CVynWmiValue* v = ReadStart(m_data, name, reserved, true, def, hr);
    if (v == nullptr)
        return hr;
    if (def->type != VynCimType::String && def->type != VynCimType::Reference &&
        def->type != VynCimType::DateTime)
        return WBEM_E_TYPE_MISMATCH;
    // Cleared once the type has been accepted, so a refused call keeps the old list. NULL and an
    // empty array both end as an empty list; isNull tells them apart.
    values.clear();
    if (isNull)
        *isNull = v->IsNull();
    if (!def->isArray)
    {
        // A single text reads as a list of one, so a method whose parameters
        // serve several setting kinds can carry a multi-string value too.
        if (!v->IsNull())
            values.emplace_back(v->AsString().c_str());
    }
    else if (!v->IsNull())
    {
        values.reserve(v->AsArray().size());
        for (const auto& e : v->AsArray())
            values.emplace_back(e.AsString().c_str());
    }
    return S_OK;
}

// Besides integers this reads a String property that holds a number, by the rules of ParseInteger:
// " 42 " gives 42 and "abc" is a type mismatch. DateTime and Reference properties are refused. As
// in the 32-bit getter, NULL succeeds and leaves *value as it was.
HRESULT CWomClassObject::GetPropertySint64(const wchar_t* name, long long* value, bool* isNull,
                                           long* reserved) const
{
    const CVynWmiPropertyDef* def = nullptr;
    HRESULT hr;
    const CVynWmiValue* v = ReadStart(m_data, name, reserved, value != nullptr, def, hr);
    if (v == nullptr)
        return hr;
    if (def->isArray)
        return WBEM_E_TYPE_MISMATCH;
    const bool text = def->type == VynCimType::String;
    if (!VynCimTypeIsInteger(def->type) && !text)
        return WBEM_E_TYPE_MISMATCH;
    if (v->IsNull())
    {
        if (isNull)
            *isNull = true;
        return S_OK;
    }
    long long x;
    if (v->GetKind() == CVynWmiValue::Kind::String)
    {
        // A text parameter that carries a number.
        std::int64_t s = 0;
        std::uint64_t u = 0;
        if (!ParseInteger(v->AsString(), true, s, u))
            return WBEM_E_TYPE_MISMATCH;
        x = s;
    }
    else if (v->GetKind() == CVynWmiValue::Kind::Int)
        x = v->AsInt();
    else
    {
        // Above 9223372036854775807 an unsigned value has no signed form, so it is refused and not
        // wrapped to a negative one.
        if (v->AsUInt() > static_cast<std::uint64_t>(LLONG_MAX))
            return WBEM_E_TYPE_MISMATCH;
        x = static_cast<long long>(v->AsUInt());
    }
    if (isNull)
        *isNull = false;
    *value = x;
    return S_OK;
}

HRESULT CWomClassObject::Indicate(CComPtr<IWbemObjectSink> sink)
{
    if (!sink)
        return WBEM_E_INVALID_PARAMETER;
    if (m_data == nullptr)
        return WBEM_E_INVALID_OBJECT;
    IWbemClassObject* object = m_data;
    // The sink takes its own reference; a later change here copies first.
    return sink->Indicate(1, &object);
}

// A missing key or value, another value type and a failed read all end in the default prefix with
// S_OK, so the result code does not tell whether a prefix was configured.
HRESULT CWomClassObject::GetTeamPrefixValue(CWomContext* context, CComBSTR& prefix)
{
    static const wchar_t kDefault[] = L"TEAM : ";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ZUBARO\\Network_Services\\VYN2", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
    {
        prefix = kDefault;
        return S_OK;
    }
    DWORD type = 0, size = 0;
    std::wstring text;
    bool found = false;
    // The first query passes no buffer and gets type and size, the size in bytes; the second one
    // reads the text.
    if (RegQueryValueExW(key, L"TeamPrefix", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ))
    {
        // One character more than the reported size, because a registry string need not be stored
        // with its NUL. Seven characters get 8 slots, and the last slot is set to NUL after the
        // read, so taking the buffer as a C string ends inside it.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, L"TeamPrefix", nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                             &bytes) == ERROR_SUCCESS)
        {
            buffer.back() = L'\0';
            text = buffer.data();
            found = true;
        }
    }
    RegCloseKey(key);
    // The decision rests on found and not on the text being empty, so a prefix stored as empty
    // text is used as it is.
    prefix = found ? text.c_str() : kDefault;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Host-side helpers.
std::vector<VynPropertyView> VynGetProperties(const CWomClassObject& object)
{
    std::vector<VynPropertyView> out;
    const CWomInstanceData* d = object.Data();
    if (d == nullptr)
        return out;
    const auto& props = d->cls->GetProperties();
    out.reserve(props.size());
    // Slot i of values belongs to property i of the class, which is what makes this pairing right.
    // The views point into the object's data and its class, so they must not be used after the
    // object is written or destroyed.
    for (size_t i = 0; i < props.size(); ++i)
        out.push_back(VynPropertyView{&props[i], &d->values[i]});
    return out;
}

const CVynWmiClassDef* VynGetClassDef(const CWomClassObject& object)
{
    return object.Data() ? object.Data()->cls : nullptr;
}

// The array has one slot per property in class order; its length is not returned and has to be
// taken from the class definition. An empty object gives null.
const CVynWmiValue* VynGetValueArray(const CWomClassObject& object)
{
    return object.Data() ? object.Data()->values.data() : nullptr;
}

// The result shares the value's data, and a write to it clones first, so the value stays
// unchanged. It has no context. A value that is not an object gives an empty result.
CWomClassObject VynObjectFromValue(const CVynWmiValue& value)
{
    CWomClassObject o(nullptr);
    if (value.GetKind() == CVynWmiValue::Kind::Object)
        o.Attach(VynAsInstanceData(value.AsObject()));
    return o;
}

// Shares the data instead of copying it: the next write to the object clones, and the value keeps
// what it held at this moment. An empty object becomes a null value.
CVynWmiValue VynValueFromObject(const CWomClassObject& object)
{
    if (object.Data() == nullptr)
        return CVynWmiValue();
    return CVynWmiValue::FromObject(CVynWmiObjectRef(object.Data()));
}

HRESULT VynPutValue(CWomClassObject& object, const wchar_t* name, CVynWmiValue value)
{
    return object.PutValue(name, std::move(value));
}

namespace
{
// Turns one text into a value for the property, or for one element if it is an array. A failure
// sets error, if given, and returns WBEM_E_TYPE_MISMATCH whatever the cause. Booleans and reals
// return from their own case; text and integers break out to CoerceScalar, which checks length,
// NUL and range.
HRESULT ScalarFromText(const CVynWmiPropertyDef& def, const std::wstring& text, CVynWmiValue& out,
                       std::wstring* error)
{
    auto fail = [&](const std::wstring& why)
    {
        if (error)
            *error = why;
        return WBEM_E_TYPE_MISMATCH;
    };
    switch (def.type)
    {
    case VynCimType::Boolean:
        if (VynNameIEquals(text, L"true") || text == L"1")
            out = CVynWmiValue::FromBool(true);
        else if (VynNameIEquals(text, L"false") || text == L"0")
            out = CVynWmiValue::FromBool(false);
        else
            return fail(L"'" + text + L"' is not a boolean (TRUE or FALSE)");
        return S_OK;
    case VynCimType::Real32:
    case VynCimType::Real64:
    {
        wchar_t* end = nullptr;
        errno = 0;
        double d = std::wcstod(text.c_str(), &end);
        // When nothing can be converted, end stays at the start, which for empty text is also its
        // end; hence the separate test for empty text.
        if (text.empty() || errno != 0 || end != text.c_str() + text.size())
            return fail(L"'" + text + L"' is not a number");
        out = CVynWmiValue::FromReal(d);
        return S_OK;
    }
    case VynCimType::Object:
        return fail(L"an embedded object cannot be given as text");
    case VynCimType::String:
    case VynCimType::DateTime:
    case VynCimType::Reference:
    case VynCimType::Char16:
        out = CVynWmiValue::FromString(text);
        break;
    default:
    {
        std::int64_t s = 0;
        std::uint64_t u = 0;
        const bool sig = VynCimTypeIsSigned(def.type);
        // Refusals have two wordings: for Uint8, "abc" and "-1" stop here as not valid, while
        // "300" parses and is then found out of range, above 255, by CoerceScalar.
        if (!ParseInteger(text, sig, s, u))
            return fail(L"'" + text + L"' is not a valid " + VynCimTypeName(def.type));
        out = sig ? CVynWmiValue::FromInt(s) : CVynWmiValue::FromUInt(u);
        break;
    }
    }
    if (HRESULT hr = CoerceScalar(def, out); FAILED(hr))
        return fail(L"'" + text + L"' is out of range for " + VynCimTypeName(def.type));
    return S_OK;
}
} // namespace

// An empty object, a null name and an unknown property all end in the same message; a null name is
// shown as empty quotes.
static const CVynWmiPropertyDef* PropertyOrError(const CWomClassObject& object, const wchar_t* name,
                                                 std::wstring* error)
{
    const CVynWmiClassDef* cls = VynGetClassDef(object);
    const CVynWmiPropertyDef* def = cls && name ? cls->FindProperty(name) : nullptr;
    if (def == nullptr && error)
        *error = std::wstring(L"no property '") + (name ? name : L"") + L"'";
    return def;
}

HRESULT VynSetPropertyFromText(CWomClassObject& object, const wchar_t* name, const std::wstring& text,
                               std::wstring* error)
{
    const CVynWmiPropertyDef* def = PropertyOrError(object, name, error);
    if (def == nullptr)
        return WBEM_E_NOT_FOUND;
    // One text for an array property becomes an array of one. The two functions call each other
    // without looping: this one passes on array properties, and VynSetPropertyFromTexts passes
    // back those that are not arrays.
    if (def->isArray)
        return VynSetPropertyFromTexts(object, name, {text}, error);
    CVynWmiValue v;
    if (HRESULT hr = ScalarFromText(*def, text, v, error); FAILED(hr))
        return hr;
    return VynPutValue(object, name, std::move(v));
}

HRESULT VynSetPropertyFromTexts(CWomClassObject& object, const wchar_t* name,
                                const std::vector<std::wstring>& texts, std::wstring* error)
{
    const CVynWmiPropertyDef* def = PropertyOrError(object, name, error);
    if (def == nullptr)
        return WBEM_E_NOT_FOUND;
    if (!def->isArray)
    {
        if (texts.size() != 1)
        {
            if (error)
                *error = std::wstring(L"'") + name + L"' takes one value";
            return WBEM_E_TYPE_MISMATCH;
        }
        return VynSetPropertyFromText(object, name, texts[0], error);
    }
    // The values are collected first and put in one go, so one bad text leaves the whole property
    // as it was. An empty list stores an empty array, not NULL.
    CVynWmiValue::Array items;
    for (const auto& t : texts)
    {
        CVynWmiValue v;
        if (HRESULT hr = ScalarFromText(*def, t, v, error); FAILED(hr))
            return hr;
        items.push_back(std::move(v));
    }
    return VynPutValue(object, name, CVynWmiValue::FromArray(std::move(items)));
}

// {a, b, c} with each element written by f.
template <class F> static std::wstring JoinArray(const CVynWmiValue& array, F&& f)
{
    // An empty array comes out as {}, since the separator is written before each element but the
    // first.
    std::wstring s = L"{";
    bool first = true;
    for (const auto& e : array.AsArray())
    {
        if (!first)
            s += L", ";
        first = false;
        s += f(e);
    }
    return s + L"}";
}

std::wstring VynValueToText(const CVynWmiPropertyDef& def, const CVynWmiValue& value)
{
    using K = CVynWmiValue::Kind;
    switch (value.GetKind())
    {
    case K::Null:
        return L"NULL";
    case K::Bool:
        return value.AsBool() ? L"TRUE" : L"FALSE";
    case K::Int:
        return std::to_wstring(value.AsInt());
    case K::UInt:
        return std::to_wstring(value.AsUInt());
    case K::Real:
    {
        wchar_t buf[64];
        // 17 significant digits are enough to read the same double back, which is why 0.1 shows as
        // 0.10000000000000001. The longest such text is far shorter than the 64 characters.
        std::swprintf(buf, 64, L"%.17g", value.AsReal());
        return buf;
    }
    case K::String:
        // Given bare, in arrays as well: {a, b}. The quoted and escaped form comes from MofValue.
        return value.AsString();
    case K::Object:
        return VynObjectToMof(VynObjectFromValue(value));
    case K::Array:
        return JoinArray(value, [&](const CVynWmiValue& e) { return VynValueToText(def, e); });
    }
    return {};
}

namespace
{
// Escapes the quote, which would end the literal early, the backslash, which would start an
// escape, and line breaks and tabs: a"b becomes "a\"b". Other characters pass as they are.
// MofValue relies on no raw line feed being left inside a string.
std::wstring MofQuote(const std::wstring& s)
{
    std::wstring out = L"\"";
    for (wchar_t c : s)
    {
        switch (c)
        {
        case L'"':
            out += L"\\\"";
            break;
        case L'\\':
            out += L"\\\\";
            break;
        case L'\n':
            out += L"\\n";
            break;
        case L'\t':
            out += L"\\t";
            break;
        case L'\r':
            out += L"\\r";
            break;
        default:
            out += c;
        }
    }
    return out + L"\"";
}

// Strings and embedded objects need MOF syntax of their own; numbers, booleans and NULL are left
// to VynValueToText. Arrays come back here for each element, so strings inside them are quoted
// too: {"a", "b"}.
std::wstring MofValue(const CVynWmiPropertyDef& def, const CVynWmiValue& v, const std::wstring& indent)
{
    using K = CVynWmiValue::Kind;
    switch (v.GetKind())
    {
    case K::String:
        return MofQuote(v.AsString());
    case K::Object:
    {
        std::wstring text = VynObjectToMof(VynObjectFromValue(v));
        // Nested objects: indent their lines and drop the final ';'.
        if (!text.empty() && text.back() == L'\n')
            text.pop_back();
        // The order matters: a nested object ends in "};" and a line feed, so the line feed has to
        // go before the semicolon is the last character. VynObjectToMof adds the semicolon that
        // ends the property.
        if (!text.empty() && text.back() == L';')
            text.pop_back();
        std::wstring out;
        // The line feeds found here are layout, as MofQuote has escaped those inside strings. Each
        // level on the way out indents the whole nested text once more, so properties stand at 4,
        // 8 and 12 spaces for three levels.
        for (wchar_t c : text)
        {
            out += c;
            if (c == L'\n')
                out += indent;
        }
        return out;
    }
    case K::Array:
        return JoinArray(v, [&](const CVynWmiValue& e) { return MofValue(def, e, indent); });
    default:
        return VynValueToText(def, v);
    }
}
} // namespace

// Writes a head line, one entry per property that has a value, and a closing "};" with a line
// feed. It and MofValue call each other for embedded objects, and MofValue depends on that exact
// ending. NULL properties are left out; an empty object gives empty text.
std::wstring VynObjectToMof(const CWomClassObject& object)
{
    const CWomInstanceData* d = object.Data();
    if (d == nullptr)
        return {};
    std::wstring s = (d->isClass ? L"class " : L"instance of ") + d->cls->GetName() + L"\n{\n";
    const auto& props = d->cls->GetProperties();
    for (size_t i = 0; i < props.size(); ++i)
    {
        if (d->values[i].IsNull())
            continue;
        s += L"    " + props[i].name + L" = " + MofValue(props[i], d->values[i], L"    ") + L";\n";
    }
    return s + L"};\n";
}

std::wstring VynWbemErrorName(HRESULT hr)
{
    static const std::pair<HRESULT, const wchar_t*> names[] = {
        {WBEM_S_NO_ERROR, L"WBEM_S_NO_ERROR"},
        {WBEM_S_FALSE, L"WBEM_S_FALSE"},
        {WBEM_E_FAILED, L"WBEM_E_FAILED"},
        {WBEM_E_NOT_FOUND, L"WBEM_E_NOT_FOUND"},
        {WBEM_E_ACCESS_DENIED, L"WBEM_E_ACCESS_DENIED"},
        {WBEM_E_PROVIDER_FAILURE, L"WBEM_E_PROVIDER_FAILURE"},
        {WBEM_E_TYPE_MISMATCH, L"WBEM_E_TYPE_MISMATCH"},
        {WBEM_E_OUT_OF_MEMORY, L"WBEM_E_OUT_OF_MEMORY"},
        {WBEM_E_INVALID_CONTEXT, L"WBEM_E_INVALID_CONTEXT"},
        {WBEM_E_INVALID_PARAMETER, L"WBEM_E_INVALID_PARAMETER"},
        {WBEM_E_NOT_AVAILABLE, L"WBEM_E_NOT_AVAILABLE"},
        {WBEM_E_CRITICAL_ERROR, L"WBEM_E_CRITICAL_ERROR"},
        {WBEM_E_NOT_SUPPORTED, L"WBEM_E_NOT_SUPPORTED"},
        {WBEM_E_INVALID_NAMESPACE, L"WBEM_E_INVALID_NAMESPACE"},
        {WBEM_E_INVALID_OBJECT, L"WBEM_E_INVALID_OBJECT"},
        {WBEM_E_INVALID_CLASS, L"WBEM_E_INVALID_CLASS"},
        {WBEM_E_PROVIDER_NOT_FOUND, L"WBEM_E_PROVIDER_NOT_FOUND"},
        {WBEM_E_PROVIDER_LOAD_FAILURE, L"WBEM_E_PROVIDER_LOAD_FAILURE"},
        {WBEM_E_INVALID_OPERATION, L"WBEM_E_INVALID_OPERATION"},
        {WBEM_E_INVALID_QUERY, L"WBEM_E_INVALID_QUERY"},
        {WBEM_E_INVALID_QUERY_TYPE, L"WBEM_E_INVALID_QUERY_TYPE"},
        {WBEM_E_ALREADY_EXISTS, L"WBEM_E_ALREADY_EXISTS"},
        {WBEM_E_PROVIDER_NOT_CAPABLE, L"WBEM_E_PROVIDER_NOT_CAPABLE"},
        {WBEM_E_ILLEGAL_NULL, L"WBEM_E_ILLEGAL_NULL"},
        {WBEM_E_INVALID_PROPERTY_TYPE, L"WBEM_E_INVALID_PROPERTY_TYPE"},
        {WBEM_E_INVALID_PROPERTY, L"WBEM_E_INVALID_PROPERTY"},
        {WBEM_E_CALL_CANCELLED, L"WBEM_E_CALL_CANCELLED"},
        {WBEM_E_INVALID_METHOD, L"WBEM_E_INVALID_METHOD"},
        {WBEM_E_INVALID_METHOD_PARAMETERS, L"WBEM_E_INVALID_METHOD_PARAMETERS"},
        {WBEM_E_INVALID_SYNTAX, L"WBEM_E_INVALID_SYNTAX"},
        {WBEM_E_INVALID_OBJECT_PATH, L"WBEM_E_INVALID_OBJECT_PATH"},
        {WBEM_E_METHOD_NOT_IMPLEMENTED, L"WBEM_E_METHOD_NOT_IMPLEMENTED"},
        {WBEM_E_METHOD_DISABLED, L"WBEM_E_METHOD_DISABLED"},
        {E_OUTOFMEMORY, L"E_OUTOFMEMORY"},
        {E_INVALIDARG, L"E_INVALIDARG"},
        {E_FAIL, L"E_FAIL"},
        {E_NOTIMPL, L"E_NOTIMPL"},
    };
    // The first entry with the code wins. S_OK is 0 like WBEM_S_NO_ERROR, so plain success gets
    // that name.
    for (const auto& [code, name] : names)
        if (code == hr)
            return name;
    wchar_t buf[16];
    // A failure code is negative as an HRESULT; as unsigned it prints in its usual eight digits.
    // WBEM_E_READ_ONLY, 0x80041023, has no entry above and comes out as that number. Ten
    // characters and the NUL fit into the 16.
    std::swprintf(buf, 16, L"0x%08X", static_cast<unsigned>(hr));
    return buf;
}
