#pragma once
// Association traversal over the dispatcher (no provider serves it), for
// the server and for vyncim in process.
#include <host/VynDispatcher.h>

#include <functional>
#include <string>

namespace vynd
{

struct AssociationFilter
{
    std::wstring assocClass;  // Associators: AssocClass; References: ResultClass
    std::wstring resultClass; // Associators only
    std::wstring role;
    std::wstring resultRole; // Associators only
    bool wantOthers = false; // true: each other end; false: each association once
};

// Calls each for every association instance referring to the object (and,
// with wantOthers, once per other end that passes the filter). On a
// provider failure the result goes to *failure and its code is returned.
VYN_EXPORT HRESULT WalkAssociations(
    CVynDispatcher& d, const std::wstring& objectPath, const AssociationFilter& filter,
    const std::function<void(const CWomClassObject& association, const CVynWmiPropertyDef* otherRole,
                             const std::wstring& other)>& each,
    VynRequestResult* failure);

// Class and keys in one text, equal for equal objects.
VYN_EXPORT std::wstring CanonicalText(const std::wstring& path);

} // namespace vynd
