/*
 * Opens an existing SQLite file read-write and sets up its connection before a caller runs any
 * statement on it.
 */
#include "VynSqliteFile.h"

#include <algorithm>
#include <climits>

namespace vlancore
{

int OpenSqliteFile(const std::string& path, std::uint32_t busyTimeoutMs, SqlDb& out)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the result is looked at: a failed open can still leave a handle, which must be
    // closed.
    out.reset(raw);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, static_cast<int>(std::min<std::uint32_t>(busyTimeoutMs, INT_MAX)));
    // No SQL in the file may reach outside its own tables.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    return SQLITE_OK;
}

} // namespace vlancore
