/*
 * Implements length-prefixed strings and tagged variants on malloc, with owning classes on top of
 * the C-style functions. Every string block comes from SysAllocStringLen and goes back through
 * SysFreeString, which step over a hidden length header. The C-style functions report failure by a
 * null pointer or an HRESULT, and the constructors and assignments turn that into VynComException.
 * Replacements are built completely before the old value is released, so a failed allocation
 * leaves the target as it was.
 */
#include <platform/vyncom.h>
#include <platform/vyntext.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>

namespace
{
// Layout: a 32-bit byte length, then the characters and a terminator.
struct BstrHeader
{
    // Counts the characters only, not the terminator: "abc" stores 12 in a block of 4 + 12 + 4
    // bytes.
    std::uint32_t bytes;
};

// Valid only for a non-null pointer that SysAllocStringLen returned; other pointers have no header
// in front of them.
BstrHeader* HeaderOf(BSTR s)
{
    return reinterpret_cast<BstrHeader*>(s) - 1;
}

// Null and empty strings give the same empty view. The length comes from the header, so embedded
// NULs stay part of the text.
std::wstring_view View(BSTR s)
{
    return s == nullptr ? std::wstring_view() : std::wstring_view(s, SysStringLen(s));
}
} // namespace

// With a null pch the characters are zeroed and left for the caller to fill, which the Append
// methods use. The caller owns the result.
extern "C" BSTR SysAllocStringLen(const wchar_t* pch, UINT cch)
{
    // Keeps header, characters and terminator within 32 bits. The largest accepted cch is
    // 1073741821, which needs 4294967292 bytes in all.
    if (cch > (std::numeric_limits<std::uint32_t>::max() - sizeof(BstrHeader)) / sizeof(wchar_t) - 1)
        return nullptr;
    const size_t bytes = static_cast<size_t>(cch) * sizeof(wchar_t);
    void* mem = std::malloc(sizeof(BstrHeader) + bytes + sizeof(wchar_t));
    if (mem == nullptr)
        return nullptr;
    auto* h = static_cast<BstrHeader*>(mem);
    h->bytes = static_cast<std::uint32_t>(bytes);
    BSTR s = reinterpret_cast<BSTR>(h + 1);
    if (pch != nullptr)
        std::wmemcpy(s, pch, cch);
    else
        std::wmemset(s, 0, cch);
    // The terminator lies outside the stored length and lets the string be used as a plain C
    // string.
    s[cch] = 0;
    return s;
}

extern "C" BSTR SysAllocString(const wchar_t* psz)
{
    // Null stays null, whereas an empty string gets a real block of length 0.
    if (psz == nullptr)
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(std::wcslen(psz)));
}

extern "C" void SysFreeString(BSTR bstr)
{
    if (bstr != nullptr)
        std::free(HeaderOf(bstr));
}

extern "C" UINT SysStringLen(BSTR bstr)
{
    return bstr == nullptr ? 0 : HeaderOf(bstr)->bytes / sizeof(wchar_t);
}

extern "C" UINT SysStringByteLen(BSTR bstr)
{
    return bstr == nullptr ? 0 : HeaderOf(bstr)->bytes;
}

// ---------------------------------------------------------------------------
CComBSTR::CComBSTR(const wchar_t* psz)
{
    if (psz != nullptr)
    {
        m_str = SysAllocString(psz);
        if (m_str == nullptr)
            throw VynComException(E_OUTOFMEMORY);
    }
}

CComBSTR::CComBSTR(int nSize, const wchar_t* sz)
{
    if (nSize < 0)
        throw VynComException(E_INVALIDARG);
    // Size 0 without a source allocates nothing; size 0 with a non-null source still makes an
    // empty string.
    if (nSize == 0 && sz == nullptr)
        return;
    m_str = SysAllocStringLen(sz, static_cast<UINT>(nSize));
    if (m_str == nullptr)
        throw VynComException(E_OUTOFMEMORY);
}

CComBSTR::CComBSTR(const CComBSTR& src)
{
    if (src.m_str != nullptr)
    {
        m_str = src.Copy();
        if (m_str == nullptr)
            throw VynComException(E_OUTOFMEMORY);
    }
}

CComBSTR& CComBSTR::operator=(const CComBSTR& src)
{
    if (this != std::addressof(src))
    {
        // Copying first means that a throw leaves the held string untouched; the swap then hands
        // the old string to the local copy.
        CComBSTR copy(src);
        std::swap(m_str, copy.m_str);
    }
    return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& src) noexcept
{
    if (this != std::addressof(src))
    {
        SysFreeString(m_str);
        m_str = std::exchange(src.m_str, nullptr);
    }
    return *this;
}

CComBSTR& CComBSTR::operator=(const wchar_t* psz)
{
    // Assigning the string's own pointer changes nothing. A pointer into its middle also works,
    // because the copy is taken before the old block is given up.
    if (psz != m_str)
    {
        CComBSTR copy(psz);
        std::swap(m_str, copy.m_str);
    }
    return *this;
}

// The caller must free the result. Null means either that nothing is held or that allocation
// failed, so the copy constructor checks the source before calling.
BSTR CComBSTR::Copy() const
{
    if (m_str == nullptr)
        return nullptr;
    return SysAllocStringLen(m_str, SysStringLen(m_str));
}

// Takes over src, which must come from the allocator above. Attaching the pointer already held is
// skipped, as it would otherwise be freed while still in use.
void CComBSTR::Attach(BSTR src) noexcept
{
    if (src != m_str)
    {
        SysFreeString(m_str);
        m_str = src;
    }
}

void CComBSTR::Empty() noexcept
{
    SysFreeString(m_str);
    m_str = nullptr;
}

