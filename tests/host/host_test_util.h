#pragma once
// Shared bits of the host tests: the project schema and text conversion.
#include <host/Vyn2InstUtility.h>
#include <host/VynSchema.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace vyn_test
{
inline std::string U8(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s.push_back(c < 128 ? static_cast<char>(c) : '?');
    return s;
}

inline std::shared_ptr<const CVynWmiSchema> ProjectSchema()
{
    static std::shared_ptr<const CVynWmiSchema> schema = []
    {
        auto s = std::make_shared<CVynWmiSchema>();
        return s->LoadFile(VYN_TEST_SCHEMA_PATH) == S_OK ? std::shared_ptr<const CVynWmiSchema>(s) : nullptr;
    }();
    return schema;
}

// A context typed by the project schema.
inline CWomContext SchemaContext()
{
    CWomContext c;
    c.SetSchema(ProjectSchema());
    return c;
}

} // namespace vyn_test
