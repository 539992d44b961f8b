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

} // namespace tobrin::store
