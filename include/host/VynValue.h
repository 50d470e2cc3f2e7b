#pragma once
// A property value as the host keeps it: null, a scalar, an embedded object
// or an array of those. The property's CIM type (VynSchema.h) says how to
// read it; integers are held as int64 for signed types and uint64 for
// unsigned ones.
#include <platform/vyncom.h>
#include <platform/vynexport.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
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

// A tagged union rather than std::variant: GCC 12 reports false
// "maybe-uninitialized" errors on variants of strings at -O2 with
// sanitizers. Kept small (40 bytes): an instance holds one per property, and
// enumerations make many instances. A Null may keep a text's storage (Clear)
// for an instance that is reused. An array's elements are shared between
// copies and copied before a change (AsArray), so one array built once can
// go into many instances.
class CVynWmiValue
{
public:
    enum class Kind : std::uint8_t
    {
        Null,
        Bool,
        Int,
        UInt,
        Real,
        String,
        Object,
        Array
    };
    using Object = CVynWmiObjectRef; // a host instance (CWomInstanceData)
    using Array = std::vector<CVynWmiValue>;

    CVynWmiValue() noexcept : m_u(0) {}
    CVynWmiValue(const CVynWmiValue& o) : m_u(0) { CopyFrom(o); }
    CVynWmiValue(CVynWmiValue&& o) noexcept : m_u(0) { MoveFrom(std::move(o)); }
    CVynWmiValue& operator=(const CVynWmiValue& o)
    {
        if (this != &o)
        {
            CVynWmiValue copy(o);
            Reset();
            MoveFrom(std::move(copy));
        }
        return *this;
    }
    CVynWmiValue& operator=(CVynWmiValue&& o) noexcept
    {
        if (this != &o)
        {
            Reset();
            MoveFrom(std::move(o));
        }
        return *this;
    }
    ~CVynWmiValue() { Reset(); }

    static CVynWmiValue FromBool(bool v)
    {
        CVynWmiValue r(Kind::Bool);
        r.m_b = v;
        return r;
    }
    static CVynWmiValue FromInt(std::int64_t v)
    {
        CVynWmiValue r(Kind::Int);
        r.m_i = v;
        return r;
    }
    static CVynWmiValue FromUInt(std::uint64_t v)
    {
        CVynWmiValue r(Kind::UInt);
        r.m_u = v;
        return r;
    }
    static CVynWmiValue FromReal(double v)
    {
        CVynWmiValue r(Kind::Real);
        r.m_d = v;
        return r;
    }
    static CVynWmiValue FromString(std::wstring v)
    {
        CVynWmiValue r;
        new (&r.m_s) std::wstring(std::move(v));
        r.m_kind = Kind::String;
        return r;
    }
    static CVynWmiValue FromObject(Object v)
    {
        CVynWmiValue r;
        new (&r.m_o) Object(std::move(v));
        r.m_kind = Kind::Object;
        return r;
    }
    static CVynWmiValue FromArray(Array v)
    {
        CVynWmiValue r;
        new (&r.m_a) SharedArray(std::make_shared<Array>(std::move(v)));
        r.m_kind = Kind::Array;
        return r;
    }

    Kind GetKind() const { return m_kind; }
    bool IsNull() const { return m_kind == Kind::Null; }
    // A scalar read as another scalar kind gives its bits; anything else
    // read as a scalar gives 0, and a string, object or array read as another
    // kind gives an empty one.
    bool AsBool() const { return Bits() && m_b; }
    std::int64_t AsInt() const { return Bits() ? m_i : 0; }
    std::uint64_t AsUInt() const { return Bits() ? m_u : 0; }
    double AsReal() const { return Bits() ? m_d : 0.0; }
    const std::wstring& AsString() const { return m_kind == Kind::String ? m_s : EmptyString(); }
    IWbemClassObject* AsObject() const { return m_kind == Kind::Object ? m_o.get() : nullptr; }
    const Array& AsArray() const { return m_kind == Kind::Array ? *m_a : EmptyArray(); }

