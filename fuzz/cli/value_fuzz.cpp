// vyncim's values from arbitrary text, read as every CIM type, scalar and
// array: a value of the type asked for (or null), or a reason with the
// offset of the bad character inside the text.
#include "VynCliValues.h"

#include <platform/vyntext.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// Checks the kind before the number, as ParseInteger stores signed types as Int and unsigned ones
// as UInt, then the bounds of the type. Sint64 takes the default, where the kind alone is enough.
bool FitsInteger(VynCimType type, const CVynWmiValue& v)
{
    using K = CVynWmiValue::Kind;
    switch (type)
    {
    case VynCimType::Uint8:
        return v.GetKind() == K::UInt && v.AsUInt() <= 0xFF;
    case VynCimType::Uint16:
        return v.GetKind() == K::UInt && v.AsUInt() <= 0xFFFF;
    case VynCimType::Uint32:
        return v.GetKind() == K::UInt && v.AsUInt() <= 0xFFFFFFFF;
    case VynCimType::Uint64:
        return v.GetKind() == K::UInt;
    case VynCimType::Sint8:
        return v.GetKind() == K::Int && v.AsInt() >= -128 && v.AsInt() <= 127;
    case VynCimType::Sint16:
        return v.GetKind() == K::Int && v.AsInt() >= -32768 && v.AsInt() <= 32767;
    case VynCimType::Sint32:
        return v.GetKind() == K::Int && v.AsInt() >= INT32_MIN && v.AsInt() <= INT32_MAX;
    default:
        return v.GetKind() == K::Int;
    }
}

// A null value has none of these kinds, so a null inside an array fails the check.
bool OfType(VynCimType type, const CVynWmiValue& v)
{
    using K = CVynWmiValue::Kind;
    switch (type)
    {
    case VynCimType::Boolean:
        return v.GetKind() == K::Bool;
    case VynCimType::Real32:
    case VynCimType::Real64:
        return v.GetKind() == K::Real;
    case VynCimType::Char16:
        return v.GetKind() == K::String && v.AsString().size() == 1;
    case VynCimType::String:
    case VynCimType::DateTime:
    case VynCimType::Reference:
        return v.GetKind() == K::String;
    // ParseValue refuses this type for any text but NULL, so a value that gets this far is a
    // failure.
    case VynCimType::Object:
        return false;
    default:
        return FitsInteger(type, v);
    }
}

void Check(const CVynWmiPropertyDef& def, const std::wstring& text)
{
    vyncli::ValueError error;
    const auto value = vyncli::ParseValue(def, text, error);
    if (!value)
    {
        // The position may equal the length: an unclosed quote, as in "ab, is reported at offset
        // 3, just past the end.
        if (error.what.empty() || error.position > text.size())
            std::abort();
        return;
    }
    // NULL is accepted for every type, scalar or array, so there is no kind to compare.
    if (value->IsNull())
        return;
    if (!def.isArray)
    {
        if (!OfType(def.type, *value))
            std::abort();
        return;
    }
    if (value->GetKind() != CVynWmiValue::Kind::Array)
        std::abort();
    // An empty array passes, being what blank text gives.
    for (const CVynWmiValue& element : value->AsArray())
        if (!OfType(def.type, element))
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text = VynFromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    std::wstring name, value;
    // The first equals sign is the only character that goes into neither part, so for a=b the
    // sizes 1 and 1 plus 1 make 3.
    if (vyncli::SplitAssignment(text, name, value) &&
        (name.empty() || name.size() + value.size() + 1 != text.size()))
        std::abort();
    CVynWmiPropertyDef def;
    def.name = L"Fuzzed";
    // Runs the same text through each type value from 0 to Object, first as a scalar and then as
    // an array, so one input reaches all the parsers. The definition is reused, with only its type
    // and array flag changing.
    for (int t = 0; t <= static_cast<int>(VynCimType::Object); ++t)
        for (const bool isArray : {false, true})
        {
            def.type = static_cast<VynCimType>(t);
            def.isArray = isArray;
            Check(def, text);
        }
    return 0;
}
