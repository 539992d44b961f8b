#pragma once

// A small RAII layer over SQLite's C API for the history database. Statements take
// numbered parameters only: no SQL text is ever built from data. Reading a column
// checks its storage class, so a NULL or a number where text is expected is an error,
// not an empty string.

#include "tobrin-store/store_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace tobrin::store {

template<class T>
using DbResult = std::expected<T, StoreError>;

// A value bound to a numbered parameter: NULL, a 64-bit integer or a text.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string_view>;

inline SqlValue sql_optional_text(const std::optional<std::string>& text)
{
    return text ? SqlValue(std::string_view(*text)) : SqlValue(nullptr);
}

class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds ?1 to ?n in order; the count must match the statement's.
    DbResult<void> bind(std::initializer_list<SqlValue> values);
    // True while a row is ready.
    DbResult<bool> step();

    DbResult<std::int64_t> column_int64(int column) const;
    DbResult<std::string> column_text(int column) const;
    DbResult<std::optional<std::string>> column_optional_text(int column) const;

private:
    friend class Database;
    Statement(sqlite3* connection, sqlite3_stmt* statement)
        : m_connection(connection)
        , m_statement(statement)
    {
    }
    StoreError error() const;

    sqlite3* m_connection { nullptr };
    sqlite3_stmt* m_statement { nullptr };
};

class Database {
public:
    // Read-write, created when missing, URI names, no SQLite connection mutex (the
    // owner serialises all use), extended result codes.
    static DbResult<Database> open(const std::filesystem::path& file);
    // The same for reading an existing database only: SQLite refuses every write on it.
    static DbResult<Database> open_read_only(const std::filesystem::path& file);

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    DbResult<void> set_busy_timeout(int milliseconds);
    // Every statement of `sql`, in order.
    DbResult<void> execute_batch(const std::string& sql);
    // Exactly one statement; a text with a second one is refused.
    DbResult<Statement> prepare(std::string_view sql);
    // Prepares, binds and runs one statement to its end; the number of changed rows.
    DbResult<std::int64_t> execute(std::string_view sql, std::initializer_list<SqlValue> values = {});
    // The single integer of a query that must return a row.
    DbResult<std::int64_t> query_int64(std::string_view sql, std::initializer_list<SqlValue> values = {});

    std::int64_t last_insert_rowid() const;
    // The longest LIKE pattern, in bytes, this connection accepts.
    std::size_t like_pattern_length_limit() const;
    bool in_transaction() const;
    // Runs ROLLBACK when a transaction is open; the first error stays the one reported.
    void rollback_if_open();

private:
    explicit Database(sqlite3* connection)
        : m_connection(connection)
    {
    }
    StoreError error() const;

    sqlite3* m_connection { nullptr };
};

} // namespace tobrin::store