    // Makes the value the text, in the storage of the text it held (or kept
    // when cleared with Clear), so a reused instance takes no allocation.
    void AssignString(const wchar_t* text, std::size_t length)
    {
        if (m_kind != Kind::String)
        {
            if (!m_held)
            {
                Reset();
                new (&m_s) std::wstring();
            }
            m_kind = Kind::String;
            m_held = false;
        }
        // Appended to the emptied text, a shorter path than assign's, unless
        // the text lies in the value's own storage.
        const wchar_t* own = m_s.data();
        const std::less<const wchar_t*> before;
        if (!before(text, own) && !before(own + m_s.capacity(), text))
            m_s.assign(text, length);
        else
        {
            m_s.clear();
            m_s.append(text, length);
        }
    }
    // Makes the value a scalar in place, with no value made on the way.
    void AssignInt(std::int64_t v) noexcept
    {
        ToScalar(Kind::Int);
        m_i = v;
    }
    void AssignUInt(std::uint64_t v) noexcept
    {
        ToScalar(Kind::UInt);
        m_u = v;
    }
    void AssignBool(bool v) noexcept
    {
        ToScalar(Kind::Bool);
        m_b = v;
    }
    // Null, keeping a text's storage for the next AssignString.
    void Clear() noexcept
    {
        if (m_held)
            return;
        if (m_kind != Kind::String)
            return Reset();
        m_s.clear();
        m_kind = Kind::Null;
        m_held = true;
    }
    // Makes the value an empty array first when it holds something else,
    // and the elements its own when they are shared.
    Array& AsArray()
    {
        if (m_kind != Kind::Array)
            *this = FromArray({});
        else if (m_a.use_count() > 1)
            m_a = std::make_shared<Array>(*m_a);
        return *m_a;
    }

private:
    using SharedArray = std::shared_ptr<Array>;
    explicit CVynWmiValue(Kind k) noexcept : m_kind(k), m_u(0) {}
    bool Bits() const { return m_kind != Kind::Null && m_kind <= Kind::Real; }
    void ToScalar(Kind k) noexcept
    {
        if (m_held || m_kind > Kind::Real)
            Reset();
        m_kind = k;
        m_u = 0;
    }
    static const std::wstring& EmptyString()
    {
        static const std::wstring empty;
        return empty;
    }
    static const Array& EmptyArray()
    {
        static const Array empty;
        return empty;
    }
    void Reset() noexcept
    {
        if (m_held)
        {
            m_s.~basic_string();
            m_held = false;
        }
        switch (m_kind)
        {
        case Kind::String:
            m_s.~basic_string();
            break;
        case Kind::Object:
            m_o.~CVynWmiObjectRef();
            break;
        case Kind::Array:
            m_a.~SharedArray();
            break;
        default:
            break;
        }
        m_kind = Kind::Null;
        m_u = 0;
    }
    // Into a value that holds nothing (Null, no storage kept); a Null
    // copied or moved is plain Null (kept storage stays where it is).
    void CopyFrom(const CVynWmiValue& o)
    {
        switch (o.m_kind)
        {
        case Kind::Null:
            break;
        case Kind::String:
            new (&m_s) std::wstring(o.m_s);
            break;
        case Kind::Object:
            new (&m_o) Object(o.m_o);
            break;
        case Kind::Array:
            new (&m_a) SharedArray(o.m_a);
            break;
        default:
            m_u = o.m_u;
            break;
        }
        m_kind = o.m_kind;
    }
    void MoveFrom(CVynWmiValue&& o) noexcept
    {
        switch (o.m_kind)
        {
        case Kind::Null:
            break;
        case Kind::String:
            new (&m_s) std::wstring(std::move(o.m_s));
            break;
        case Kind::Object:
            new (&m_o) Object(std::move(o.m_o));
            break;
        case Kind::Array:
            new (&m_a) SharedArray(std::move(o.m_a));
            break;
        default:
            m_u = o.m_u;
            break;
        }
        m_kind = o.m_kind;
    }

    Kind m_kind = Kind::Null;
    bool m_held = false; // Null with a text's storage constructed in m_s
    union
    {
        bool m_b;
        std::int64_t m_i;
        std::uint64_t m_u;
        double m_d;
        std::wstring m_s;
        Object m_o;
        SharedArray m_a; // never null
    };
};
