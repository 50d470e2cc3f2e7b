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
#include <variant>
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

class CVynWmiValue
{
public:
    enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Real, String, Object, Array };
    using Object = CVynWmiObjectRef; // a host instance (CWomInstanceData)
    using Array = std::vector<CVynWmiValue>;

    CVynWmiValue() = default;
    static CVynWmiValue FromBool(bool v) { return CVynWmiValue(Storage(std::in_place_index<1>, v)); }
    static CVynWmiValue FromInt(std::int64_t v) { return CVynWmiValue(Storage(std::in_place_index<2>, v)); }
    static CVynWmiValue FromUInt(std::uint64_t v) { return CVynWmiValue(Storage(std::in_place_index<3>, v)); }
    static CVynWmiValue FromReal(double v) { return CVynWmiValue(Storage(std::in_place_index<4>, v)); }
    static CVynWmiValue FromString(std::wstring v)
    {
        return CVynWmiValue(Storage(std::in_place_index<5>, std::move(v)));
    }
    static CVynWmiValue FromObject(Object v) { return CVynWmiValue(Storage(std::in_place_index<6>, std::move(v))); }
    static CVynWmiValue FromArray(Array v) { return CVynWmiValue(Storage(std::in_place_index<7>, std::move(v))); }

    Kind GetKind() const { return static_cast<Kind>(m_v.index()); }
    bool IsNull() const { return m_v.index() == 0; }
    bool AsBool() const { return std::get<1>(m_v); }
    std::int64_t AsInt() const { return std::get<2>(m_v); }
    std::uint64_t AsUInt() const { return std::get<3>(m_v); }
    double AsReal() const { return std::get<4>(m_v); }
    const std::wstring& AsString() const { return std::get<5>(m_v); }
    IWbemClassObject* AsObject() const { return std::get<6>(m_v).get(); }
    const Array& AsArray() const { return std::get<7>(m_v); }
    Array& AsArray() { return std::get<7>(m_v); }

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::wstring, Object, Array>;
    explicit CVynWmiValue(Storage s) : m_v(std::move(s)) {}
    Storage m_v;
};
