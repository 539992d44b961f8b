/*
 * Builds the store's errors and turns them into text for display and for the log. A factory sets
 * the kind and fills just what that kind carries, a text or an entry id, and the private
 * constructor then composes the message once and keeps it.
 */
#include "tobrin-store/store_error.h"

#include <fmt/format.h>

namespace tobrin::store {

StoreError StoreError::io(std::string text)
{
    return StoreError(StoreErrorKind::Io, std::move(text), 0);
}
StoreError StoreError::db(std::string text)
{
    return StoreError(StoreErrorKind::Db, std::move(text), 0);
}
StoreError StoreError::json(std::string text)
{
    return StoreError(StoreErrorKind::Json, std::move(text), 0);
}
StoreError StoreError::not_found(std::int64_t entry_id)
{
    return StoreError(StoreErrorKind::NotFound, {}, entry_id);
}
StoreError StoreError::mossline_not_found()
{
    return StoreError(StoreErrorKind::MosslineNotFound, {}, 0);
}

// Called from the constructor's initializer list, so it sees the kind, text and id already set;
// m_message must stay declared after them. not_found(42) gives "history entry 42 not found".
std::string StoreError::compose_message(StoreErrorKind kind, const std::string& text, std::int64_t entry_id)
{
    switch (kind) {
    case StoreErrorKind::Io: return fmt::format("file error: {}", text);
    case StoreErrorKind::Db: return fmt::format("database error: {}", text);
    case StoreErrorKind::Json: return fmt::format("invalid JSON: {}", text);
    case StoreErrorKind::NotFound: return fmt::format("history entry {} not found", entry_id);
    case StoreErrorKind::MosslineNotFound: return "Mossline is not installed";
    }
    return {};
}

std::string StoreError::debug_text() const
{
    switch (m_kind) {
    case StoreErrorKind::Io: return fmt::format("Io({})", m_text);
    case StoreErrorKind::Db: return fmt::format("Db({})", m_text);
    case StoreErrorKind::Json: return fmt::format("Json({})", m_text);
    case StoreErrorKind::NotFound: return fmt::format("NotFound({})", m_entry_id);
    case StoreErrorKind::MosslineNotFound: return "MosslineNotFound";
    }
    return {};
}

// Decides by kind and not by whether the text is empty, so an io error without text still has a
// source.
std::optional<std::string> StoreError::source() const
{
    switch (m_kind) {
    case StoreErrorKind::Io:
    case StoreErrorKind::Db:
    case StoreErrorKind::Json: return m_text;
    case StoreErrorKind::NotFound:
    case StoreErrorKind::MosslineNotFound: break;
    }
    return std::nullopt;
}

} // namespace tobrin::store
