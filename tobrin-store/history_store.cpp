#include "tobrin-store/history_store.h"

#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-store/history_search.h"
#include "tobrin-store/private_files.h"
#include "tobrin-store/recording_path.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace tobrin::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tobrin_store::history";
constexpr int kBusyTimeoutMs = 5000;
// Rows per transaction of the batched changes: each holds the write lock some tens of
// milliseconds, so a dictation saved meanwhile waits that long at most, and a long
// history commits a few hundred times instead of once a row.
constexpr std::int64_t kBatchRows = 1000;
// The connection's page cache: at most 64 MiB (a negative size counts KiB), filled only
// as pages are read. The default 2 MiB holds little of a large history and its search
// index, and every miss is a read from the file.
constexpr std::string_view kCacheSize = "PRAGMA cache_size = -65536";
// Listings that may run at once, each on a read-only connection of its own: the page asks
// for the day's figures (which list the day's entries) and the newest entries together.
// Each connection has its own page cache, so more would cost memory for little.
constexpr std::size_t kMostReaders = 2;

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

#define TOBRIN_LIMIT_CONDITION \
    "starred = 0 AND id NOT IN (SELECT id FROM entries WHERE starred = 0 ORDER BY created_at DESC, id DESC LIMIT ?1)"
#define TOBRIN_AUDIO_CUTOFF_CONDITION "audio_path IS NOT NULL AND created_at < ?1"

constexpr std::int64_t kDayMs = 86'400'000;

// One counter for the whole process: two stores (or two threads) never try the same
// name in the same millisecond until it wraps at 2^32.
std::atomic<std::uint32_t> g_recording_counter { 0 };

std::string_view engine_text(EngineMode engine)
{
    return engine == EngineMode::Gemini ? "gemini" : "local";
}
std::string_view source_text(EntrySource source)
{
    return source == EntrySource::File ? "file" : "dictation";
}

std::int64_t as_sql_integer(std::uint64_t value)
{
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
}

std::uint64_t non_negative(std::int64_t value)
{
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

DbResult<HistoryEntry> read_entry_row(const Statement& row, const fs::path& recordings)
{
    HistoryEntry entry;
#define TOBRIN_READ(target, call) \
    do { \
        auto value = call; \
        if (!value) \
            return std::unexpected(value.error()); \
        target = std::move(*value); \
    } while (0)
    TOBRIN_READ(entry.id, row.column_int64(0));
    TOBRIN_READ(entry.created_at, row.column_int64(1));
    TOBRIN_READ(entry.text, row.column_text(2));
    TOBRIN_READ(entry.raw_text, row.column_optional_text(3));
    TOBRIN_READ(entry.language, row.column_optional_text(4));
    TOBRIN_READ(entry.model_id, row.column_optional_text(5));
    std::string engine;
    TOBRIN_READ(engine, row.column_text(6));
    entry.engine = engine == "gemini" ? EngineMode::Gemini : EngineMode::Local;
    std::int64_t duration = 0;
    TOBRIN_READ(duration, row.column_int64(7));
    entry.duration_ms = non_negative(duration);
    std::optional<std::string> audio;
    TOBRIN_READ(audio, row.column_optional_text(8));
    if (audio)
        entry.audio_path = resolve_recording_path(recordings, *audio);
    std::string source;
    TOBRIN_READ(source, row.column_text(9));
    entry.source = source == "file" ? EntrySource::File : EntrySource::Dictation;
    std::int64_t starred = 0;
    TOBRIN_READ(starred, row.column_int64(10));
    entry.starred = starred != 0;
    TOBRIN_READ(entry.cleanup_prompt, row.column_optional_text(11));
    std::int64_t words = 0;
    TOBRIN_READ(words, row.column_int64(12));
    entry.word_count = non_negative(words);
#undef TOBRIN_READ
    return entry;
}

DbResult<std::optional<HistoryEntry>> read_entry(Database& database, const fs::path& recordings, std::int64_t id)
{
    auto statement = database.prepare(fmt::format("SELECT {} FROM entries WHERE id = ?1", kEntryColumns));
    if (!statement)
        return std::unexpected(statement.error());
    if (auto bound = statement->bind({ id }); !bound)
        return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return std::optional<HistoryEntry> {};
    auto entry = read_entry_row(*statement, recordings);
    if (!entry)
        return std::unexpected(entry.error());
    return std::optional<HistoryEntry>(std::move(*entry));
}

// Collects the audio path texts a query returns.
DbResult<void> collect_audio_paths(Database& database, std::string_view sql, std::int64_t parameter,
                                   std::vector<std::string>& paths)
{
    auto statement = database.prepare(sql);
    if (!statement)
        return std::unexpected(statement.error());
    if (auto bound = statement->bind({ parameter }); !bound)
        return std::unexpected(bound.error());
    while (true) {
        auto row = statement->step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return {};
        auto path = statement->column_text(0);
        if (!path)
            return std::unexpected(path.error());
        paths.push_back(std::move(*path));
    }
}

} // namespace

