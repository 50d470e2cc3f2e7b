#pragma once
// COM pieces the provider and host exchange: BSTR, CComBSTR, CComPtr,
// VARIANT, the object sink. Written for this system's needs only.
#include <platform/vynexport.h>
#include <platform/vyntypes.h>

#include <atomic>
#include <memory>
#include <utility>

using BSTR = wchar_t*;
using VARIANT_BOOL = short;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// BSTR: length-prefixed (bytes, 32-bit) and null-terminated. A null BSTR is
// the empty string.
extern "C"
{
    VYN_EXPORT BSTR SysAllocString(const wchar_t* psz);
    VYN_EXPORT BSTR SysAllocStringLen(const wchar_t* pch, UINT cch);
    VYN_EXPORT void SysFreeString(BSTR bstr);
    VYN_EXPORT UINT SysStringLen(BSTR bstr);
    VYN_EXPORT UINT SysStringByteLen(BSTR bstr);
}

// Thrown where COM code would raise an out-of-memory (or other) failure
// from a constructor, e.g. a CComBSTR copy that cannot be allocated.
struct VYN_EXPORT VynComException
{
    HRESULT hr;
    explicit VynComException(HRESULT h) : hr(h) {}
};

// Owned BSTR. Copies allocate; a failed allocation of a non-null source
// throws VynComException(E_OUTOFMEMORY).
class VYN_EXPORT CComBSTR
{
public:
    BSTR m_str = nullptr;

    CComBSTR() noexcept = default;
    CComBSTR(const wchar_t* psz);
    CComBSTR(int nSize, const wchar_t* sz);
    CComBSTR(const CComBSTR& src);
    CComBSTR(CComBSTR&& src) noexcept : m_str(std::exchange(src.m_str, nullptr)) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& src);
    CComBSTR& operator=(CComBSTR&& src) noexcept;
    CComBSTR& operator=(const wchar_t* psz);

    operator BSTR() const noexcept { return m_str; }
    BSTR* operator&() noexcept { return &m_str; }

    unsigned int Length() const noexcept { return SysStringLen(m_str); }
    bool IsEmpty() const noexcept { return Length() == 0; }
    BSTR Copy() const; // caller frees with SysFreeString
    void Attach(BSTR src) noexcept;
    BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
    void Empty() noexcept;
    HRESULT Append(const wchar_t* psz);
    HRESULT Append(const CComBSTR& other);
    CComBSTR& operator+=(const wchar_t* psz);

    bool operator==(const CComBSTR& other) const noexcept;
    bool operator==(const wchar_t* psz) const noexcept;
    bool operator!() const noexcept { return m_str == nullptr; }
};

// IUnknown-style reference counting, enough for CComPtr.
struct VYN_EXPORT IUnknown
{
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

template <class T> class CComPtr
{
public:
    T* p = nullptr;

    CComPtr() noexcept = default;
    CComPtr(T* lp) noexcept : p(lp)
    {
        if (p)
            p->AddRef();
    }
    CComPtr(const CComPtr& o) noexcept : CComPtr(o.p) {}
    CComPtr(CComPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    ~CComPtr() { Release(); }
    CComPtr& operator=(const CComPtr& o) noexcept
    {
        if (o.p)
            o.p->AddRef();
        Release();
        p = o.p;
        return *this;
    }
    CComPtr& operator=(CComPtr&& o) noexcept
    {
        if (this != std::addressof(o))
        {
            Release();
            p = std::exchange(o.p, nullptr);
        }
        return *this;
    }
    CComPtr& operator=(T* lp) noexcept { return *this = CComPtr(lp); }
    void Release() noexcept
    {
        if (T* t = std::exchange(p, nullptr))
            t->Release();
    }
    void Attach(T* lp) noexcept
    {
        Release();
        p = lp;
    }
    T* Detach() noexcept { return std::exchange(p, nullptr); }
    T* operator->() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    operator T*() const noexcept { return p; }
    T** operator&() noexcept { return &p; }
    bool operator!() const noexcept { return p == nullptr; }
};

// Base for objects that live behind COM-style counted references.
template <class Iface> class VynRefCounted : public Iface
{
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    ~VynRefCounted() override = default;

private:
    std::atomic<ULONG> m_refs{0};
};

// VARIANT: the scalar types and BSTR the host and provider exchange.
enum VARENUM : unsigned short
{
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
};
using VARTYPE = unsigned short;

struct VARIANT
{
    VARTYPE vt;
    union
    {
        signed char cVal;
        BYTE bVal;
        short iVal;
        WORD uiVal;
        LONG lVal;
        ULONG ulVal;
        LONGLONG llVal;
        ULONGLONG ullVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
};

extern "C"
{
    VYN_EXPORT void VariantInit(VARIANT* pv);
    VYN_EXPORT HRESULT VariantClear(VARIANT* pv);
    VYN_EXPORT HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
}

// Owned VARIANT.
class VYN_EXPORT CComVariant : public VARIANT
{
public:
    CComVariant() noexcept { VariantInit(this); }
    CComVariant(const CComVariant& o);
    CComVariant(const wchar_t* s);
    CComVariant(LONG v) noexcept;
    CComVariant(bool b) noexcept;
    ~CComVariant() { VariantClear(this); }
    CComVariant& operator=(const CComVariant& o);
};

// String comparison as VarBstrCmp: VARCMP_LT/EQ/GT; NORM_IGNORECASE in flags.
constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;
constexpr ULONG NORM_IGNORECASE = 0x00000001;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
extern "C" VYN_EXPORT HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags);

// An object handed to a sink; the host's instances implement it.
struct VYN_EXPORT IWbemClassObject : IUnknown
{
};

constexpr long WBEM_STATUS_COMPLETE = 0;
constexpr long WBEM_STATUS_PROGRESS = 2;

// Receives the instances of one request and its final status.
struct VYN_EXPORT IWbemObjectSink : IUnknown
{
    virtual HRESULT Indicate(long count, IWbemClassObject** objects) = 0;
    virtual HRESULT SetStatus(long flags, HRESULT result, BSTR param, IWbemClassObject* status) = 0;
};
