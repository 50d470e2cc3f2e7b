#pragma once
// Shared bits of the host tests: the project schema, text conversion and a
// unique temporary directory.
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

class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vynhost.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
} // namespace vyn_test