std::int64_t system_now_ms()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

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

std::expected<HistoryStore, StoreError> open_history_store(const fs::path& data_folder, MillisecondClock clock)
{
    // A relative data folder is made absolute so that the database name can never be
    // read as a "file:" URI.
    std::error_code error;
    fs::path folder = fs::absolute(data_folder, error);
    if (error)
        return std::unexpected(StoreError::io(error.message()));
    fs::path recordings = folder / kRecordingsFolderName;
    if (auto made = make_private_folder(recordings, NarrowExisting::Yes); !made)
        return std::unexpected(made.error());

    // SQLite would create the file with the usual mode (0644 under the common umask) and
    // give its journal files the same: made first, the database is the user's alone.
    // Files an earlier version left readable are narrowed, journals that outlived a crash
    // included.
    fs::path file = folder / kHistoryFileName;
    if (auto made = make_private_file(file); !made)
        return std::unexpected(made.error());
    for (std::string_view suffix : { "-wal", "-shm", "-journal" })
        narrow_file_if_present(fs::path(file.native() + std::string(suffix)));

    auto database = Database::open(file);
    if (!database)
        return std::unexpected(database.error());
    if (auto timeout = database->set_busy_timeout(kBusyTimeoutMs); !timeout)
        return std::unexpected(timeout.error());
    // Where WAL is impossible the database keeps its mode; that is no reason to fail.
    if (auto journal = database->execute_batch("PRAGMA journal_mode = WAL"); !journal)
        return std::unexpected(journal.error());
    // With recursive triggers a row that an INSERT OR REPLACE pushes out leaves the
    // search index too; without, SQLite skips the delete triggers for it.
    if (auto pragmas = database->execute_batch(fmt::format("{}; PRAGMA recursive_triggers = ON", kCacheSize)); !pragmas)
        return std::unexpected(pragmas.error());
    if (auto migrated = migrate_history_db(*database, clock); !migrated)
        return std::unexpected(migrated.error());
    auto index = find_search_index(*database);
    if (!index)
        return std::unexpected(index.error());

    auto state = std::make_unique<HistoryStore::State>(folder / kHistoryFileName, std::move(recordings),
                                                       std::move(clock), std::move(*database), *index);
    return HistoryStore(std::move(state));
}

HistoryStore::HistoryStore(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}
HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore& HistoryStore::operator=(HistoryStore&&) noexcept = default;
HistoryStore::~HistoryStore() = default;

const fs::path& HistoryStore::recordings_folder() const
{
    return m_state->recordings;
}

SearchIndex HistoryStore::search_index() const
{
    return m_state->search_index.load();
}

HistoryStore::State::~State()
{
    build_stop.request_stop();
    if (build.joinable())
        build.join();
}

namespace {

DbResult<Database> open_reader(const fs::path& file)
{
    auto reader = Database::open_read_only(file);
    if (!reader)
        return reader;
    if (auto timeout = reader->set_busy_timeout(kBusyTimeoutMs); !timeout)
        return std::unexpected(timeout.error());
    if (auto cache = reader->execute_batch(std::string(kCacheSize)); !cache)
        return std::unexpected(cache.error());
    return reader;
}

} // namespace

DbResult<Database> HistoryStore::State::take_reader()
{
    return *take_reader_when(true);
}

std::optional<Database> HistoryStore::State::try_take_reader()
{
    auto reader = take_reader_when(false);
    if (!reader || !*reader)
        return std::nullopt;
    return std::move(**reader);
}

std::optional<DbResult<Database>> HistoryStore::State::take_reader_when(bool wait)
{
    {
        std::unique_lock lock(readers_mutex);
        if (wait)
            reader_returned.wait(lock, [this] { return !idle_readers.empty() || readers_open < kMostReaders; });
        if (!idle_readers.empty()) {
            Database reader = std::move(idle_readers.back());
            idle_readers.pop_back();
            return reader;
        }
        if (readers_open >= kMostReaders)
            return std::nullopt;
        ++readers_open;
    }
    auto reader = open_reader(database_file);
    if (!reader) {
        std::lock_guard lock(readers_mutex);
        --readers_open;
        reader_returned.notify_one();
    }
    return reader;
}

