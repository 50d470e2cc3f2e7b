#pragma once
// Shared pieces of the agent tests: an agent over a state database in a fresh
// directory, and small helpers to print codes and wide texts.
#include <StateBackend.h>
#include <VlanAgent.h>
#include <VynTestEnv.h>

#include <platform/vyntext.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vyntest
{

inline std::string Hex(std::uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

inline std::string Narrow(const std::wstring& text)
{
    return VynToUtf8(text);
}

// Plain wide strings: two CVynStrings do not compare unambiguously everywhere.
inline std::wstring Text(const CVynString& text)
{
    return text;
}
inline std::vector<std::wstring> Texts(const std::vector<CVynString>& list)
{
    return {list.begin(), list.end()};
}

inline std::unique_ptr<vlancore::CVynVlanAgent> AgentOn(const std::string& path)
{
    return std::make_unique<vlancore::CVynVlanAgent>(std::make_unique<vlancore::StateBackend>(path));
}

// Identity of a file, to see whether it was written.
inline std::string FileIdentity(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return "missing";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Identity of a database and its write-ahead log, where its changes go first.
inline std::string StoreIdentity(const std::string& path)
{
    return FileIdentity(path) + " " + FileIdentity(path + "-wal");
}

// The rows `sql` answers on the database at `path`, each row's columns
// joined by '|'; opened read-only through SQLite, as a second process would.
inline std::vector<std::string> SqlRows(const std::string& path, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db, 5000) != SQLITE_OK ||
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        ADD_FAILURE() << path << ": " << sqlite3_errmsg(db) << " in " << sql;
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW)
    {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c)
        {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            row += (c > 0 ? "|" : "") + std::string(text != nullptr ? text : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Whether `rows` holds `row`.
inline bool Holds(const std::vector<std::string>& rows, const std::string& row)
{
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

class AgentFixture : public ::testing::Test
{
protected:
    TempDir dir;
    const std::string path = dir / "vlans.db";
    const std::string jsonPath = dir / "vlans.json"; // an earlier version's file, imported once
    std::unique_ptr<vlancore::CVynVlanAgent> agent = AgentOn(path);
    VYN_CLIENT_IDS ids{};

    // Creates a VLAN and answers its key; fails the test when refused.
    std::wstring Create(std::uint32_t number, const std::wstring& name = L"",
                        const std::wstring& parent = L"eth0")
    {
        CVynString key;
        const CResult r = agent->CreateVlan(name, number, parent, key, ids);
        EXPECT_EQ(Hex(r.ulErrCode), Hex(0)) << "CreateVlan " << number;
        return key;
    }

    std::vector<std::wstring> Keys(const std::wstring& parent = L"")
    {
        CVynPointerArray<CVynString*> keys;
        EXPECT_EQ(agent->EnumerateVlans(parent, keys).ulErrCode, 0u);
        std::vector<std::wstring> out;
        for (const CVynString* key : keys)
            out.push_back(*key);
        return out;
    }

    VYN_VLAN_INFO Info(const std::wstring& key)
    {
        VYN_VLAN_INFO info;
        EXPECT_EQ(Hex(agent->GetVlanInfo(key, info).ulErrCode), Hex(0));
        return info;
    }

    std::vector<WarningMessageObj> ValidateCreate(const std::wstring& name, const std::wstring& numbers,
                                                  const std::wstring& parent = L"eth0")
    {
        std::vector<WarningMessageObj> warnings;
        EXPECT_EQ(Hex(agent->ValidateCreateVLAN(name, numbers, parent, warnings, ids).ulErrCode), Hex(0));
        return warnings;
    }
};

// The (messageId, type) pairs of a validation's answer.
inline std::set<std::pair<std::uint32_t, std::uint32_t>> Kinds(const std::vector<WarningMessageObj>& warnings)
{
    std::set<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& w : warnings)
        out.emplace(w.messageId, w.messageType);
    return out;
}

} // namespace vyntest
