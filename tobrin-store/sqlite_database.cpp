/*
 * Wraps SQLite connections and prepared statements in move-only owners and turns failing result
 * codes into StoreError values. A Database prepares a Statement, which is bound, stepped and then
 * read column by column; execute and query_int64 run that whole sequence in one call. A Statement
 * borrows the connection pointer for its error messages, so its Database should outlive it.
 * Messages are copied from the connection right after the failing call, since a later call on the
 * same connection can replace them.
 */
#include "tobrin-store/sqlite_database.h"

#include "tobrin-base/utf8.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>
#include <utility>

namespace tobrin::store {

namespace {

StoreError connection_error(sqlite3* connection)
{
    // SQLite gives no handle at all when it cannot allocate one, so there is no connection to ask
    // for a message.
    if (connection == nullptr)
        return StoreError::db("out of memory");
    return StoreError::db(sqlite3_errmsg(connection));
}

std::string_view storage_class_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
    }
}

// Accepts whitespace and stray semicolons after a statement. A trailing comment is not blank here
// and counts as further text.
bool only_blank(std::string_view rest)
{
    for (char c : rest)
        if (!std::isspace(static_cast<unsigned char>(c)) && c != ';')
            return false;
    return true;
}

} // namespace

// --- Statement ------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
    , m_statement(std::exchange(other.m_statement, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // Releases the statement held so far before taking over the other one. Finalizing null
        // does nothing, so a moved-from statement can be assigned to or destroyed.
        sqlite3_finalize(m_statement);
        m_connection = std::exchange(other.m_connection, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

StoreError Statement::error() const
{
    return connection_error(m_connection);
}

DbResult<void> Statement::bind(std::initializer_list<SqlValue> values)
{
    // SQLite reports the highest parameter number, not the number of uses: "a = ?1 OR b = ?1"
    // takes one value. Checking the count matters because a parameter left unbound would silently
    // read as NULL.
    int expected = sqlite3_bind_parameter_count(m_statement);
    if (static_cast<int>(values.size()) != expected)
        return std::unexpected(StoreError::db(
            fmt::format("wrong number of parameters: the statement takes {}, {} were given", expected, values.size())));
    // Parameters count from one, while the column functions below count from zero.
    int index = 1;
    for (const auto& value : values) {
        int result = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(value)) {
            result = sqlite3_bind_null(m_statement, index);
        } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
            result = sqlite3_bind_int64(m_statement, index, *number);
        } else {
            auto text = std::get<std::string_view>(value);
            // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away
            // before the first step. The explicit size means the view needs no terminating NUL.
            result = sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        if (result != SQLITE_OK)
            return std::unexpected(error());
        ++index;
    }
    return {};
}

// False means the statement has run to its end. Anything other than a row or the end is an error,
// including a busy database once its timeout has passed.
DbResult<bool> Statement::step()
{
    int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    return std::unexpected(error());
}

DbResult<std::int64_t> Statement::column_int64(int column) const
{
    // The type is checked first because SQLite would otherwise convert silently and return 0 for a
    // NULL or for text that is not a number.
    int type = sqlite3_column_type(m_statement, column);
    if (type != SQLITE_INTEGER)
        return std::unexpected(
            StoreError::db(fmt::format("column {} holds {} where an integer is expected",
                                       sqlite3_column_name(m_statement, column), storage_class_name(type))));
    return sqlite3_column_int64(m_statement, column);
}

DbResult<std::string> Statement::column_text(int column) const
{
    int type = sqlite3_column_type(m_statement, column);
    if (type != SQLITE_TEXT)
        return std::unexpected(
            StoreError::db(fmt::format("column {} holds {} where text is expected",
                                       sqlite3_column_name(m_statement, column), storage_class_name(type))));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // Asked for after the text pointer, so that the size belongs to the UTF-8 form just fetched.
    // Using it keeps text with an embedded NUL whole.
    int size = sqlite3_column_bytes(m_statement, column);
    return std::string(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(size));
}

DbResult<std::optional<std::string>> Statement::column_optional_text(int column) const
{
    // Only NULL becomes an empty optional; a number or a blob still fails in column_text.
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return std::optional<std::string> {};
    auto text = column_text(column);
    if (!text)
        return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// --- Database -------------------------------------------------------------------------

namespace {

DbResult<sqlite3*> open_sqlite_connection(const std::filesystem::path& file, int flags)
{
    const std::string& name = file.native();
    // SQLite takes a NUL-terminated name, so an embedded NUL would cut the path short and open a
    // different file.
    if (name.find('\0') != std::string::npos || !base::is_valid_utf8(name))
        return std::unexpected(StoreError::db("the database path is not valid UTF-8 or holds a NUL character"));
    sqlite3* connection = nullptr;
    int result = sqlite3_open_v2(name.c_str(), &connection, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. A failed open
        // usually still returns a handle, which has to be closed as well.
        StoreError failure = connection_error(connection);
        sqlite3_close(connection);
        return std::unexpected(failure);
    }
    sqlite3_extended_result_codes(connection, 1);
    return connection;
}

} // namespace

DbResult<Database> Database::open(const std::filesystem::path& file)
{
    auto connection = open_sqlite_connection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!connection)
        return std::unexpected(connection.error());
    return Database(*connection);
}

DbResult<Database> Database::open_read_only(const std::filesystem::path& file)
{
    auto connection = open_sqlite_connection(file, SQLITE_OPEN_READONLY);
    if (!connection)
        return std::unexpected(connection.error());
    return Database(*connection);
}

Database::Database(Database&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        // The v2 close accepts a connection with unfinalized statements and delays the real
        // release until the last of them is finalized.
        sqlite3_close_v2(m_connection);
        m_connection = std::exchange(other.m_connection, nullptr);
    }
    return *this;
}

Database::~Database()
{
    sqlite3_close_v2(m_connection);
}

StoreError Database::error() const
{
    return connection_error(m_connection);
}

DbResult<void> Database::set_busy_timeout(int milliseconds)
{
    if (sqlite3_busy_timeout(m_connection, milliseconds) != SQLITE_OK)
        return std::unexpected(error());
    return {};
}

// Stops at the first statement that fails. Earlier ones keep their effect unless the batch runs
// inside a transaction that is rolled back.
DbResult<void> Database::execute_batch(const std::string& sql)
{
    char* message = nullptr;
    int result = sqlite3_exec(m_connection, sql.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        // SQLite allocates this message, so it is copied and then freed. It can be null, in which
        // case the general text for the result code is used.
        std::string text = message != nullptr ? message : sqlite3_errstr(result);
        sqlite3_free(message);
        return std::unexpected(StoreError::db(std::move(text)));
    }
    return {};
}

DbResult<Statement> Database::prepare(std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int result = sqlite3_prepare_v2(m_connection, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
    if (result != SQLITE_OK)
        return std::unexpected(error());
    // Takes ownership before the checks below, so an early return also finalizes the statement.
    Statement prepared(m_connection, statement);
    // Empty text or a lone comment prepares without an error but yields no statement.
    if (statement == nullptr)
        return std::unexpected(StoreError::db("the statement text holds no statement"));
    // The tail begins where the first statement ended. "SELECT 1; " leaves a space and passes,
    // while "SELECT 1; SELECT 2" leaves a second statement and is refused.
    if (tail != nullptr
        && !only_blank(std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail))))
        return std::unexpected(StoreError::db("the statement text holds more than one statement"));
    return prepared;
}