void HistoryStore::State::give_back_reader(Database reader)
{
    // A reader kept inside a transaction would hold its old snapshot for the next listing.
    reader.rollback_if_open();
    std::lock_guard lock(readers_mutex);
    idle_readers.push_back(std::move(reader));
    reader_returned.notify_one();
}

namespace {

// The build's own connection: the store's stays free for the page and the dictations,
// and SQLite's WAL lets them read while a batch writes.
DbResult<SearchIndex> build_search_index(const fs::path& file, std::stop_token stop)
{
    auto database = Database::open(file);
    if (!database)
        return std::unexpected(database.error());
    if (auto timeout = database->set_busy_timeout(kBusyTimeoutMs); !timeout)
        return std::unexpected(timeout.error());
    while (!stop.stop_requested()) {
        auto index = build_search_index_batch(*database, kBatchRows);
        if (!index || *index == SearchIndex::Ready)
            return index;
    }
    return SearchIndex::Building;
}

// The page's first requests, moments after start-up, count and page through the date
// index (on a reader) and sum the word-count index (on the writer); start-up has read the
// table but neither index, so each of their pages would be read from the file, and the
// first listing waited tens of milliseconds for that. Read here, on the connections whose
// page caches they fill, before the page asks. Best effort: an index a later version
// removed is an error here and nothing more.
void read_listing_index(Database& reader)
{
    (void)reader.query_int64("SELECT COUNT(created_at) FROM entries INDEXED BY entries_created_at");
}
void read_figures_index(Database& writer)
{
    (void)writer.query_int64("SELECT COUNT(word_count) FROM entries INDEXED BY entries_word_counts");
}

} // namespace

void HistoryStore::start_search_index_build()
{
    State& state = *m_state;
    std::lock_guard lock(state.mutex);
    if (state.build_running || state.build.joinable())
        return;
    bool build = state.search_index == SearchIndex::Building;
    state.build_running = true;
    try {
        state.build = base::spawn_thread("tobrin-search-index", [&state, build, stop = state.build_stop.get_token()] {
            if (auto reader = state.take_reader()) {
                read_listing_index(*reader);
                state.give_back_reader(std::move(*reader));
            }
            {
                std::lock_guard warm(state.mutex);
                read_figures_index(state.database);
            }
            std::optional<DbResult<SearchIndex>> index;
            if (build && !stop.stop_requested()) {
                auto started = std::chrono::steady_clock::now();
                index = build_search_index(state.database_file, stop);
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                - started);
                if (!*index)
                    TOBRIN_LOG_WARN(kLogTarget, "search index build stopped after {} ms: {}", ms.count(),
                                    index->error().message());
                else if (**index == SearchIndex::Ready)
                    TOBRIN_LOG_INFO(kLogTarget, "search index built in {} ms", ms.count());
            }
            std::lock_guard done(state.mutex);
            if (index && *index && **index == SearchIndex::Ready)
                state.search_index = SearchIndex::Ready;
            state.build_running = false;
            state.build_ended.notify_all();
        });
    } catch (const std::system_error& error) {
        state.build_running = false;
        TOBRIN_LOG_WARN(kLogTarget, "search index build not started: {}", error.what());
    }
}

bool HistoryStore::wait_for_search_index_build(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->build_ended.wait_for(lock, timeout, [this] { return !m_state->build_running; });
}

fs::path HistoryStore::resolve_recording_path(std::string_view stored) const
{
    return store::resolve_recording_path(m_state->recordings, stored);
}

namespace {

DbResult<std::int64_t> insert_row(Database& database, const fs::path& recordings, std::int64_t now,
                                  const NewHistoryEntry& entry)
{
    std::int64_t created_at = entry.created_at ? *entry.created_at : std::max<std::int64_t>(now, 0);
    std::optional<std::string> audio;
    if (entry.audio_path)
        audio = stored_audio_path_text(recordings, *entry.audio_path);
    auto words = static_cast<std::int64_t>(base::count_words(entry.text));
    auto inserted = database.execute(
        "INSERT INTO entries (created_at, text, raw_text, language, model_id, engine, duration_ms, audio_path, "
        "source, cleanup_prompt, word_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        { created_at, std::string_view(entry.text), sql_optional_text(entry.raw_text),
          sql_optional_text(entry.language), sql_optional_text(entry.model_id), engine_text(entry.engine),
          as_sql_integer(entry.duration_ms), sql_optional_text(audio), source_text(entry.source),
          sql_optional_text(entry.cleanup_prompt), words });
    if (!inserted)
        return std::unexpected(inserted.error());
    return database.last_insert_rowid();
}

