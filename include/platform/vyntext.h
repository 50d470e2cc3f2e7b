#pragma once
// Text conversions: wchar_t is 32 bits (UTF-32) here; files and terminals
// get UTF-8.
#include <string>
#include <string_view>

// Invalid code points become U+FFFD.
std::string VynToUtf8(std::wstring_view text);
// Invalid sequences become U+FFFD. With ok given, *ok is false when any did.
std::wstring VynFromUtf8(std::string_view text, bool* ok = nullptr);

// Case mapping and comparison by Unicode simple case (not the user's locale).
wchar_t VynToUpper(wchar_t c);
wchar_t VynToLower(wchar_t c);
void VynMakeUpper(std::wstring& text);
// <0, 0, >0 like wcscmp, comparing upper-cased characters.
int VynCompareNoCase(std::wstring_view a, std::wstring_view b);
bool VynEqualsNoCase(std::wstring_view a, std::wstring_view b);
bool VynEndsWithNoCase(std::wstring_view text, std::wstring_view suffix);