DbResult<std::int64_t> Database::execute(std::string_view sql, std::initializer_list<SqlValue> values)
{
    auto statement = prepare(sql);
    if (!statement)
        return std::unexpected(statement.error());
    if (auto bound = statement->bind(values); !bound)
        return std::unexpected(bound.error());
    // Rows are discarded, but stepping goes on to the end so that the statement completes.
    while (true) {
        auto row = statement->step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            break;
    }
    // SQLite updates this count for INSERT, UPDATE and DELETE only. After another kind of
    // statement it still holds the earlier number.
    return sqlite3_changes64(m_connection);
}

DbResult<std::int64_t> Database::query_int64(std::string_view sql, std::initializer_list<SqlValue> values)
{
    auto statement = prepare(sql);
    if (!statement)
        return std::unexpected(statement.error());
    if (auto bound = statement->bind(values); !bound)
        return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return std::unexpected(StoreError::db("the query returned no row"));
    // Reads the first column of the first row and ignores further rows. A NULL result is an error:
    // MAX over an empty table returns one row holding NULL.
    return statement->column_int64(0);
}

std::int64_t Database::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(m_connection);
}

std::size_t Database::like_pattern_length_limit() const
{
    // A limit of -1 changes nothing and just returns the current value.
    return static_cast<std::size_t>(sqlite3_limit(m_connection, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
}

bool Database::in_transaction() const
{
    // SQLite switches autocommit off at BEGIN and on again at COMMIT or ROLLBACK.
    return sqlite3_get_autocommit(m_connection) == 0;
}

void Database::rollback_if_open()
{
    // Some failures make SQLite roll back by itself, and a second ROLLBACK would then be an error.
    if (in_transaction())
        (void)execute_batch("ROLLBACK");
}

} // namespace tobrin::store
