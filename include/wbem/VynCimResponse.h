#pragma once
// Decoding the server's side of CIM-XML for a client: the response around
// an answer, ERROR (with its CIM_Error instance), method results, and class
// declarations rebuilt as MOF text the host's schema loads.
#include <wbem/VynCimXml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vynwbem
{

struct CimError
{
    std::uint32_t code = 0;
    std::wstring description;
    VynExtendedStatus detail; // present when the server sent a CIM_Error instance
};

// The IMETHODRESPONSE or METHODRESPONSE of a response document; null with
// *why when the document is not one.
const Element* ResponseOf(const Element& root, std::string* why);

// The ERROR of a response; nullopt when it has none.
std::optional<CimError> ErrorOf(const Element& response);

// The CLASS elements of an EnumerateClasses answer (local members only,
// qualifiers included), superclasses first, as MOF text in nameSpace.
std::wstring ClassesAsMof(const std::vector<const Element*>& classes, std::wstring_view nameSpace);

// A METHODRESPONSE's RETURNVALUE and PARAMVALUEs into out, an object of
// the method's out-parameters (ReturnValue among them when not void).
HRESULT MethodResultFromXml(const Element& response, const std::shared_ptr<const CVynWmiSchema>& schema,
                            CWomClassObject& out, std::wstring* why, const Limits& limits = {});

} // namespace vynwbem
