#include "tobrin-store/history_store_state.h"

#include "tobrin-base/log.h"
#include "tobrin-store/history_search.h"
#include "tobrin-store/private_files.h"
#include "tobrin-store/recording_path.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace tobrin::store {

namespace fs = std::filesystem;

namespace {

// One counter for the whole process: two stores (or two threads) never try the same
// name in the same millisecond until it wraps at 2^32.
std::atomic<std::uint32_t> g_recording_counter { 0 };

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

} // namespace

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
    entry.engine = engine == engine_column_text(EngineMode::Gemini) ? EngineMode::Gemini : EngineMode::Local;
    std::int64_t duration = 0;
    TOBRIN_READ(duration, row.column_int64(7));
    entry.duration_ms = history_count(duration);
    std::optional<std::string> audio;
    TOBRIN_READ(audio, row.column_optional_text(8));
    if (audio)
        entry.audio_path = resolve_recording_path(recordings, *audio);
    std::string source;
    TOBRIN_READ(source, row.column_text(9));
    entry.source = source == source_column_text(EntrySource::File) ? EntrySource::File : EntrySource::Dictation;
    std::int64_t starred = 0;
    TOBRIN_READ(starred, row.column_int64(10));
    entry.starred = starred != 0;
    TOBRIN_READ(entry.cleanup_prompt, row.column_optional_text(11));
    std::int64_t words = 0;
    TOBRIN_READ(words, row.column_int64(12));
    entry.word_count = history_count(words);
#undef TOBRIN_READ
    return entry;
}

std::int64_t system_now_ms()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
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
    if (auto timeout = database->set_busy_timeout(kHistoryBusyTimeoutMs); !timeout)
        return std::unexpected(timeout.error());
    // Where WAL is impossible the database keeps its mode; that is no reason to fail.
    if (auto journal = database->execute_batch("PRAGMA journal_mode = WAL"); !journal)
        return std::unexpected(journal.error());
    // With recursive triggers a row that an INSERT OR REPLACE pushes out leaves the
    // search index too; without, SQLite skips the delete triggers for it.
    if (auto pragmas = database->execute_batch(fmt::format("{}; PRAGMA recursive_triggers = ON", kHistoryCacheSize));
        !pragmas)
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

fs::path HistoryStore::resolve_recording_path(std::string_view stored) const
{
    return store::resolve_recording_path(m_state->recordings, stored);
}

std::expected<std::optional<HistoryEntry>, StoreError> HistoryStore::get_entry(std::int64_t id)
{
    std::lock_guard lock(m_state->mutex);
    return read_entry(m_state->database, m_state->recordings, id);
}

std::expected<HistoryPage, StoreError> HistoryStore::list_entries(const HistoryQuery& query)
{
    State& state = *m_state;
    auto read_row = [&state](const Statement& row) { return read_entry_row(row, state.recordings); };
    auto reader = state.take_reader();
    if (!reader) {
        // A file that cannot be opened a second time is still listed, on the writer.
        TOBRIN_LOG_WARN(kHistoryLogTarget, "history listed on the writing connection: {}", reader.error().message());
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

// On the writer, under the mutex: the index these figures read is the one the build
// warms on that connection (history_index_build.cpp).
std::expected<DayFigures, StoreError> HistoryStore::day_figures(std::int64_t day_start)
{
    std::lock_guard lock(m_state->mutex);
    auto statement = m_state->database.prepare("SELECT COALESCE(SUM(word_count), 0), "
                                               "COALESCE(SUM(CASE WHEN created_at >= ?1 THEN word_count END), 0), "
                                               "COUNT(CASE WHEN created_at >= ?1 THEN 1 END) FROM entries");
    if (!statement)
        return std::unexpected(statement.error());
    if (auto bound = statement->bind({ day_start }); !bound)
        return std::unexpected(bound.error());
    if (auto row = statement->step(); !row)
        return std::unexpected(row.error());
    DayFigures figures;
    for (auto [column, field] : { std::pair { 0, &DayFigures::words_total }, std::pair { 1, &DayFigures::words_today },
                                  std::pair { 2, &DayFigures::dictations_today } }) {
        auto value = statement->column_int64(column);
        if (!value)
            return std::unexpected(value.error());
        figures.*field = history_count(*value);
    }
    return figures;
}

std::expected<std::vector<std::string>, StoreError> HistoryStore::stored_audio_paths()
{
    std::lock_guard lock(m_state->mutex);
    auto statement = m_state->database.prepare("SELECT audio_path FROM entries WHERE audio_path IS NOT NULL");
    if (!statement)
        return std::unexpected(statement.error());
    std::vector<std::string> paths;
    for (;;) {
        auto row = statement->step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return paths;
        auto text = statement->column_text(0);
        if (!text)
            return std::unexpected(text.error());
        paths.push_back(std::move(*text));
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
