#pragma once
// Thin RAII over SQLite for the state store: a connection, prepared
// statements that reset themselves after each use, and a transaction that
// rolls back unless committed.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vlancore
{

struct SqlCloser
{
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqlDb = std::unique_ptr<sqlite3, SqlCloser>;

struct SqlFinalizer
{
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqlStmtPtr = std::unique_ptr<sqlite3_stmt, SqlFinalizer>;

// One use of a prepared statement: bind, step, read columns; reset and
// unbound when it goes.
class SqlUse
{
public:
    // A null statement (one that did not prepare) steps to SQLITE_ERROR.
    explicit SqlUse(sqlite3_stmt* stmt)
        : m_stmt(stmt), m_bindError(stmt != nullptr ? SQLITE_OK : SQLITE_ERROR)
    {
    }
    SqlUse(const SqlUse&) = delete;
    SqlUse& operator=(const SqlUse&) = delete;
    ~SqlUse()
    {
        if (m_stmt == nullptr)
            return;
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    SqlUse& Bind(int index, std::int64_t value)
    {
        if (m_stmt != nullptr)
            Note(sqlite3_bind_int64(m_stmt, index, value));
        return *this;
    }
    SqlUse& Bind(int index, std::string_view text)
    {
        if (m_stmt != nullptr)
            Note(sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT));
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error (also a failed bind before it).
    int Step()
    {
        if (m_bindError != SQLITE_OK)
            return m_bindError;
        return sqlite3_step(m_stmt);
    }
    // Steps to the end; SQLITE_DONE or the error.
    int Run()
    {
        int rc;
        while ((rc = Step()) == SQLITE_ROW)
        {
        }
        return rc;
    }

    std::int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool IsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    int Type(int column) const { return sqlite3_column_type(m_stmt, column); }
    std::string_view Text(int column) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text == nullptr ? std::string_view()
                               : std::string_view(text, sqlite3_column_bytes(m_stmt, column));
    }

private:
    void Note(int rc)
    {
        if (rc != SQLITE_OK && m_bindError == SQLITE_OK)
            m_bindError = rc;
    }
    sqlite3_stmt* m_stmt;
    int m_bindError;
};

// SQLITE_OK, or the error of preparing `sql`.
inline int SqlPrepare(sqlite3* db, const char* sql, SqlStmtPtr& out)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    out.reset(stmt);
    return rc;
}

// A statement prepared on first use: a process runs only a few of them.
class SqlLazyStmt
{
public:
    void Set(sqlite3* db, const char* sql)
    {
        m_db = db;
        m_sql = sql;
    }
    // The statement, or null when it does not prepare (Error() says why).
    sqlite3_stmt* get()
    {
        if (!m_stmt && m_db != nullptr)
            m_error = SqlPrepare(m_db, m_sql, m_stmt);
        return m_stmt.get();
    }
    int Error() const { return m_error; }

private:
    sqlite3* m_db = nullptr;
    const char* m_sql = nullptr;
    SqlStmtPtr m_stmt;
    int m_error = SQLITE_OK;
};

// SQLITE_OK, or the error of running `sql` (statements without results).
inline int SqlExec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// BEGIN ... COMMIT; rolled back when not committed.
class SqlTransaction
{
public:
    explicit SqlTransaction(sqlite3* db) : m_db(db) {}
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    ~SqlTransaction()
    {
        if (m_open)
            SqlExec(m_db, "ROLLBACK");
    }
    // "BEGIN" for a read, "BEGIN IMMEDIATE" for a change.
    int Begin(const char* sql)
    {
        const int rc = SqlExec(m_db, sql);
        m_open = rc == SQLITE_OK;
        return rc;
    }
    int Commit()
    {
        const int rc = SqlExec(m_db, "COMMIT");
        if (rc == SQLITE_OK)
            m_open = false;
        return rc;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

} // namespace vlancore
