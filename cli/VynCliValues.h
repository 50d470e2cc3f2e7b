#pragma once
// Method parameters and property values given on the command line as
// Name=Value, typed by the schema. Arrays are comma-separated lists; a
// double-quoted element keeps commas and spaces (\" and \\ inside); the
// bare word NULL (any case) is a null value.
#include <host/VynSchema.h>

#include <optional>
#include <string>
#include <string_view>

namespace vyncli
{

struct ValueError
{
    size_t position = 0; // 0-based offset in the text where it went wrong
    std::string what;
};

// A path or query parser's reason without the 0-based "at position N" it
// ends with: the report gives the position once, counted from 1.
std::string ParserReason(const wchar_t* text);

// The offset of the first byte of text that is not part of well-formed
// UTF-8 as the platform's decoder (VynFromUtf8) judges it, or nullopt when
// it all is.
std::optional<size_t> FindInvalidUtf8(std::string_view text);

// Splits "Name=Value" at the first '='; false when there is none or no name.
bool SplitAssignment(std::wstring_view text, std::wstring& name, std::wstring& value);

// The value for a property or parameter of def's type, or nullopt with
// the reason and the offset of the bad character.
std::optional<CVynWmiValue> ParseValue(const CVynWmiPropertyDef& def, std::wstring_view text,
                                       ValueError& error);

} // namespace vyncli
