// The provider exception, the class manager base and the implementor map.
#include <agent/VynAgentTypes.h>
#include <host/Vyn2InstUtility.h>
#include <host/VynSchema.h>

namespace
{
// Copies by Length, not up to the first zero, so a BSTR with embedded zeros keeps its full text. A
// null m_str gives an empty string, because building a wstring from a null pointer is not allowed.
std::wstring Text(const CComBSTR& b)
{
    return b.m_str ? std::wstring(b.m_str, b.Length()) : std::wstring();
}
} // namespace

// Form 0 is built from a CResult. The WMI status is fixed at WBEM_E_FAILED, while the result's own
// two codes are kept beside it.
CWomProviderException::CWomProviderException(CWomContext*, const CResult& result, CComBSTR& operation,
                                             const char* file, int line)
    : m_form(0), m_status(WBEM_E_FAILED), m_code(result.ulErrCode), m_sysCode(result.ulSysCode),
      m_text(Text(operation)), m_file(file ? file : ""), m_line(line)
{
}

// Form 1 carries detail text and arguments. The status goes through a 32-bit unsigned cast because
// long may be 64 bits wide: 0x80041001 arrives as a positive long and must become the negative
// HRESULT with the same bits.
CWomProviderException::CWomProviderException(CWomContext*, long code, CComBSTR& text, long wbemStatus,
                                             const char* file, int line, CVynString detail,
                                             std::vector<CComBSTR>& arguments)
    : m_form(1), m_status(static_cast<HRESULT>(static_cast<std::uint32_t>(wbemStatus))),
      m_code(static_cast<std::uint32_t>(code)), m_text(Text(text)), m_file(file ? file : ""), m_line(line),
      m_detail(detail)
{
    m_arguments.reserve(arguments.size());
    // The arguments become wstrings owned by the exception, so it can outlive the caller's vector.
    for (const auto& a : arguments)
        m_arguments.push_back(Text(a));
}

// Form 2 converts status and code as form 1 does, but leaves the detail and the argument list
// empty.
CWomProviderException::CWomProviderException(CWomContext*, long code, CComBSTR& text, long wbemStatus,
                                             const char* file, int line, IVynEalExtendedInfo*)
    : m_form(2), m_status(static_cast<HRESULT>(static_cast<std::uint32_t>(wbemStatus))),
      m_code(static_cast<std::uint32_t>(code)), m_text(Text(text)), m_file(file ? file : ""), m_line(line)
{
}

CWomProviderException::CWomProviderException(const CWomProviderException& other) = default;
CWomProviderException::~CWomProviderException() = default;

// ---------------------------------------------------------------------------
CWomClassManagerRoot::CWomClassManagerRoot() = default;
CWomClassManagerRoot::~CWomClassManagerRoot() = default;

// The five operations of the root refuse at once and leave the sink untouched, so the return code
// is the caller's whole answer.
HRESULT CWomClassManagerRoot::CreateInstanceAsync(CWomClassObject*, CWomContext*, CComBSTR&,
                                                  CComPtr<IWbemObjectSink>)
{
    return WBEM_E_PROVIDER_NOT_CAPABLE;
}

HRESULT CWomClassManagerRoot::UpdateInstanceAsync(CWomClassObject*, CWomContext*, CComBSTR&,
                                                  CComPtr<IWbemObjectSink>)
{
    return WBEM_E_PROVIDER_NOT_CAPABLE;
}

HRESULT CWomClassManagerRoot::DeleteInstanceAsync(CVynWmiAutoParsedObjectPath*, CWomContext*,
                                                  CComPtr<IWbemObjectSink>)
{
    return WBEM_E_PROVIDER_NOT_CAPABLE;
}

HRESULT CWomClassManagerRoot::ExecMethodAsync(CVynWmiAutoParsedObjectPath*, wchar_t*, CWomContext*,
                                              CWomClassObject*, CWomClassObject*, CComPtr<IWbemObjectSink>)
{
    return WBEM_E_PROVIDER_NOT_CAPABLE;
}

HRESULT CWomClassManagerRoot::ExecQueryAsync(CWomWQLParser*, CWomContext*, CComPtr<IWbemObjectSink>)
{
    return WBEM_E_PROVIDER_NOT_CAPABLE;
}

// ---------------------------------------------------------------------------
struct ImplementorMap::Impl
{
    std::vector<std::pair<std::wstring, std::unique_ptr<CWomClassManagerRoot>>> managers; // insertion order
    // Holds positions in managers, so an entry there must not be moved or removed while lookups
    // can still happen.
    VynNameMap<size_t> byName;
};

ImplementorMap::ImplementorMap() : m_impl(std::make_unique<Impl>()) {}

ImplementorMap::~ImplementorMap()
{
    // Newest first, the reverse of registration.
    while (!m_impl->managers.empty())
        m_impl->managers.pop_back();
}

// Takes ownership of the manager on every path: one refused for a null or empty name, or as a
// duplicate, is deleted before the return.
void ImplementorMap::Insert(CComBSTR className, CWomClassManagerRoot* manager)
{
    std::unique_ptr<CWomClassManagerRoot> owned(manager);
    if (!owned || className.m_str == nullptr || className.Length() == 0)
        return;
    std::wstring name = Text(className);
    if (m_impl->byName.count(name) != 0)
        return; // the first registration of a class stays; the duplicate is dropped
    // The size before the append is the new entry's position: 0 for the first class, 1 for the
    // second. This must come before the next line, which moves the name away.
    m_impl->byName.emplace(name, m_impl->managers.size());
    m_impl->managers.emplace_back(std::move(name), std::move(owned));
}

// The map keeps ownership of the returned manager, so the pointer is good for as long as the map
// lives. A null or unknown name gives null.
CWomClassManagerRoot* ImplementorMap::Find(const wchar_t* className) const
{
    if (className == nullptr)
        return nullptr;
    auto it = m_impl->byName.find(std::wstring_view(className));
    return it == m_impl->byName.end() ? nullptr : m_impl->managers[it->second].second.get();
}

std::vector<std::wstring> ImplementorMap::ClassNames() const
{
    std::vector<std::wstring> out;
    out.reserve(m_impl->managers.size());
    for (const auto& m : m_impl->managers)
        out.push_back(m.first);
    return out;
}
