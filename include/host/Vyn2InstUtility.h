#pragma once
// The provider host framework, as providers call it: class objects typed by
// the schema, the request context, parsed object paths and WQL queries,
// path helpers, the class manager base, the implementor map and the
// provider exception.
#include <Common/VynString.h>
#include <host/VynValue.h>
#include <host/WarningMessageObj.h>
#include <platform/vyncom.h>
#include <platform/vynexport.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CVynWmiSchema; // host/VynSchema.h
class CVynWmiClassDef;
struct CVynWmiPropertyDef;
struct CWomInstanceData;

constexpr std::uint32_t VYN_WMI_FILTER_BASIC = 0x1;

// ---------------------------------------------------------------------------
// Request context.
class VYN_EXPORT CWomContext
{
public:
    CWomContext();
    virtual ~CWomContext();

    DWORD GetClientSetId() const { return m_clientSetId; }
    int IsUsingMicrosoftShortKeys() const { return m_shortKeys ? 1 : 0; }
    int IsKeysOnlyCall() const { return m_keysOnly ? 1 : 0; }
    DWORD GetFilter() const { return m_filter; }
    // Reports a final status to the sink (e.g. a warning-level status).
    HRESULT SetStatus(CComPtr<IWbemObjectSink> sink, long flags, HRESULT status, BSTR text);

    // Set by whoever makes the request.
    void SetClientSetId(DWORD id) { m_clientSetId = id; }
    void SetShortKeys(bool on) { m_shortKeys = on; }
    void SetKeysOnly(bool on) { m_keysOnly = on; }
    void SetFilter(DWORD filter) { m_filter = filter; }
    // The schema the request's class objects are typed by.
    void SetSchema(std::shared_ptr<const CVynWmiSchema> schema) { m_schema = std::move(schema); }
    const std::shared_ptr<const CVynWmiSchema>& GetSchema() const { return m_schema; }

private:
    DWORD m_clientSetId = 0;
    bool m_shortKeys = false;
    bool m_keysOnly = false;
    DWORD m_filter = VYN_WMI_FILTER_BASIC;
    std::shared_ptr<const CVynWmiSchema> m_schema;
};

// ---------------------------------------------------------------------------
// A property of one class, found by name once (CWomClassObject::
// GetPropertyHandle) for the many instances a provider fills: a put through
// it skips the name lookup and keeps the type checks. Valid for objects of
// that class only.
class CWomPropertyHandle
{
public:
    bool IsValid() const { return m_def != nullptr; }

private:
    friend class CWomClassObject;
    // What a put may store straight into the value, when it is in range.
    enum class Form : std::uint8_t
    {
        Other,
        Text,
        Signed,
        Unsigned,
        Bool
    };
    const CVynWmiClassDef* m_cls = nullptr;
    const CVynWmiPropertyDef* m_def = nullptr;
    Form m_form = Form::Other;
    std::int64_t m_lo = 0; // integers: the type's range
    std::uint64_t m_hi = 0;
};

// ---------------------------------------------------------------------------
// A class definition, an instance, or a method's in/out parameter object.
// Setters and getters are checked against the schema: an unknown property
// gives WBEM_E_NOT_FOUND, a value of the wrong type WBEM_E_TYPE_MISMATCH.
class VYN_EXPORT CWomClassObject
{
public:
    explicit CWomClassObject(CWomContext* context);
    CWomClassObject(const CWomClassObject& other); // shares nothing: a deep copy
    CWomClassObject& operator=(const CWomClassObject& other);
    CWomClassObject(CWomClassObject&& other) noexcept;
    CWomClassObject& operator=(CWomClassObject&& other) noexcept;
    virtual ~CWomClassObject();

    HRESULT CreateClass(CComBSTR& className);
    HRESULT SpawnInstanceFromClass(CWomClassObject& instance);

