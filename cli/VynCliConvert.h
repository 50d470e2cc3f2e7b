#pragma once
// Host objects and class definitions turned into what vyncim prints.
#include "VynCliModel.h"

#include <host/VynDispatcher.h>

namespace vyncli {

// An instance or a parameter object, with its relative path when it has one:
// with shortKeys, Class.Name="..." (or DeviceID) for a class keyed so.
CliObject FromHostObject(const CWomClassObject& object, bool shortKeys = false);
// "uint32", "string[]", "Ruva_VLAN ref", "Ruva_VlanWarningMessage[]".
std::string TypeName(const CVynWmiPropertyDef& def);

// Classes as objects of the pseudo-class "__CLASS": a summary row each
// (Name, Superclass, Abstract, Association, Description).
CliObject ClassSummary(const CVynWmiClassDef& cls);
// The members of one class as rows: Member, Kind, Type, Key, Qualifiers.
std::vector<CliObject> ClassMembers(const CVynWmiClassDef& cls);
// One class with its qualifiers, properties and methods, as a person reads it.
void WriteClassList(std::ostream& out, const CVynWmiClassDef& cls);
// The class as MOF declaration text.
void WriteClassMof(std::ostream& out, const CVynWmiClassDef& cls);
void WriteClassJson(std::ostream& out, const std::vector<const CVynWmiClassDef*>& classes, bool single);

} // namespace vyncli
