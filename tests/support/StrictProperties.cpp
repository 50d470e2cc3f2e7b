// Compiled into every test that links the provider harness: from the start of
// the process, a property the class lacks or a value of the wrong type, set by
// any code (the provider's included), fails the running test.
#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
void FailTheTest(const wchar_t* className, const wchar_t* property, HRESULT hr)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    ADD_FAILURE() << "property mistake: " << VynToUtf8(className) << "." << VynToUtf8(property)
                  << " not set (" << code << ")";
}

[[maybe_unused]] const bool g_strict = (VynSetPropertyMistakeHook(&FailTheTest), true);
} // namespace