DbResult<bool> is_stored(Database& database, std::int64_t created_at, const std::string& text)
{
    auto statement = database.prepare("SELECT 1 FROM entries WHERE created_at = ?1 AND text = ?2");
    if (!statement)
        return std::unexpected(statement.error());
    if (auto bound = statement->bind({ created_at, std::string_view(text) }); !bound)
        return std::unexpected(bound.error());
    return statement->step();
}

// Runs `work` in one transaction: committed when it succeeds, rolled back whole when not.
template<class Work>
DbResult<void> in_transaction(Database& database, Work&& work)
{
    auto done = [&]() -> DbResult<void> {
        if (auto begun = database.execute_batch("BEGIN IMMEDIATE"); !begun)
            return begun;
        if (auto worked = work(); !worked)
            return worked;
        return database.execute_batch("COMMIT");
    }();
    if (!done)
        database.rollback_if_open();
    return done;
}

} // namespace

std::expected<HistoryEntry, StoreError> HistoryStore::insert_entry(NewHistoryEntry entry)
{
    std::int64_t id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        auto inserted = insert_row(m_state->database, m_state->recordings, m_state->clock(), entry);
        if (!inserted)
            return std::unexpected(inserted.error());
        id = *inserted;
    }
    auto stored = get_entry(id);
    if (!stored)
        return std::unexpected(stored.error());
    if (!*stored)
        return std::unexpected(StoreError::not_found(id));
    return std::move(**stored);
}

BatchOutcome<InsertedEntries> HistoryStore::insert_entries(const std::vector<NewHistoryEntry>& entries,
                                                           Duplicates duplicates, const BatchProgressHook& progress)
{
    BatchOutcome<InsertedEntries> outcome;
    for (std::size_t start = 0; start < entries.size(); start += kBatchRows) {
        std::size_t end = std::min(entries.size(), start + static_cast<std::size_t>(kBatchRows));
        InsertedEntries batch;
        {
            std::lock_guard lock(m_state->mutex);
            Database& database = m_state->database;
            std::int64_t now = m_state->clock();
            auto done = in_transaction(database, [&]() -> DbResult<void> {
                for (std::size_t i = start; i < end; ++i) {
                    const NewHistoryEntry& entry = entries[i];
                    if (duplicates == Duplicates::Skip && entry.created_at) {
                        // Checked inside the batch: a file holding one entry twice adds it once.
                        auto stored = is_stored(database, *entry.created_at, entry.text);
                        if (!stored)
                            return std::unexpected(stored.error());
                        if (*stored) {
                            ++batch.skipped;
                            continue;
                        }
                    }
                    if (auto inserted = insert_row(database, m_state->recordings, now, entry); !inserted)
                        return std::unexpected(inserted.error());
                    ++batch.inserted;
                }
                return {};
            });
            if (!done) {
                outcome.error = done.error();
                return outcome;
            }
        }
        outcome.done.inserted += batch.inserted;
        outcome.done.skipped += batch.skipped;
        if (progress)
            progress({ end, entries.size() });
    }
    return outcome;
}

std::expected<std::optional<HistoryEntry>, StoreError> HistoryStore::get_entry(std::int64_t id)
{
    std::lock_guard lock(m_state->mutex);
    return read_entry(m_state->database, m_state->recordings, id);
}

// Starts the helper's read transaction and fixes both connections' snapshots at one
// moment. A snapshot is fixed by a connection's first read; every commit to the history
// is made under the store's mutex (the index's build commits on its own connection, but
// only while searches do not use the index), so two first reads made while holding it
// see the same commits. The mutex is only tried: when a write holds it, the listing
// goes on alone rather than wait. False when the helper is not in step.
bool HistoryStore::State::begin_same_snapshot(Database& reader, Database& helper)
{
    if (!helper.execute_batch("BEGIN"))
        return false;
    std::unique_lock writes(mutex, std::try_to_lock);
    constexpr std::string_view kFirstRead = "SELECT id FROM entries LIMIT 1";
    if (writes.owns_lock() && reader.execute(kFirstRead) && helper.execute(kFirstRead))
        return true;
    // The listing's own snapshot may be fixed now: that is as good as any later one.
    helper.rollback_if_open();
    return false;
}

