#pragma once
// The one formatter of MAC address texts, in each form the system shows or
// keeps.
#include <string>
#include <string_view>

enum class VynMacForm
{
    Colons, // "02:aa:00:0b:c0:ff": link records and identities
    Digits, // "02AA000BC0FF": a setting's value
    Dashes, // "02-AA-00-0B-C0-FF": a setting's display text
};

// The text of an address's raw bytes, of any length (empty gives empty).
std::string VynMacText(std::string_view raw, VynMacForm form);
// A setting's value, its twelve digits as they are written, grouped as the
// form groups them; any other text, not twelve characters long, unchanged.
std::wstring VynMacText(std::wstring_view digits, VynMacForm form);
