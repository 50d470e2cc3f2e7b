#pragma once
// A property value as the host keeps it: null, a scalar, an embedded object
// or an array of those. The property's CIM type (VynSchema.h) says how to
// read it; integers are held as int64 for signed types and uint64 for
// unsigned ones.
#include <platform/vyncom.h>
#include <platform/vynexport.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A counted reference to an embedded object.
class CVynWmiObjectRef
{
public:
    CVynWmiObjectRef() noexcept = default;
    CVynWmiObjectRef(IWbemClassObject* p) noexcept : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CVynWmiObjectRef(const CVynWmiObjectRef& o) noexcept : CVynWmiObjectRef(o.m_p) {}
    CVynWmiObjectRef(CVynWmiObjectRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~CVynWmiObjectRef()
    {
        if (m_p)
            m_p->Release();
    }
    CVynWmiObjectRef& operator=(CVynWmiObjectRef o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    IWbemClassObject* get() const noexcept { return m_p; }

private:
    IWbemClassObject* m_p = nullptr;
};

// A tagged record rather than std::variant: GCC 12 reports false
// "maybe-uninitialized" errors on variants of strings at -O2 with sanitizers.
class CVynWmiValue
{
public:
    enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Real, String, Object, Array };
    using Object = CVynWmiObjectRef; // a host instance (CWomInstanceData)
    using Array = std::vector<CVynWmiValue>;

    CVynWmiValue() = default;
    static CVynWmiValue FromBool(bool v)
    {
        CVynWmiValue r(Kind::Bool);
        r.m_u.b = v;
        return r;
    }
    static CVynWmiValue FromInt(std::int64_t v)
    {
        CVynWmiValue r(Kind::Int);
        r.m_u.i = v;
        return r;
    }
    static CVynWmiValue FromUInt(std::uint64_t v)
    {
        CVynWmiValue r(Kind::UInt);
        r.m_u.u = v;
        return r;
    }
    static CVynWmiValue FromReal(double v)
    {
        CVynWmiValue r(Kind::Real);
        r.m_u.d = v;
        return r;
    }
    static CVynWmiValue FromString(std::wstring v)
    {
        CVynWmiValue r(Kind::String);
        r.m_s = std::move(v);
        return r;
    }
    static CVynWmiValue FromObject(Object v)
    {
        CVynWmiValue r(Kind::Object);
        r.m_o = std::move(v);
        return r;
    }
    static CVynWmiValue FromArray(Array v)
    {
        CVynWmiValue r(Kind::Array);
        r.m_a = std::move(v);
        return r;
    }

    Kind GetKind() const { return m_kind; }
    bool IsNull() const { return m_kind == Kind::Null; }
    bool AsBool() const { return m_u.b; }
    std::int64_t AsInt() const { return m_u.i; }
    std::uint64_t AsUInt() const { return m_u.u; }
    double AsReal() const { return m_u.d; }
    const std::wstring& AsString() const { return m_s; }
    IWbemClassObject* AsObject() const { return m_o.get(); }
    const Array& AsArray() const { return m_a; }
    Array& AsArray() { return m_a; }

private:
    explicit CVynWmiValue(Kind k) : m_kind(k) {}
    Kind m_kind = Kind::Null;
    union {
        bool b;
        std::int64_t i;
        std::uint64_t u;
        double d;
    } m_u{};
    std::wstring m_s;
    Object m_o;
    Array m_a;
};