    HRESULT SetProperty(const wchar_t* name, const wchar_t* value);
    HRESULT SetProperty(const wchar_t* name, const std::vector<CVynString>& values);
    HRESULT SetProperty(const wchar_t* name, const std::vector<CComBSTR>& values);
    HRESULT SetProperty(const wchar_t* name, const std::vector<WarningMessageObj>& messages);
    HRESULT SetPropertyBool(const wchar_t* name, bool value);
    HRESULT SetPropertySint64(const wchar_t* name, long long value);
    HRESULT SetPropertySint64(const wchar_t* name, const std::vector<int>& values);
    HRESULT SetPropertyUint16(const wchar_t* name, std::uint16_t value);
    HRESULT SetPropertyUint32(const wchar_t* name, std::uint32_t value);
    HRESULT SetPropertyUint64(const wchar_t* name, std::uint64_t value);
    HRESULT SetPropertyNull(const wchar_t* name);

    // The handle of a property of this object's class; WBEM_E_NOT_FOUND (and
    // an invalid handle) when the class has none of that name.
    HRESULT GetPropertyHandle(const wchar_t* name, CWomPropertyHandle& handle) const;
    // Puts through a handle: as the setters by name, and WBEM_E_NOT_FOUND for
    // a handle of another class. A text is taken up to its first NUL, as the
    // C string of the setter by name ends there.
    HRESULT SetProperty(const CWomPropertyHandle& property, std::wstring_view text);
    HRESULT SetPropertyBool(const CWomPropertyHandle& property, bool value);
    HRESULT SetPropertySint64(const CWomPropertyHandle& property, long long value);
    HRESULT SetPropertyUint64(const CWomPropertyHandle& property, std::uint64_t value);
    // Any value, checked as PutValue checks it; an array's elements are
    // shared with `value` until either is changed.
    HRESULT PutValue(const CWomPropertyHandle& property, const CVynWmiValue& value);
    // The value a handle names; null as GetValue by name.
    const CVynWmiValue* GetValue(const CWomPropertyHandle& property) const;

    // Callers test the HRESULT and use the value only when *isNull is false.
    // isNull may be null; reserved must be null.
    HRESULT GetProperty(const wchar_t* name, CComBSTR& value, bool* isNull, long* reserved = nullptr) const;
    HRESULT GetProperty(const wchar_t* name, std::uint32_t* value, bool* isNull,
                        long* reserved = nullptr) const;
    HRESULT GetProperty(const wchar_t* name, std::vector<CComBSTR>& values, bool* isNull,
                        long* reserved = nullptr) const;
    HRESULT GetPropertySint64(const wchar_t* name, long long* value, bool* isNull,
                              long* reserved = nullptr) const;

    // Sends this instance to the sink (a counted copy of it).
    HRESULT Indicate(CComPtr<IWbemObjectSink> sink);

    // The team prefix (registry "TeamPrefix" under
    // SOFTWARE\ZUBARO\Network_Services\VYN2, default "TEAM : "); returns 0.
    HRESULT GetTeamPrefixValue(CWomContext* context, CComBSTR& prefix);

    // Host-side access, for the dispatcher, the command line and tests.
    bool IsClass() const;
    bool IsEmpty() const;
    const wchar_t* GetClassName() const;
    CWomContext* GetContext() const { return m_context; }
    CWomInstanceData* Data() const { return m_data; }
    // Takes a counted reference to existing data (e.g. a method's parameters).
    // Data shared this way is copied before the next change through either
    // object (an indicated instance stays as it was sent).
    void Attach(CWomInstanceData* data);
    void SetContext(CWomContext* context) { m_context = context; }
    // Typed put of any value (checked as the setters are); null when absent.
    HRESULT PutValue(const wchar_t* name, CVynWmiValue value);
    const CVynWmiValue* GetValue(const wchar_t* name) const;

private:
    // The property a handle names, when it is one of this object's class.
    const CVynWmiPropertyDef* Resolve(const CWomPropertyHandle& property) const;

    CWomContext* m_context;
    CWomInstanceData* m_data = nullptr; // counted
};

// ---------------------------------------------------------------------------
// Object paths: [\\server\namespace:]Class.Key="value",Key2=3, Class="v",
// Class=@. Key names are compared without regard to case.
struct KeyRef
{
    CComBSTR m_pName;
    VARIANT m_vValue; // VT_BSTR for strings and references, VT_I8/VT_BOOL otherwise
    KeyRef() { VariantInit(&m_vValue); }
    ~KeyRef() { VariantClear(&m_vValue); }
    KeyRef(const KeyRef&) = delete;
    KeyRef& operator=(const KeyRef&) = delete;
};

