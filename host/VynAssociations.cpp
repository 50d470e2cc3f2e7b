// Associators, AssociatorNames, References and ReferenceNames: computed from
// the association classes whose references can point at the object, by
// enumerating their instances and matching the references.
#include <host/VynAssociations.h>

#include <platform/vyntext.h>

#include <map>
#include <optional>
#include <set>

namespace vynd
{
namespace
{

// A path as class and keys (names folded as the platform compares names,
// VynMakeUpper), for comparing paths written with other key orders, quoting
// or case of key names.
struct Canon
{
    // Kept as the path spells it, not folded like the key names; SameObject leaves the comparison
    // to Related.
    std::wstring cls;
    // Sorted by folded name, so B=2,A=1 and a=1,b=2 hold the same entries in the same order.
    std::map<std::wstring, std::wstring> keys;
    // For Ruva_X.b=2,a="1" this gives Ruva_X|A=1|B=2.
    std::wstring Text() const
    {
        std::wstring t = cls;
        for (const auto& [k, v] : keys)
            t += L"|" + k + L"=" + v;
        return t;
    }
};

// Gives nothing for an empty path or one that does not parse, so such a reference can match no
// target. Values lose their type: a quoted "7" and a bare 7 both become the text 7. A key without
// a name is kept under an empty one.
std::optional<Canon> Canonical(const std::wstring& path)
{
    CVynWmiAutoParsedObjectPath p;
    if (path.empty() || FAILED(p.Parse(path.c_str())))
        return std::nullopt;
    Canon c;
    c.cls = p.GetClassName();
    for (size_t i = 0; i < p.GetKeyCount(); ++i)
    {
        KeyRef* k = p.GetKeyAt(i);
        std::wstring name = k->m_pName ? static_cast<const wchar_t*>(k->m_pName) : L"";
        VynMakeUpper(name);
        const VARIANT& v = k->m_vValue;
        std::wstring value = v.vt == VT_BSTR   ? std::wstring(v.bstrVal ? v.bstrVal : L"")
                             : v.vt == VT_BOOL ? std::wstring(v.boolVal ? L"TRUE" : L"FALSE")
                                               : std::to_wstring(v.llVal);
        c.keys[name] = value;
    }
    return c;
}

// Either class may derive from the other, because a path can name an object by a base class while
// the other side names the derived one. If the schema lacks one of them, just the names are
// compared.
bool Related(const CVynWmiSchema& s, const std::wstring& a, const std::wstring& b)
{
    const CVynWmiClassDef* ca = s.FindClass(a);
    const CVynWmiClassDef* cb = s.FindClass(b);
    if (ca == nullptr || cb == nullptr)
        return VynNameIEquals(a, b);
    return ca->DerivesFrom(b) || cb->DerivesFrom(a);
}

bool SameObject(const CVynWmiSchema& s, const Canon& a, const std::optional<Canon>& b)
{
    return b && a.keys == b->keys && Related(s, a.cls, b->cls);
}

} // namespace

// Takes the association classes the filter lets pass, enumerates them one by one and hands
// matching instances to the callback. With wantOthers set the callback runs once per other
// reference that passes the filters, else once per association with a null role. A failed
// enumeration ends the walk, but what was already passed on stays passed on.
HRESULT WalkAssociations(
    CVynDispatcher& d, const std::wstring& objectPath, const AssociationFilter& f,
    const std::function<void(const CWomClassObject& association, const CVynWmiPropertyDef* otherRole,
                             const std::wstring& other)>& each,
    VynRequestResult* failure)
{
    const CVynWmiSchema& s = *d.GetSchema();
    std::optional<Canon> target = Canonical(objectPath);
    if (!target)
        return WBEM_E_INVALID_OBJECT_PATH;
    if (s.FindClass(target->cls) == nullptr)
        return WBEM_E_INVALID_CLASS;
    for (const auto& cls : s.GetClasses())
    {
        if (!cls->IsAssociation() || cls->IsAbstract())
            continue;
        if (!f.assocClass.empty() && !cls->DerivesFrom(f.assocClass))
            continue;
        // Only classes with a reference that can point at the object.
        std::vector<const CVynWmiPropertyDef*> roles;
        for (const CVynWmiPropertyDef& p : cls->GetProperties())
            if (p.type == VynCimType::Reference && !p.isArray &&
                (p.refClass.empty() || Related(s, p.refClass, target->cls)) &&
                (f.role.empty() || VynNameIEquals(f.role, p.name)))
                roles.push_back(&p);
        // A class that cannot point at the target is not enumerated, which spares its provider the
        // work.
        if (roles.empty())
            continue;
        VynRequestResult r = d.EnumerateInstances(
            cls->GetName().c_str(),
            [&](CWomClassObject&& assoc)
            {
                for (const CVynWmiPropertyDef* role : roles)
                {
                    const CVynWmiValue* v = assoc.GetValue(role->name.c_str());
                    if (v == nullptr || v->GetKind() != CVynWmiValue::Kind::String ||
                        !SameObject(s, *target, Canonical(v->AsString())))
                        continue;
                    if (!f.wantOthers)
                    {
                        each(assoc, nullptr, {});
                        // The first matching role settles the association; without this return,
                        // one whose two references both name the target would be given twice.
                        return true;
                    }
                    for (const CVynWmiPropertyDef& other : cls->GetProperties())
                    {
                        // Comparing addresses works because role points into this same property
                        // list.
                        if (&other == role || other.type != VynCimType::Reference || other.isArray)
                            continue;
                        if (!f.resultRole.empty() && !VynNameIEquals(f.resultRole, other.name))
                            continue;
                        const CVynWmiValue* ov = assoc.GetValue(other.name.c_str());
                        if (ov == nullptr || ov->GetKind() != CVynWmiValue::Kind::String)
                            continue;
                        std::optional<Canon> oc = Canonical(ov->AsString());
                        if (!oc)
                            continue;
                        if (!f.resultClass.empty())
                        {
                            // The class tested is the one the path names; one that the schema
                            // lacks fails the filter.
                            const CVynWmiClassDef* rc = s.FindClass(oc->cls);
                            if (rc == nullptr || !rc->DerivesFrom(f.resultClass))
                                continue;
                        }
                        each(assoc, &other, ov->AsString());
                    }
                    return true;
                }
                return true;
            });
        // A class nobody serves has no instances to offer.
        if (!r.Succeeded() && r.hr != WBEM_E_PROVIDER_NOT_FOUND)
        {
            if (failure)
                *failure = std::move(r);
            // Without a failure to fill in, the caller gets the general code in place of the
            // enumeration's own.
            return failure ? failure->hr : WBEM_E_FAILED;
        }
    }
    return S_OK;
}

std::wstring CanonicalText(const std::wstring& path)
{
    std::optional<Canon> c = Canonical(path);
    // A path that does not parse stands for itself, so there is a text to compare in either case.
    return c ? c->Text() : path;
}

} // namespace vynd
