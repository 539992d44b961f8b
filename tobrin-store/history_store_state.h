#pragma once

// The history store's insides, shared by its files: history_store.cpp (opening, reads,
// recording files), history_schema.cpp (the migrations), history_readers.cpp (the
// listings' connections), history_index_build.cpp (the search index's build) and
// history_writes.cpp (every change to `entries`). Not for the rest of the program:
// there, every statement on `entries` is a named operation of HistoryStore, so the
// values the columns hold are spelled here alone. Tests include it to reach the
// database under the store.

#include "tobrin-store/history_store.h"
#include "tobrin-store/sqlite_database.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

namespace tobrin::store {

inline constexpr int kHistoryBusyTimeoutMs = 5000;
// Rows per transaction of the batched changes: each holds the write lock some tens of
// milliseconds, so a dictation saved meanwhile waits that long at most, and a long
// history commits a few hundred times instead of once a row.
inline constexpr std::int64_t kHistoryBatchRows = 1000;
// The connection's page cache: at most 64 MiB (a negative size counts KiB), filled only
// as pages are read. The default 2 MiB holds little of a large history and its search
// index, and every miss is a read from the file.
inline constexpr std::string_view kHistoryCacheSize = "PRAGMA cache_size = -65536";
inline constexpr std::string_view kHistoryLogTarget = "tobrin_store::history";

// What the `engine` and `source` columns hold.
inline std::string_view engine_column_text(EngineMode engine)
{
    return engine == EngineMode::Gemini ? "gemini" : "local";
}
inline std::string_view source_column_text(EntrySource source)
{
    return source == EntrySource::File ? "file" : "dictation";
}

// A count read from the database; a negative one (a row written by hand) counts as 0.
inline std::uint64_t history_count(std::int64_t value)
{
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// One row of kEntryColumns (history_search.h), its audio path resolved in `recordings`.
DbResult<HistoryEntry> read_entry_row(const Statement& row, const std::filesystem::path& recordings);

// The schema steps, in order; version k is the k-th. Applied whole or not at all.
std::expected<void, StoreError> migrate_history_db(Database&, const MillisecondClock&);

struct HistoryStore::State {
    State(std::filesystem::path database_path, std::filesystem::path recordings_folder, MillisecondClock now,
          Database connection, SearchIndex index)
        : database_file(std::move(database_path))
        , recordings(std::move(recordings_folder))
        , clock(std::move(now))
        , database(std::move(connection))
        , search_index(index)
    {
    }
    ~State();
    // A read-only connection: an idle one, or a new one while fewer than the most
    // are open; otherwise waits for one to come back.
    DbResult<Database> take_reader();
    // The same without waiting: none when every connection is out.
    std::optional<Database> try_take_reader();
    // None only when `wait` is false and every connection is out.
    std::optional<DbResult<Database>> take_reader_when(bool wait);
    // Begins `helper`'s read transaction in the snapshot `reader` reads, which has
    // begun one and read nothing yet. False when that cannot be had at once.
    bool begin_same_snapshot(Database& reader, Database& helper);
    void give_back_reader(Database);

    std::filesystem::path database_file;
    std::filesystem::path recordings;
    MillisecondClock clock;
    std::mutex mutex;
    Database database;
    // Written under `mutex`; listings read it without taking that.
    std::atomic<SearchIndex> search_index;
    // The listings' connections, closed before the writer's (declared after it): the
    // last connection to close is the one that may fold the WAL into the file.
    std::mutex readers_mutex;
    std::condition_variable reader_returned;
    std::vector<Database> idle_readers;
    std::size_t readers_open { 0 };
    std::condition_variable build_ended;
    bool build_running { false };
    std::stop_source build_stop;
    std::thread build; // stopped and joined by ~State before the rest goes
};

struct HistoryStoreAccess {
    static HistoryStore::State& state(HistoryStore& store) { return *store.m_state; }
};

// Runs `work` on the writing connection under the store's mutex. Nothing may keep the
// Database beyond the call. What it commits is seen by every listing that starts after
// the call.
template<class Work>
auto with_database(HistoryStore& store, Work&& work) -> decltype(work(std::declval<Database&>()))
{
    auto& state = HistoryStoreAccess::state(store);
    std::lock_guard lock(state.mutex);
    return work(state.database);
}

} // namespace tobrin::store