std::expected<HistoryPage, StoreError> HistoryStore::list_entries(const HistoryQuery& query)
{
    State& state = *m_state;
    auto read_row = [&state](const Statement& row) { return read_entry_row(row, state.recordings); };
    auto reader = state.take_reader();
    if (!reader) {
        // A file that cannot be opened a second time is still listed, on the writer.
        TOBRIN_LOG_WARN(kLogTarget, "history listed on the writing connection: {}", reader.error().message());
        std::lock_guard lock(state.mutex);
        return list_history(state.database, state.search_index.load(), query, read_row);
    }
    // Read before the transaction begins: an index found complete is complete in every
    // snapshot taken after.
    SearchIndex index = state.search_index.load();
    // A search of the index shares its work with an idle second connection, never one
    // waited for.
    std::optional<Database> helper;
    if (index_answers(index, query))
        helper = state.try_take_reader();
    // One read transaction: the count and the page are of one moment, whatever the
    // writer commits meanwhile.
    auto page = [&]() -> std::expected<HistoryPage, StoreError> {
        if (auto begun = reader->execute_batch("BEGIN"); !begun)
            return std::unexpected(begun.error());
        if (helper && !state.begin_same_snapshot(*reader, *helper)) {
            state.give_back_reader(std::move(*helper));
            helper.reset();
        }
        auto listed = list_history(*reader, index, query, read_row, helper ? &*helper : nullptr);
        if (!listed)
            return listed;
        if (auto ended = reader->execute_batch("COMMIT"); !ended)
            return std::unexpected(ended.error());
        return listed;
    }();
    if (helper)
        state.give_back_reader(std::move(*helper));
    state.give_back_reader(std::move(*reader));
    return page;
}

std::expected<void, StoreError> HistoryStore::set_entry_cleanup(std::int64_t id, const std::string& text,
                                                                const std::string& raw_text,
                                                                const std::string& cleanup_prompt)
{
    auto words = static_cast<std::int64_t>(base::count_words(text));
    std::lock_guard lock(m_state->mutex);
    auto changed = m_state->database.execute(
        "UPDATE entries SET text = ?2, raw_text = ?3, cleanup_prompt = ?4, word_count = ?5 WHERE id = ?1",
        { id, std::string_view(text), std::string_view(raw_text), std::string_view(cleanup_prompt), words });
    if (!changed)
        return std::unexpected(changed.error());
    if (*changed == 0)
        return std::unexpected(StoreError::not_found(id));
    return {};
}

std::expected<void, StoreError> HistoryStore::set_entry_text(std::int64_t id, const std::string& text)
{
    auto words = static_cast<std::int64_t>(base::count_words(text));
    std::lock_guard lock(m_state->mutex);
    auto changed = m_state->database.execute("UPDATE entries SET text = ?2, word_count = ?3 WHERE id = ?1",
                                             { id, std::string_view(text), words });
    if (!changed)
        return std::unexpected(changed.error());
    if (*changed == 0)
        return std::unexpected(StoreError::not_found(id));
    return {};
}

std::expected<void, StoreError> HistoryStore::delete_entry(std::int64_t id)
{
    std::optional<std::string> audio;
    {
        std::lock_guard lock(m_state->mutex);
        Database& database = m_state->database;
        auto statement = database.prepare("SELECT audio_path FROM entries WHERE id = ?1");
        if (!statement)
            return std::unexpected(statement.error());
        if (auto bound = statement->bind({ id }); !bound)
            return std::unexpected(bound.error());
        auto row = statement->step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return std::unexpected(StoreError::not_found(id));
        auto path = statement->column_optional_text(0);
        if (!path)
            return std::unexpected(path.error());
        audio = std::move(*path);
        if (auto deleted = database.execute("DELETE FROM entries WHERE id = ?1", { id }); !deleted)
            return std::unexpected(deleted.error());
    }
    if (audio)
        remove_recording(*audio);
    return {};
}

