#pragma once
// The request dispatcher: loads the schema and a provider module, keeps the
// provider's class managers and runs requests against them. Shared by the
// command line, the tests and a network server. Requests may run on several
// threads at once once loading is done.
#include <host/Vyn2InstUtility.h>
#include <host/VynSchema.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a failed request reports besides its HRESULT (an __ExtendedStatus).
struct VynExtendedStatus
{
    bool present = false;
    std::wstring description;     // the exception's text
    std::uint32_t statusCode = 0; // the exception's code (an agent failure: the agent's error code)
    std::optional<std::uint32_t> agentSysCode; // an agent failure's second word
    std::wstring operation;    // "GetObject", "EnumerateInstances", "ExecQuery", "PutInstance",
                               // "DeleteInstance", "ExecMethod"
    std::wstring providerName; // the provider module's name
    std::string file;          // the source position of the throw
    int line = 0;
    std::wstring detail; // form (b): its string and insertion strings
    std::vector<std::wstring> arguments;
};

struct VynRequestResult
{
    HRESULT hr = S_OK;                            // the request's outcome
    std::vector<CWomClassObject> instances;       // indicated instances, in order (after query filtering)
    std::optional<CWomClassObject> outParameters; // a method's out-parameter object
    CComBSTR path;                                // create/update: the path the manager filled in
    bool statusSet = false;                       // the manager called SetStatus
    HRESULT status = S_OK;                        //   with this status
    std::wstring statusText;                      //   and this text
    VynExtendedStatus error;                      // filled when hr failed
    std::wstring errorText;                       // a readable account of a failure (always set then)

    bool Succeeded() const { return SUCCEEDED(hr); }
};

// One property of an object, for printing.
struct VynPropertyView
{
    const CVynWmiPropertyDef* def; // name, type, array/reference/embedded flags, key
    const CVynWmiValue* value;     // never null; IsNull() for a null property
    const wchar_t* Name() const { return def->name.c_str(); }
    bool IsNull() const { return value->IsNull(); }
};

// Properties of an object in class order.
VYN_EXPORT std::vector<VynPropertyView> VynGetProperties(const CWomClassObject& object);
// The class definition behind an object (null when empty).
VYN_EXPORT const CVynWmiClassDef* VynGetClassDef(const CWomClassObject& object);
// The object's values, one per property of its class in class order (null
// when empty): what VynGetProperties gives, without building a list.
VYN_EXPORT const CVynWmiValue* VynGetValueArray(const CWomClassObject& object);
// Wraps a value held by a property back into a class object (an embedded instance).
VYN_EXPORT CWomClassObject VynObjectFromValue(const CVynWmiValue& value);
// The reverse: a value holding the object, to put into an embedded property.
VYN_EXPORT CVynWmiValue VynValueFromObject(const CWomClassObject& object);
// A value as plain text: strings unquoted, integers in decimal, booleans
// TRUE/FALSE, arrays as {a, b}, embedded objects as their MOF text; NULL.
VYN_EXPORT std::wstring VynValueToText(const CVynWmiPropertyDef& def, const CVynWmiValue& value);
// The instance as MOF text ("instance of Class\n{\n    Prop = value;\n};").
VYN_EXPORT std::wstring VynObjectToMof(const CWomClassObject& object);
// The relative path of an instance: Class.Key="v",... (keys in alphabetical
// order); empty when a key is null or the object is a class.
VYN_EXPORT std::wstring VynGetRelPath(const CWomClassObject& object);
// Sets a property from text, converted by the property's CIM type. Arrays take
// one text per element. WBEM_E_NOT_FOUND, WBEM_E_TYPE_MISMATCH (with why in
// *error) when the text does not convert.
VYN_EXPORT HRESULT VynSetPropertyFromText(CWomClassObject& object, const wchar_t* name,
                                          const std::wstring& text, std::wstring* error = nullptr);
VYN_EXPORT HRESULT VynSetPropertyFromTexts(CWomClassObject& object, const wchar_t* name,
                                           const std::vector<std::wstring>& texts,
                                           std::wstring* error = nullptr);
