// The history database's schema: the steps from an empty file to the newest version.

#include "tobrin-store/history_store_state.h"

#include "tobrin-store/history_search.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace tobrin::store {

namespace {

// Migration k of the list has version k. Never edit one that has shipped: add a step.
// (The second lost the filling of its index, which the third drops unread.)
const std::string kMigrations[] = {
    R"(
CREATE TABLE entries (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at     INTEGER NOT NULL,
    text           TEXT    NOT NULL,
    raw_text       TEXT,
    language       TEXT,
    model_id       TEXT,
    engine         TEXT    NOT NULL,
    duration_ms    INTEGER NOT NULL DEFAULT 0,
    audio_path     TEXT,
    source         TEXT    NOT NULL,
    starred        INTEGER NOT NULL DEFAULT 0,
    cleanup_prompt TEXT,
    word_count     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX entries_created_at ON entries (created_at DESC);
)",
    first_search_index_migration(),
    search_index_migration(),
    // The day's figures sum the words of every entry, under the store's mutex. Read from
    // the table, that is every row of it, and a listing asked for at the same moment (the
    // page asks for both at once) waits the whole scan; this index holds all they read.
    R"(
CREATE INDEX entries_word_counts ON entries (created_at, word_count);
)",
};

} // namespace

std::expected<void, StoreError> migrate_history_db(Database& database, const MillisecondClock& clock)
{
    if (auto created = database.execute_batch(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL)");
        !created)
        return created;
    auto current = database.query_int64("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    if (!current)
        return std::unexpected(current.error());
    // Every step still to apply runs in one transaction: no run leaves the database at
    // a version between, so a step may leave work to the next (see kMigrations).
    if (*current >= static_cast<std::int64_t>(std::size(kMigrations)))
        return {};
    auto applied = [&]() -> std::expected<void, StoreError> {
        if (auto begun = database.execute_batch("BEGIN DEFERRED"); !begun)
            return begun;
        std::int64_t version = 0;
        for (const auto& migration : kMigrations) {
            ++version;
            if (version <= *current)
                continue;
            if (auto done = database.execute_batch(migration); !done)
                return done;
            auto recorded = database.execute("INSERT INTO schema_migrations (version, applied_at) VALUES (?1, ?2)",
                                             { version, std::max<std::int64_t>(clock(), 0) });
            if (!recorded)
                return std::unexpected(recorded.error());
        }
        return database.execute_batch("COMMIT");
    }();
    if (!applied)
        database.rollback_if_open();
    return applied;
}

} // namespace tobrin::store