class VYN_EXPORT CVynWmiAutoParsedObjectPath
{
public:
    CVynWmiAutoParsedObjectPath();
    explicit CVynWmiAutoParsedObjectPath(const wchar_t* path);
    virtual ~CVynWmiAutoParsedObjectPath();
    CVynWmiAutoParsedObjectPath(const CVynWmiAutoParsedObjectPath&) = delete;
    CVynWmiAutoParsedObjectPath& operator=(const CVynWmiAutoParsedObjectPath&) = delete;

    // 0 on success, WBEM_E_INVALID_OBJECT_PATH otherwise (GetError says where).
    HRESULT Parse(const wchar_t* path);
    // The key of that name (case ignored), or null. A path with one unnamed key
    // answers it for any name. The second argument is unused.
    KeyRef* GetKeyRef(const wchar_t* name, bool unused = false);
    CComBSTR& GetOriginalPath();

    bool IsValid() const;
    const wchar_t* GetClassName() const;
    const wchar_t* GetServer() const;
    const wchar_t* GetNamespace() const;
    bool IsSingleton() const;
    size_t GetKeyCount() const;
    KeyRef* GetKeyAt(size_t index);
    // Where parsing stopped (0-based character offset) and why.
    size_t GetErrorPosition() const;
    const wchar_t* GetErrorText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Writes a key value as the path syntax requires ("..." with \" and \\).
VYN_EXPORT std::wstring VynQuotePathValue(const wchar_t* value);

// ---------------------------------------------------------------------------
// WQL data queries.
struct __structWomWqlOpVal
{
    CComBSTR m_attribute; // field 0: the attribute compared
    CComBSTR m_operator;  // field 1: "=", "<>", "!=", "<", ">", "<=", ">=", "LIKE", "ISA", "IS", "IS NOT"
    CComBSTR m_value;     // field 2: the value as text (strings unquoted)
};

class VYN_EXPORT CWomWQLParser
{
public:
    CWomWQLParser();
    explicit CWomWQLParser(const wchar_t* query);
    virtual ~CWomWQLParser();
    CWomWQLParser(const CWomWQLParser&) = delete;
    CWomWQLParser& operator=(const CWomWQLParser&) = delete;

    HRESULT Parse(const wchar_t* query); // 0, or WBEM_E_INVALID_QUERY
    // True when the condition is not a plain conjunction of comparisons.
    bool IsTooComplex() const;
    int GetError() const; // 0 = none
    const wchar_t* GetErrorText() const;
    size_t GetErrorPosition() const;
    // The comparison of attribute (case ignored) in the top-level conjunction,
    // or null when unrestricted or the query is too complex. Owned by the parser.
    __structWomWqlOpVal* GetAttributeRestriction(const wchar_t* attribute);

    const wchar_t* GetClassName() const;
    bool SelectsAllProperties() const;
    const std::vector<std::wstring>& GetSelectedProperties() const;
    // Every property named in the condition, in order of appearance.
    const std::vector<std::wstring>& GetConditionProperties() const;
    bool HasCondition() const;
    // Whether an instance satisfies the whole WHERE condition.
    bool Matches(const CWomClassObject& instance) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// ---------------------------------------------------------------------------
// Path helpers for the VLAN, VLAN service and adapter classes.
enum EthernetInstanceType
{
    EthernetPhysical = 0, // Ruva_PhysicalEthernetAdapter
    EthernetLogical = 1,  // Ruva_LogicalEthernetAdapter
    EthernetOther = 2,    // Ruva_EthernetAdapter
};

class VYN_EXPORT CRuva_EthernetAdapterMgrHelper
{
public:
    // The key value of a Ruva_802dot1QVLANService / Ruva_VLAN path, or null
    // when the path names no such object. The text belongs to the path object.
    static wchar_t* GetParentObjectIdFromVlanServicePath(CVynWmiAutoParsedObjectPath* path);
    static wchar_t* GetVlanObjectIdFromPath(CVynWmiAutoParsedObjectPath* path);
    // The DeviceID of an adapter path (any of the three adapter classes); empty if none.
    static CVynString GetAdapterIdFromPath(CVynWmiAutoParsedObjectPath* path, CWomContext* context);

    static HRESULT MakePathFromVlanObjectId(int shortKeys, const wchar_t* vlanKey, CComBSTR& path);
    static HRESULT MakeVlanServicePathFromParentObjectId(int shortKeys, const wchar_t* parentId,
                                                         CComBSTR& path);
    static HRESULT MakePathFromAdapterId(CWomContext* context, const wchar_t* adapterId, CComBSTR& path,
                                         EthernetInstanceType type);
};

VYN_EXPORT CVynString VynWmiGetComputerName();

// ---------------------------------------------------------------------------
// Provider exception. Forms: (a) an agent failure, (b) a code, text and
// WBEM status, (c) as (b) with extended information (always null here).
struct CResult;
class IVynEalExtendedInfo;

class VYN_EXPORT CWomProviderException
{
public:
    CWomProviderException(CWomContext* context, const CResult& result, CComBSTR& operation, const char* file,
                          int line);
    CWomProviderException(CWomContext* context, long code, CComBSTR& text, long wbemStatus, const char* file,
                          int line, CVynString detail, std::vector<CComBSTR>& arguments);
    CWomProviderException(CWomContext* context, long code, CComBSTR& text, long wbemStatus, const char* file,
                          int line, IVynEalExtendedInfo* extended);
    CWomProviderException(const CWomProviderException& other);
    virtual ~CWomProviderException();

    HRESULT GetWbemStatus() const { return m_status; }
    std::uint32_t GetCode() const { return m_code; }
    const std::wstring& GetText() const { return m_text; }
    const std::string& GetFile() const { return m_file; }
    int GetLine() const { return m_line; }
    int GetForm() const { return m_form; } // 0 = (a), 1 = (b), 2 = (c)
    std::uint32_t GetAgentSysCode() const { return m_sysCode; }
    const std::wstring& GetDetail() const { return m_detail; }
    const std::vector<std::wstring>& GetArguments() const { return m_arguments; }

private:
    int m_form;
    HRESULT m_status;
    std::uint32_t m_code;
    std::uint32_t m_sysCode = 0;
    std::wstring m_text;
    std::string m_file;
    int m_line;
    std::wstring m_detail;
    std::vector<std::wstring> m_arguments;
};

// ---------------------------------------------------------------------------
// Class manager base: slots 2 to 8 take the sink last, by value. The host
// implements 4 to 8 (WBEM_E_PROVIDER_NOT_CAPABLE).
class VYN_EXPORT CWomClassManagerRoot
{
public:
    CWomClassManagerRoot();
    virtual ~CWomClassManagerRoot();
    virtual const wchar_t* GetClassName() = 0;
    virtual HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                                   CComPtr<IWbemObjectSink> sink) = 0;
    virtual HRESULT CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink) = 0;
    virtual HRESULT CreateInstanceAsync(CWomClassObject* instance, CWomContext* context, CComBSTR& path,
                                        CComPtr<IWbemObjectSink> sink);
    virtual HRESULT UpdateInstanceAsync(CWomClassObject* instance, CWomContext* context, CComBSTR& path,
                                        CComPtr<IWbemObjectSink> sink);
    virtual HRESULT DeleteInstanceAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                                        CComPtr<IWbemObjectSink> sink);
    virtual HRESULT ExecMethodAsync(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName,
                                    CWomContext* context, CWomClassObject* inParams,
                                    CWomClassObject* outParams, CComPtr<IWbemObjectSink> sink);
    virtual HRESULT ExecQueryAsync(CWomWQLParser* query, CWomContext* context, CComPtr<IWbemObjectSink> sink);
};

// The host's registry of class managers; Insert takes over both arguments.
class VYN_EXPORT ImplementorMap
{
public:
    ImplementorMap();
    virtual ~ImplementorMap();
    virtual void Insert(CComBSTR className, CWomClassManagerRoot* manager);
    // Case-insensitive lookup; null when absent.
    CWomClassManagerRoot* Find(const wchar_t* className) const;
    std::vector<std::wstring> ClassNames() const; // in insertion order

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The provider module's entry point.
using PFN_RegisterCimImplementors = void (*)(void* reserved, ImplementorMap* map, CResult* result);