std::expected<std::uint64_t, StoreError> HistoryStore::prune_entries(const RetentionPolicy& policy)
{
    std::int64_t now = std::max<std::int64_t>(m_state->clock(), 0);
    std::vector<std::string> audio_paths;
    std::uint64_t changes = 0;
    {
        std::lock_guard lock(m_state->mutex);
        Database& database = m_state->database;
        auto pruned = [&]() -> std::expected<void, StoreError> {
            if (auto begun = database.execute_batch("BEGIN DEFERRED"); !begun)
                return begun;
            if (policy.history_limit) {
                std::int64_t limit = *policy.history_limit;
                if (auto collected = collect_audio_paths(database,
                                                         "SELECT audio_path FROM entries WHERE " TOBRIN_LIMIT_CONDITION
                                                         " AND audio_path IS NOT NULL",
                                                         limit, audio_paths);
                    !collected)
                    return collected;
                auto deleted = database.execute("DELETE FROM entries WHERE " TOBRIN_LIMIT_CONDITION, { limit });
                if (!deleted)
                    return std::unexpected(deleted.error());
                changes += non_negative(*deleted);
            }
            std::optional<std::int64_t> cutoff;
            switch (policy.audio_retention.kind()) {
            case AudioRetention::Kind::Forever: break;
            case AudioRetention::Kind::Days:
                cutoff = now - static_cast<std::int64_t>(policy.audio_retention.day_count()) * kDayMs;
                break;
            case AudioRetention::Kind::Never: cutoff = std::numeric_limits<std::int64_t>::max(); break;
            }
            if (cutoff) {
                if (auto collected = collect_audio_paths(
                        database, "SELECT audio_path FROM entries WHERE " TOBRIN_AUDIO_CUTOFF_CONDITION, *cutoff,
                        audio_paths);
                    !collected)
                    return collected;
                auto dropped = database.execute(
                    "UPDATE entries SET audio_path = NULL WHERE " TOBRIN_AUDIO_CUTOFF_CONDITION, { *cutoff });
                if (!dropped)
                    return std::unexpected(dropped.error());
                changes += non_negative(*dropped);
            }
            return database.execute_batch("COMMIT");
        }();
        if (!pruned) {
            database.rollback_if_open();
            return std::unexpected(pruned.error());
        }
    }
    // Only now, with the rows committed and the mutex free, do the files go.
    for (const auto& path : audio_paths)
        remove_recording(path);
    return changes;
}

BatchOutcome<std::uint64_t> HistoryStore::clear_entries(const BatchProgressHook& progress)
{
    BatchOutcome<std::uint64_t> outcome;
    std::uint64_t total = 0;
    while (true) {
        std::vector<std::string> audio_paths;
        std::int64_t deleted = 0;
        {
            std::lock_guard lock(m_state->mutex);
            Database& database = m_state->database;
            if (total == 0) {
                auto count = database.query_int64("SELECT COUNT(*) FROM entries");
                if (!count) {
                    outcome.error = count.error();
                    return outcome;
                }
                total = non_negative(*count);
            }
            auto done = in_transaction(database, [&]() -> DbResult<void> {
                auto last = database.query_int64(
                    "SELECT COALESCE(MAX(id), 0) FROM (SELECT id FROM entries ORDER BY id LIMIT ?1)", { kBatchRows });
                if (!last)
                    return std::unexpected(last.error());
                if (auto collected = collect_audio_paths(
                        database, "SELECT audio_path FROM entries WHERE id <= ?1 AND audio_path IS NOT NULL", *last,
                        audio_paths);
                    !collected)
                    return collected;
                auto removed = database.execute("DELETE FROM entries WHERE id <= ?1", { *last });
                if (!removed)
                    return std::unexpected(removed.error());
                deleted = *removed;
                return {};
            });
            if (!done) {
                outcome.error = done.error();
                return outcome;
            }
        }
        // The batch is committed: its recordings go now, outside the lock.
        for (const auto& path : audio_paths)
            remove_recording(path);
        if (deleted == 0)
            return outcome;
        outcome.done += non_negative(deleted);
        if (progress)
            progress({ outcome.done, std::max(total, outcome.done) });
    }
}

fs::path HistoryStore::new_recording_path() const
{
    while (true) {
        std::uint32_t counter = g_recording_counter.fetch_add(1, std::memory_order_relaxed) % 10000;
        std::int64_t now = std::max<std::int64_t>(m_state->clock(), 0);
        fs::path candidate = m_state->recordings / fmt::format("{}-{:04}.wav", now, counter);
        // Taken by creating it, empty and for the user alone: the recording written
        // into it keeps that mode. O_EXCL | O_NOFOLLOW: a dangling link counts as a
        // name in use.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // A folder that takes no file fails the writer too, which reports it.
        if (errno != EEXIST)
            return candidate;
    }
}

void HistoryStore::remove_recording(std::string_view stored) const
{
    auto file = deletable_recording_path(m_state->recordings, stored);
    if (!file)
        return;
    std::error_code ignored;
    fs::remove(*file, ignored);
}

} // namespace tobrin::store
