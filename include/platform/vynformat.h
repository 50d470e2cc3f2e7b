#pragma once
// Wide printf with the Windows rules (%s is a wide string, %S narrow, %I64X,
// %u %d %x %X %c %p %%, flags, width, precision, *), checked at run time
// against the arguments actually passed: a mismatch is a reported error,
// never undefined behaviour.
#include <platform/vynexport.h>

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

// One argument, type-erased at the call.
struct VynFmtArg
{
    enum class Kind : unsigned char
    {
        Int,
        UInt,
        Double,
        WStr,
        Str,
        Ptr
    };
    Kind kind;
    union
    {
        std::int64_t i;
        std::uint64_t u;
        double d;
        const wchar_t* ws;
        const char* s;
        const void* p;
    };
    bool wide_int = false; // from a 64-bit integer type

    template <class T> static VynFmtArg From(const T& v)
    {
        VynFmtArg a{};
        using U = std::decay_t<T>;
        if constexpr (std::is_same_v<U, bool>)
        {
            a.kind = Kind::Int;
            a.i = v ? 1 : 0;
        }
        else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>)
        {
            a.kind = Kind::Int;
            a.i = v;
            a.wide_int = sizeof(U) == 8;
        }
        else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>)
        {
            a.kind = Kind::UInt;
            a.u = static_cast<std::uint64_t>(v);
            a.wide_int = sizeof(U) == 8;
        }
        else if constexpr (std::is_floating_point_v<U>)
        {
            a.kind = Kind::Double;
            a.d = v;
        }
        else if constexpr (std::is_convertible_v<const T&, const wchar_t*>)
        {
            a.kind = Kind::WStr;
            a.ws = static_cast<const wchar_t*>(v);
        }
        else if constexpr (std::is_convertible_v<const T&, const char*>)
        {
            a.kind = Kind::Str;
            a.s = static_cast<const char*>(v);
        }
        else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>)
        {
            a.kind = Kind::Ptr;
            a.p = v;
        }
        else
        {
            static_assert(sizeof(T) == 0, "type cannot be formatted");
        }
        return a;
    }
};

using VynFmtArgs = std::span<const VynFmtArg>;

// Formats into out (replacing it). Returns the number of characters, or -1
// when the format is malformed or does not match the arguments (out then
// holds nothing useful). Never reads past the arguments given.
VYN_EXPORT int VynFormatV(std::wstring& out, const wchar_t* fmt, VynFmtArgs args);

template <class... A> int VynFormat(std::wstring& out, const wchar_t* fmt, const A&... a)
{
    const VynFmtArg arr[sizeof...(A) + 1] = {VynFmtArg::From(a)..., VynFmtArg::From(0)};
    return VynFormatV(out, fmt, VynFmtArgs(arr, sizeof...(A)));
}
