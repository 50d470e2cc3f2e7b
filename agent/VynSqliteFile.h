#pragma once
// How the agent's SQLite stores (the state store, the Linux backend's VLAN
// records) open their files: read-write on a file that exists, no symbolic
// link followed at its name, extended result codes, a bounded wait for
// another process's writer, and no SQL kept in the file reaching outside its
// own tables. The file checks before it are StateBackendFiles.h's.
#include "StateBackendSql.h"

#include <cstdint>
#include <string>

namespace vlancore
{

// SQLITE_OK, or SQLite's code (the connection in `out` then says more).
int OpenSqliteFile(const std::string& path, std::uint32_t busyTimeoutMs, SqlDb& out);

} // namespace vlancore
