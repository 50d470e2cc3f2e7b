/*
 * Writes hardware addresses as text, from raw bytes or from digits already in text form. Both
 * overloads give Grouped a function that returns the digit at an index, and Grouped sets the order
 * and the separators, so both share one layout.
 */
#include <platform/vynmac.h>

namespace
{
char Separator(VynMacForm form)
{
    switch (form)
    {
    case VynMacForm::Colons:
        return ':';
    case VynMacForm::Dashes:
        return '-';
    default:
        return '\0';
    }
}

// Two digits per octet, the form's separator between octets.
template <class Text, class Digit> Text Grouped(std::size_t octets, VynMacForm form, Digit digit)
{
    const char separator = Separator(form);
    Text out;
    out.reserve(octets * 3);
    for (std::size_t i = 0; i < octets; ++i)
    {
        if (i != 0 && separator != '\0')
            out += static_cast<typename Text::value_type>(separator);
        out += digit(2 * i);
        out += digit(2 * i + 1);
    }
    return out;
}
} // namespace

std::string VynMacText(std::string_view raw, VynMacForm form)
{
    const char* hex = form == VynMacForm::Colons ? "0123456789abcdef" : "0123456789ABCDEF";
    return Grouped<std::string>(raw.size(), form,
                                [&](std::size_t k)
                                {
                                    // Digit k comes from byte k / 2, high half first: byte 0x1A
                                    // gives "1a" with colons and "1A" in the other forms.
                                    const auto b = static_cast<unsigned char>(raw[k / 2]);
                                    return hex[k % 2 == 0 ? b >> 4 : b & 15];
                                });
}

std::wstring VynMacText(std::wstring_view digits, VynMacForm form)
{
    // Text of another length comes back unchanged; twelve characters are regrouped and keep their
    // case.
    if (digits.size() != 12)
        return std::wstring(digits);
    return Grouped<std::wstring>(6, form, [&](std::size_t k) { return digits[k]; });
}