HRESULT CComBSTR::Append(const wchar_t* psz)
{
    if (psz == nullptr)
        return S_OK;
    const UINT have = Length();
    const size_t add = std::wcslen(psz);
    // Guards the UINT sum below against wrapping round to a small size.
    if (add > std::numeric_limits<UINT>::max() - have)
        return E_OUTOFMEMORY;
    BSTR joined = SysAllocStringLen(nullptr, have + static_cast<UINT>(add));
    if (joined == nullptr)
        return E_OUTOFMEMORY;
    if (have != 0)
        std::wmemcpy(joined, m_str, have);
    std::wmemcpy(joined + have, psz, add);
    // Freed only after both copies, so psz may point into the held string.
    SysFreeString(m_str);
    m_str = joined;
    return S_OK;
}

HRESULT CComBSTR::Append(const CComBSTR& other)
{
    if (other.m_str == nullptr)
        return S_OK;
    const CComBSTR keep(other); // other may be *this
    const UINT have = Length();
    const UINT add = keep.Length();
    BSTR joined = SysAllocStringLen(nullptr, have + add);
    if (joined == nullptr)
        return E_OUTOFMEMORY;
    if (have != 0)
        std::wmemcpy(joined, m_str, have);
    if (add != 0)
        std::wmemcpy(joined + have, keep.m_str, add);
    SysFreeString(m_str);
    m_str = joined;
    return S_OK;
}

CComBSTR& CComBSTR::operator+=(const wchar_t* psz)
{
    if (FAILED(Append(psz)))
        throw VynComException(E_OUTOFMEMORY);
    return *this;
}

bool CComBSTR::operator==(const CComBSTR& other) const noexcept
{
    // Compares by content, so a null string equals an empty one here; the overload for a plain
    // pointer keeps null and empty apart.
    return View(m_str) == View(other.m_str);
}

bool CComBSTR::operator==(const wchar_t* psz) const noexcept
{
    if (psz == nullptr)
        return m_str == nullptr;
    if (m_str == nullptr)
        return false;
    return View(m_str) == std::wstring_view(psz);
}

// ---------------------------------------------------------------------------
extern "C" void VariantInit(VARIANT* pv)
{
    if (pv == nullptr)
        return;
    pv->vt = VT_EMPTY;
    pv->llVal = 0;
}

// The variant must have been initialised, since vt decides what is released: a string is freed, an
// interface loses one reference, and other types own nothing here.
extern "C" HRESULT VariantClear(VARIANT* pv)
{
    if (pv == nullptr)
        return E_INVALIDARG;
    if (pv->vt == VT_BSTR)
        SysFreeString(pv->bstrVal);
    else if (pv->vt == VT_UNKNOWN && pv->punkVal != nullptr)
        pv->punkVal->Release();
    pv->vt = VT_EMPTY;
    pv->llVal = 0;
    return S_OK;
}

extern "C" HRESULT VariantCopy(VARIANT* dst, const VARIANT* src)
{
    if (dst == nullptr || src == nullptr)
        return E_INVALIDARG;
    if (dst == src)
        return S_OK;
    // The copy is completed in tmp, so running out of memory returns with dst unchanged.
    VARIANT tmp;
    VariantInit(&tmp);
    tmp.vt = src->vt;
    if (src->vt == VT_BSTR)
    {
        tmp.bstrVal =
            src->bstrVal == nullptr ? nullptr : SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (src->bstrVal != nullptr && tmp.bstrVal == nullptr)
            return E_OUTOFMEMORY;
    }
    else if (src->vt == VT_UNKNOWN)
    {
        tmp.punkVal = src->punkVal;
        // The reference is added before dst is cleared, as dst may hold the same object and its
        // last other reference.
        if (tmp.punkVal != nullptr)
            tmp.punkVal->AddRef();
    }
    else
        tmp.llVal = src->llVal;
    VariantClear(dst);
    *dst = tmp;
    return S_OK;
}

// Delegates to the default constructor first, because VariantCopy clears its target and would
// otherwise act on an indeterminate vt.
CComVariant::CComVariant(const CComVariant& o) : CComVariant()
{
    const HRESULT hr = VariantCopy(this, &o);
    if (FAILED(hr))
        throw VynComException(hr);
}

CComVariant::CComVariant(const wchar_t* s) : CComVariant()
{
    vt = VT_BSTR;
    bstrVal = SysAllocString(s);
    if (s != nullptr && bstrVal == nullptr)
    {
        // The delegated constructor has finished, so the destructor runs on this throw; the
        // variant must be in a plain empty state by then.
        vt = VT_EMPTY;
        throw VynComException(E_OUTOFMEMORY);
    }
}

CComVariant::CComVariant(LONG v) noexcept : CComVariant()
{
    vt = VT_I4;
    lVal = v;
}

CComVariant::CComVariant(bool b) noexcept : CComVariant()
{
    vt = VT_BOOL;
    boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

CComVariant& CComVariant::operator=(const CComVariant& o)
{
    const HRESULT hr = VariantCopy(this, &o);
    if (FAILED(hr))
        throw VynComException(hr);
    return *this;
}

// Null and empty strings compare equal. The locale is ignored, and of the flags only
// NORM_IGNORECASE has an effect; without it characters compare by value.
extern "C" HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG flags)
{
    const std::wstring_view a = View(left);
    const std::wstring_view b = View(right);
    const int c = (flags & NORM_IGNORECASE) ? VynCompareNoCase(a, b) : a.compare(b);
    return c < 0 ? VARCMP_LT : (c == 0 ? VARCMP_EQ : VARCMP_GT);
}
