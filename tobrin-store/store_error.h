#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::store {

enum class StoreErrorKind { Io, Db, Json, NotFound, MosslineNotFound };

// The one error of the store, for the history database and the settings file alike.
// `message()` is what the page is shown; the carried text (file-system, SQLite or JSON
// error) is part of it.
class [[nodiscard]] StoreError {
public:
    static StoreError io(std::string text);
    static StoreError db(std::string text);
    static StoreError json(std::string text);
    static StoreError not_found(std::int64_t entry_id);
    static StoreError mossline_not_found();

    StoreErrorKind kind() const { return m_kind; }
    std::int64_t entry_id() const { return m_entry_id; }

    // "file error: {}", "database error: {}", "invalid JSON: {}",
    // "history entry {} not found", "Mossline is not installed".
    std::string_view message() const { return m_message; }
    // The underlying file-system, database or JSON error; empty for the other two.
    const std::string& detail() const { return m_text; }
    // The variant's name with what it carries in parentheses, for the log.
    std::string debug_text() const;
    // The underlying file-system, database or JSON error; none for the other two.
    std::optional<std::string> source() const;

    bool operator==(const StoreError&) const = default;

private:
    StoreError(StoreErrorKind kind, std::string text, std::int64_t entry_id)
        : m_kind(kind)
        , m_text(std::move(text))
        , m_entry_id(entry_id)
        , m_message(compose_message(m_kind, m_text, m_entry_id))
    {
    }

    static std::string compose_message(StoreErrorKind, const std::string& text, std::int64_t entry_id);

    StoreErrorKind m_kind;
    std::string m_text;
    std::int64_t m_entry_id { 0 };
    std::string m_message;
};

// The display form (the page's text), the debug form and the error chain's source.
inline std::string display_store_error(const StoreError& error)
{
    return std::string(error.message());
}
inline std::string debug_store_error(const StoreError& error)
{
    return error.debug_text();
}
inline std::optional<std::string> store_error_source(const StoreError& error)
{
    return error.source();
}

} // namespace tobrin::store