// Typed put of a value (checked against the schema as the setters are).
VYN_EXPORT HRESULT VynPutValue(CWomClassObject& object, const wchar_t* name, CVynWmiValue value);
// Called when a setter names a property the class does not have
// (WBEM_E_NOT_FOUND) or gives a value its type refuses (WBEM_E_TYPE_MISMATCH),
// before the setter fails with that code: a mistake of the caller's code. The
// test harness installs one that fails the test (strict mode).
using VynPropertyMistakeHook = void (*)(const wchar_t* className, const wchar_t* property, HRESULT hr);
// Installs `hook` (null: none, the default) and returns the one before.
VYN_EXPORT VynPropertyMistakeHook VynSetPropertyMistakeHook(VynPropertyMistakeHook hook);
// The WBEM_E_* name of a code ("WBEM_E_NOT_FOUND"), or "0x8004xxxx".
VYN_EXPORT std::wstring VynWbemErrorName(HRESULT hr);

// Receives each instance of an enumeration or query as the provider
// indicates it; answering false stops the request (WBEM_E_CALL_CANCELLED).
// Calls come one at a time.
using VynInstanceCallback = std::function<bool(CWomClassObject&&)>;

class VYN_EXPORT CVynDispatcher
{
public:
    CVynDispatcher();
    ~CVynDispatcher();
    CVynDispatcher(const CVynDispatcher&) = delete;
    CVynDispatcher& operator=(const CVynDispatcher&) = delete;

    // Loads the schema from a file (empty: CVynWmiSchema::DefaultPath()), or
    // uses one already loaded. Errors name the file, line and column.
    HRESULT LoadSchema(const std::string& path = {});
    void SetSchema(std::shared_ptr<const CVynWmiSchema> schema);
    const std::shared_ptr<const CVynWmiSchema>& GetSchema() const { return m_schema; }

    // Loads a provider module through LoadLibraryW and calls its
    // RegisterCimImplementors. WBEM_E_PROVIDER_LOAD_FAILURE when the module or
    // the entry point is missing, or the provider reports failure.
    HRESULT LoadProvider(const std::wstring& modulePath);
    // For tests and built-in classes: registers a manager directly (taken over).
    void RegisterManager(const wchar_t* className, CWomClassManagerRoot* manager);
    ImplementorMap& GetImplementors() { return *m_map; }
    const std::wstring& GetLastError() const { return m_lastError; }
    const std::wstring& GetProviderName() const { return m_providerName; }

    // Requests. The context is copied and given the schema; class names are
    // matched without regard to case. An unknown class: WBEM_E_INVALID_CLASS;
    // a known class nobody serves: WBEM_E_PROVIDER_NOT_FOUND.
    VynRequestResult GetObject(const wchar_t* path, const CWomContext& context = CWomContext());
    // Deep: includes the instances of derived classes that have managers.
    VynRequestResult EnumerateInstances(const wchar_t* className, const CWomContext& context = CWomContext());
    // Keeps only the instances that satisfy the whole WHERE condition, with
    // only the selected properties (and the keys).
    VynRequestResult ExecQuery(const wchar_t* wql, const CWomContext& context = CWomContext());
    // Streaming forms: each instance goes to the callback as it arrives and
    // the result's instances stay empty, so memory stays flat in the count.
    VynRequestResult EnumerateInstances(const wchar_t* className, const VynInstanceCallback& each,
                                        const CWomContext& context = CWomContext());
    VynRequestResult ExecQuery(const wchar_t* wql, const VynInstanceCallback& each,
                               const CWomContext& context = CWomContext());
    VynRequestResult CreateInstance(const CWomClassObject& instance,
                                    const CWomContext& context = CWomContext());
    VynRequestResult UpdateInstance(const CWomClassObject& instance,
                                    const CWomContext& context = CWomContext());
    VynRequestResult DeleteInstance(const wchar_t* path, const CWomContext& context = CWomContext());
    // inParameters may be null (all parameters null).
    VynRequestResult ExecMethod(const wchar_t* path, const wchar_t* method,
                                const CWomClassObject* inParameters,
                                const CWomContext& context = CWomContext());

    // Objects from the schema.
    HRESULT SpawnInstance(const wchar_t* className, CWomClassObject& instance) const;
    // in = true: the [In] parameters object, else the [Out] one.
    HRESULT SpawnMethodParameters(const wchar_t* className, const wchar_t* method, bool in,
                                  CWomClassObject& parameters) const;
    std::vector<std::wstring> GetClassNames() const; // schema order
    const CVynWmiClassDef* FindClass(const wchar_t* className) const;

private:
    struct Impl;
    std::unique_ptr<ImplementorMap> m_map;
    std::shared_ptr<const CVynWmiSchema> m_schema;
    std::wstring m_lastError;
    std::wstring m_providerName;
    std::vector<HMODULE> m_modules; // stay loaded: managers and their agent live until the end
};
