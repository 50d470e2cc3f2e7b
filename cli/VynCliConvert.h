#pragma once
// Class definitions turned into what vyncim prints.
#include <host/VynDispatcher.h>

#include <iosfwd>
#include <string>
#include <vector>

namespace vyncli
{

// "uint32", "string[]", "Ruva_VLAN ref", "Ruva_VlanWarningMessage[]".
std::string TypeName(const CVynWmiPropertyDef& def);

// Classes as objects of the pseudo-class "__CLASS": a summary row each
// (Name, Superclass, Abstract, Association, Description).
CWomClassObject ClassSummary(const CVynWmiClassDef& cls);
// The members of one class as rows ("__PROPERTY", "__METHOD"): Member, Kind,
// Type, Key, Origin, Qualifiers.
std::vector<CWomClassObject> ClassMembers(const CVynWmiClassDef& cls);
// One class with its qualifiers, properties and methods, as a person reads it.
void WriteClassList(std::ostream& out, const CVynWmiClassDef& cls);
// The class as MOF declaration text.
void WriteClassMof(std::ostream& out, const CVynWmiClassDef& cls);
void WriteClassJson(std::ostream& out, const std::vector<const CVynWmiClassDef*>& classes, bool single);

} // namespace vyncli
