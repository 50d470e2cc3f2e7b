// Requests to the provider loaded in this process.
#include "VynCliTransport.h"

#include "VynCliFormat.h"

#include <host/VynAssociations.h>

#include <set>

namespace vyncli
{

VynRequestResult LocalTransport::Enumerate(const wchar_t* c, const VynInstanceCallback& each,
                                           const CWomContext& x)
{
    return dispatcher.EnumerateInstances(c, each, x);
}

VynRequestResult LocalTransport::Query(const wchar_t* q, const VynInstanceCallback& each,
                                       const CWomContext& x)
{
    return dispatcher.ExecQuery(q, each, x);
}

VynRequestResult LocalTransport::Get(const wchar_t* p, const CWomContext& x)
{
    return dispatcher.GetObject(p, x);
}

VynRequestResult LocalTransport::Delete(const wchar_t* p, const CWomContext& x)
{
    return dispatcher.DeleteInstance(p, x);
}

VynRequestResult LocalTransport::Update(const CWomClassObject& i, const CWomContext& x)
{
    return dispatcher.UpdateInstance(i, x);
}

VynRequestResult LocalTransport::Invoke(const wchar_t* p, const wchar_t* m, const CWomClassObject* in,
                                        const CWomContext& x)
{
    return dispatcher.ExecMethod(p, m, in, x);
}

VynRequestResult LocalTransport::Names(const wchar_t* c, const PathCallback& each, const CWomContext& x)
{
    // The copy carries the keys-only setting, so the caller's context stays as it was; a path
    // needs nothing but the keys.
    CWomContext keys = x;
    keys.SetKeysOnly(true);
    return dispatcher.EnumerateInstances(
        c,
        [&](CWomClassObject&& instance)
        { return each(ShownPath(instance, x.IsUsingMicrosoftShortKeys() != 0)); },
        keys);
}

VynRequestResult LocalTransport::Create(const CWomClassObject& i, const CWomContext& x)
{
    VynRequestResult r = dispatcher.CreateInstance(i, x);
    // A creation may succeed without naming the new object; its path is then built from the
    // instance that was passed in.
    if (r.Succeeded() && r.path.Length() == 0)
        r.path = VynGetRelPath(i).c_str();
    return r;
}

namespace
{

// An other end that nobody serves (the adapters) is shown with its keys,
// which is all that is known of it.
VynRequestResult ObjectAt(CVynDispatcher& d, const std::wstring& path, const CWomContext& x)
{
    VynRequestResult r = d.GetObject(path.c_str(), x);
    if (r.Succeeded() && !r.instances.empty())
        return r;
    // Only a missing provider leads on to an object made from the path's keys; any other failure
    // goes back as it came.
    if (r.hr != WBEM_E_PROVIDER_NOT_FOUND)
        return r;
    CVynWmiAutoParsedObjectPath p;
    CWomClassObject o(nullptr);
    VynRequestResult keys;
    if (FAILED(p.Parse(path.c_str())) || FAILED(d.SpawnInstance(p.GetClassName(), o)))
    {
        // A path that does not parse, or whose class cannot be spawned, is reported as not found
        // instead of with the provider error.
        keys.hr = WBEM_E_NOT_FOUND;
        keys.errorText = L"nothing found at " + path;
        return keys;
    }
    for (size_t i = 0; i < p.GetKeyCount(); ++i)
    {
        KeyRef* k = p.GetKeyAt(i);
        // A key without a name (the Class="value" form) names no property to set, so it is left
        // out.
        if (!k->m_pName)
            continue;
        const VARIANT& v = k->m_vValue;
        // VynSetPropertyFromText takes text: a null BSTR becomes the empty string, a boolean TRUE
        // or FALSE.
        std::wstring text = v.vt == VT_BSTR   ? std::wstring(v.bstrVal ? v.bstrVal : L"")
                            : v.vt == VT_BOOL ? std::wstring(v.boolVal ? L"TRUE" : L"FALSE")
                                              : std::to_wstring(v.llVal);
        VynSetPropertyFromText(o, k->m_pName, text);
    }
    keys.instances.push_back(std::move(o));
    return keys;
}

} // namespace

// WalkAssociations calls the lambda with what it finds. The lambda hands on paths when names is
// set, the association objects when q.others is false, and otherwise the objects at the other end,
// read through ObjectAt.
VynRequestResult LocalTransport::Associations(const AssociationRequest& q, const VynInstanceCallback& each,
                                              const PathCallback& names, const CWomContext& x)
{
    vynd::AssociationFilter f;
    f.wantOthers = q.others;
    f.assocClass = q.assocClass;
    f.resultClass = q.resultClass;
    f.role = q.role;
    f.resultRole = q.resultRole;
    std::set<std::wstring> seen;
    VynRequestResult failure;
    VynRequestResult late; // a failure of an other end's read
    HRESULT hr = vynd::WalkAssociations(
        dispatcher, q.path, f,
        [&](const CWomClassObject& assoc, const CVynWmiPropertyDef*, const std::wstring& other)
        {
            // The lambda returns nothing and so cannot end the walk; after a failed read it
            // ignores whatever still comes, which keeps the first failure as the one returned.
            if (!late.Succeeded())
                return;
            std::wstring p = q.others ? other : VynGetRelPath(assoc);
            // An object reached through two associations is delivered once: the second insert of
            // its canonical path reports that it is already there.
            if (!seen.insert(vynd::CanonicalText(p)).second)
                return;
            if (names)
            {
                names(std::move(p));
                return;
            }
            if (!q.others)
            {
                each(CWomClassObject(assoc));
                return;
            }
            VynRequestResult r = ObjectAt(dispatcher, other, x);
            if (!r.Succeeded())
                late = std::move(r);
            else
                each(std::move(r.instances.front()));
        },
        &failure);
    if (FAILED(hr))
    {
        // A failure of the walk itself outranks one kept in late. The walk's own failure is used
        // when its code matches hr; otherwise a general message naming the path is made.
        if (failure.hr == hr)
            return failure;
        VynRequestResult r;
        r.hr = hr;
        r.errorText = L"cannot follow the associations of " + q.path;
        return r;
    }
    return late;
}

} // namespace vyncli
