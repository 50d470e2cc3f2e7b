/*
 * Builds a dispatcher that answers for the interop classes from rows held in memory.
 * MakeInteropDispatcher loads the class text into a schema, composes the rows of property names
 * and texts, and registers one FixedManager for each class. When a request reaches a manager, it
 * turns rows into fresh instances through Make, so the schema must define the class and property
 * names that the rows use. The rows do not change once the managers are built.
 */
#include "VynInterop.h"

#include <host/VynAssociations.h>

#include <utility>
#include <vector>

namespace vynd
{
namespace
{

// The [Key] properties identify an instance, so the rows built below fill in each of them.
const wchar_t* kInteropMof = LR"(
#pragma namespace("interop")
[Description("The server: vyncimd.")]
class CIM_ObjectManager
{
    [Key] string SystemCreationClassName;
    [Key] string SystemName;
    [Key] string CreationClassName;
    [Key] string Name;
    string ElementName;
    string Description;
    boolean GatherStatisticalData;
};

[Description("A namespace the server serves.")]
class CIM_Namespace
{
    [Key] string SystemCreationClassName;
    [Key] string SystemName;
    [Key] string ObjectManagerCreationClassName;
    [Key] string ObjectManagerName;
    [Key] string CreationClassName;
    [Key] string Name;
    uint16 ClassInfo;
};

[Description("A management profile the server implements.")]
class CIM_RegisteredProfile
{
    [Key] string InstanceID;
    uint16 RegisteredOrganization;
    string RegisteredName;
    string RegisteredVersion;
    uint16 AdvertiseTypes[];
};
)";

using Row = std::vector<std::pair<const wchar_t*, std::wstring>>;

// Indicates fixed rows; a get answers the row its path names.
class FixedManager : public CWomClassManagerRoot
{
public:
    FixedManager(const wchar_t* cls, std::vector<Row> rows) : m_class(cls), m_rows(std::move(rows)) {}
    const wchar_t* GetClassName() override { return m_class; }

    HRESULT CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink) override
    {
        for (const Row& row : m_rows)
            Make(context, row).Indicate(sink);
        return S_OK;
    }

    // Builds the rows one at a time and compares each instance's relative path with the requested
    // one. Both go through CanonicalText first, so that the two spellings are compared in one
    // form. A manager without rows answers WBEM_E_NOT_FOUND.
    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override
    {
        std::wstring wanted = CanonicalText(std::wstring(path->GetOriginalPath()));
        for (const Row& row : m_rows)
        {
            CWomClassObject inst = Make(context, row);
            if (CanonicalText(VynGetRelPath(inst)) == wanted)
                return inst.Indicate(sink);
        }
        return WBEM_E_NOT_FOUND;
    }

    // The host filters the whole set by the query.
    HRESULT ExecQueryAsync(CWomWQLParser*, CWomContext* context, CComPtr<IWbemObjectSink> sink) override
    {
        return CreateInstanceEnumAsync(context, sink);
    }

private:
    // Creates the class in the caller's context, spawns an instance from it and sets the row's
    // properties from text. Numbers and booleans are therefore written as strings in the rows,
    // such as L"0" for ClassInfo.
    CWomClassObject Make(CWomContext* context, const Row& row)
    {
        CWomClassObject cls(context), inst(context);
        CComBSTR name(m_class);
        cls.CreateClass(name);
        cls.SpawnInstanceFromClass(inst);
        for (const auto& [property, value] : row)
            VynSetPropertyFromText(inst, property, value);
        return inst;
    }

    // Kept as a bare pointer, so the text must outlive the manager; the callers below pass string
    // literals.
    const wchar_t* m_class;
    std::vector<Row> m_rows;
};

} // namespace

std::unique_ptr<CVynDispatcher> MakeInteropDispatcher(const std::wstring& providerNamespace)
{
    auto schema = std::make_shared<CVynWmiSchema>();
    // If the class text does not load there is no dispatcher, and the caller gets a null pointer
    // to check for.
    if (FAILED(schema->LoadText(kInteropMof, L"interop")))
        return nullptr;
    auto d = std::make_unique<CVynDispatcher>();
    d->SetSchema(schema);
    const std::wstring system = static_cast<const wchar_t*>(VynWmiGetComputerName());
    const Row manager = {{L"SystemCreationClassName", L"Win32_ComputerSystem"},
                         {L"SystemName", system},
                         {L"CreationClassName", L"CIM_ObjectManager"},
                         {L"Name", L"vyncimd"},
                         {L"ElementName", L"vyncimd"},
                         {L"Description", L"VYN2VLAN WBEM server"},
                         {L"GatherStatisticalData", L"FALSE"}};
    std::vector<Row> namespaces;
    for (const std::wstring& ns : {providerNamespace, std::wstring(kInteropNamespace)})
        namespaces.push_back({{L"SystemCreationClassName", L"Win32_ComputerSystem"},
                              {L"SystemName", system},
                              {L"ObjectManagerCreationClassName", L"CIM_ObjectManager"},
                              {L"ObjectManagerName", L"vyncimd"},
                              {L"CreationClassName", L"CIM_Namespace"},
                              {L"Name", ns},
                              {L"ClassInfo", L"0"}});
    d->RegisterManager(L"CIM_ObjectManager", new FixedManager(L"CIM_ObjectManager", {manager}));
    d->RegisterManager(L"CIM_Namespace", new FixedManager(L"CIM_Namespace", namespaces));
    // With no rows, enumerating this class succeeds and indicates nothing.
    d->RegisterManager(L"CIM_RegisteredProfile", new FixedManager(L"CIM_RegisteredProfile", {}));
    return d;
}

} // namespace vynd
