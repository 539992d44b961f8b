// Every change to `entries`: one writing connection, under the store's mutex; a
// recording goes only after the change that let go of it is committed and the mutex is free.

#include "tobrin-store/history_store_state.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-store/recording_path.h"

#include <algorithm>
#include <limits>

namespace tobrin::store {

namespace fs = std::filesystem;

namespace {

// Picks the unstarred rows beyond the newest ?1, with the higher id winning when two share a
// created_at. Starred rows neither use up the limit nor fall to it: with ?1 = 2, three unstarred
// and five starred rows, only the oldest unstarred one matches. At 0 the inner list is empty and
// every unstarred row matches; a negative LIMIT means no limit to SQLite, so none does.
#define TOBRIN_LIMIT_CONDITION \
    "starred = 0 AND id NOT IN (SELECT id FROM entries WHERE starred = 0 ORDER BY created_at DESC, id DESC LIMIT ?1)"
// Strictly older than the cutoff; a row created exactly at it keeps its recording. `starred` is
// not tested, so a starred entry can lose its recording while its text stays.
#define TOBRIN_AUDIO_CUTOFF_CONDITION "audio_path IS NOT NULL AND created_at < ?1"

// 24 * 60 * 60 * 1000, as created_at counts milliseconds.
constexpr std::int64_t kDayMs = 86'400'000;

// SQLite integers are signed 64-bit, so larger values are held at the maximum. A plain cast would
// turn 2^63 into a negative number, which history_count reads back as 0.
std::int64_t as_sql_integer(std::uint64_t value)
{
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
}

// Collects the audio path texts a query returns.
DbResult<void> collect_audio_paths(Database& database, std::string_view sql, std::int64_t parameter,
                                   std::vector<std::string>& paths)
{
    // Paths are appended to what `paths` already holds, so one vector can gather several queries.
    // The SQL must return the path in column 0 and leave out NULLs, as the text is read as always
    // present. After an error `paths` may hold part of the result, and callers drop it.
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

// The caller holds the store's mutex, which also keeps last_insert_rowid tied to this row: no
// other insert can run on the connection in between.
DbResult<std::int64_t> insert_row(Database& database, const fs::path& recordings, std::int64_t now,
                                  const NewHistoryEntry& entry)
{
    // A time given by the entry is stored unchanged, even a negative one; only the clock's reading
    // is raised to 0.
    std::int64_t created_at = entry.created_at ? *entry.created_at : std::max<std::int64_t>(now, 0);
    std::optional<std::string> audio;
    if (entry.audio_path)
        audio = stored_audio_path_text(recordings, *entry.audio_path);
    // word_count is derived from `text`, so each statement in this file that writes `text` writes
    // both.
    auto words = static_cast<std::int64_t>(base::count_words(entry.text));
    auto inserted = database.execute(
        "INSERT INTO entries (created_at, text, raw_text, language, model_id, engine, duration_ms, audio_path, "
        "source, cleanup_prompt, word_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        { created_at, std::string_view(entry.text), sql_optional_text(entry.raw_text),
          sql_optional_text(entry.language), sql_optional_text(entry.model_id), engine_column_text(entry.engine),
          as_sql_integer(entry.duration_ms), sql_optional_text(audio), source_column_text(entry.source),
          sql_optional_text(entry.cleanup_prompt), words });
    if (!inserted)
        return std::unexpected(inserted.error());
    return database.last_insert_rowid();
}

// A duplicate has the same millisecond and exactly the same text; the same words saved at another
// time are a new entry. Other columns play no part.
DbResult<bool> is_stored(Database& database, std::int64_t created_at, const std::string& text)
{
    auto statement = database.prepare("SELECT 1 FROM entries WHERE created_at = ?1 AND text = ?2");
    if (!statement)
        return std::unexpected(statement.error());
    if (auto bound = statement->bind({ created_at, std::string_view(text) }); !bound)
        return std::unexpected(bound.error());
    // step() tells whether there was a row, which is the whole answer.
    return statement->step();
}

// Runs `work` in one transaction: committed when it succeeds, rolled back whole when not.
template<class Work>
DbResult<void> in_transaction(Database& database, Work&& work)
{
    // The lambda gives the three steps one exit, so a failure in any of them reaches the rollback
    // below. Variables that `work` changed are not rolled back with the rows; callers must ignore
    // them when this fails.
    auto done = [&]() -> DbResult<void> {
        // IMMEDIATE takes the write lock before `work` reads anything, so what it reads still
        // holds when it writes and no lock upgrade can fail halfway.
        if (auto begun = database.execute_batch("BEGIN IMMEDIATE"); !begun)
            return begun;
        if (auto worked = work(); !worked)
            return worked;
        return database.execute_batch("COMMIT");
    }();
    // BEGIN may have failed, leaving nothing to roll back, while a failed COMMIT can leave the
    // transaction open; hence the conditional rollback.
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
    // The row is read back so the caller gets it as stored, with its id and derived columns. The
    // mutex is free by now, so another thread may delete the row first; that gives not_found
    // although the insert was committed.
    auto stored = get_entry(id);
    if (!stored)
        return std::unexpected(stored.error());
    if (!*stored)
        return std::unexpected(StoreError::not_found(id));
    return std::move(**stored);
}

// Works through the entries in batches of kHistoryBatchRows, each its own transaction. With 2,500
// entries the ranges are 0-1000, 1000-2000 and 2000-2500, and progress reports 1000, 2000 and
// 2500. A failing batch is undone whole and ends the run, while earlier ones stay committed and
// counted in `outcome.done`. An empty list opens no transaction and reports nothing.
BatchOutcome<InsertedEntries> HistoryStore::insert_entries(const std::vector<NewHistoryEntry>& entries,
                                                           Duplicates duplicates, const BatchProgressHook& progress)
{
    BatchOutcome<InsertedEntries> outcome;
    for (std::size_t start = 0; start < entries.size(); start += kHistoryBatchRows) {
        std::size_t end = std::min(entries.size(), start + static_cast<std::size_t>(kHistoryBatchRows));
        // Counted apart from the outcome, so that a batch rolled back adds nothing to the totals.
        InsertedEntries batch;
        {
            std::lock_guard lock(m_state->mutex);
            Database& database = m_state->database;
            // One reading serves the batch: its entries without a time of their own share a
            // created_at, and their ids keep them in order.
            std::int64_t now = m_state->clock();
            auto done = in_transaction(database, [&]() -> DbResult<void> {
                for (std::size_t i = start; i < end; ++i) {
                    const NewHistoryEntry& entry = entries[i];
                    // An entry without a time is inserted even under Skip, since there is no
                    // created_at to compare.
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
        // Called with the mutex free, so a slow hook does not hold up other writers. `end` counts
        // skipped entries too and thus reaches the full size.
        if (progress)
            progress({ end, entries.size() });
    }
    return outcome;
}

// Replaces the text together with the raw text and prompt that belong to it; language, model and
// engine stay as they were.
std::expected<void, StoreError> HistoryStore::set_entry_cleanup(std::int64_t id, const std::string& text,
                                                                const std::string& raw_text,
                                                                const std::string& cleanup_prompt)
{
    // Counted before the lock is taken, so a long text does not lengthen the time other writers
    // wait.
    auto words = static_cast<std::int64_t>(base::count_words(text));
    std::lock_guard lock(m_state->mutex);
    auto changed = m_state->database.execute(
        "UPDATE entries SET text = ?2, raw_text = ?3, cleanup_prompt = ?4, word_count = ?5 WHERE id = ?1",
        { id, std::string_view(text), std::string_view(raw_text), std::string_view(cleanup_prompt), words });
    if (!changed)
        return std::unexpected(changed.error());
    // SQLite counts the rows matched, even if the new values equal the old, so 0 means there is no
    // such id.
    if (*changed == 0)
        return std::unexpected(StoreError::not_found(id));
    return {};
}

// raw_text and cleanup_prompt are left alone, so after an edit they still describe the earlier
// text.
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

// Replaces all that a transcription yields. An optional left empty in `transcript` overwrites the
// old value instead of keeping it, so a caller must pass along what should survive. The creation
// time, duration, recording, source and star are untouched.
std::expected<void, StoreError> HistoryStore::set_entry_transcript(std::int64_t id, const EntryTranscript& transcript)
{
    auto words = static_cast<std::int64_t>(base::count_words(transcript.text));
    std::lock_guard lock(m_state->mutex);
    auto changed = m_state->database.execute(
        "UPDATE entries SET text = ?2, raw_text = ?3, language = ?4, model_id = ?5, engine = ?6, cleanup_prompt = ?7, "
        "word_count = ?8 WHERE id = ?1",
        { id, std::string_view(transcript.text), sql_optional_text(transcript.raw_text),
          sql_optional_text(transcript.language), sql_optional_text(transcript.model_id),
          engine_column_text(transcript.engine), sql_optional_text(transcript.cleanup_prompt), words });
    if (!changed)
        return std::unexpected(changed.error());
    if (*changed == 0)
        return std::unexpected(StoreError::not_found(id));
    return {};
}

// Sets the state rather than toggling it, so repeating a call succeeds and changes nothing. A star
// shields an entry from the history limit in prune_entries, but not from delete_entry or
// clear_entries.
std::expected<void, StoreError> HistoryStore::set_entry_starred(std::int64_t id, bool starred)
{
    std::lock_guard lock(m_state->mutex);
    auto changed = m_state->database.execute("UPDATE entries SET starred = ?2 WHERE id = ?1",
                                             { id, static_cast<std::int64_t>(starred ? 1 : 0) });
    if (!changed)
        return std::unexpected(changed.error());
    if (*changed == 0)
        return std::unexpected(StoreError::not_found(id));
    return {};
}

std::expected<void, StoreError> HistoryStore::delete_entry(std::int64_t id)
{
    // Declared outside the locked block so that the path outlives both the row and the lock.
    std::optional<std::string> audio;
    {
        std::lock_guard lock(m_state->mutex);
        Database& database = m_state->database;
        // The path has to be read before the DELETE, after which nothing names the recording. Both
        // statements run under one hold of the mutex, so no other change through this store can
        // swap the path in between.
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

// Applies the history limit first and the recordings' age second, in one transaction. The result
// adds rows deleted and recordings dropped; a row removed by the limit is gone before the second
// step and is not counted or collected twice.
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
                // Collected with the same condition and limit as the DELETE that follows, so the
                // paths are those of the rows it removes.
                if (auto collected = collect_audio_paths(database,
                                                         "SELECT audio_path FROM entries WHERE " TOBRIN_LIMIT_CONDITION
                                                         " AND audio_path IS NOT NULL",
                                                         limit, audio_paths);
                    !collected)
                    return collected;
                auto deleted = database.execute("DELETE FROM entries WHERE " TOBRIN_LIMIT_CONDITION, { limit });
                if (!deleted)
                    return std::unexpected(deleted.error());
                changes += history_count(*deleted);
            }
            // Stays empty for Forever, which skips the second step altogether.
            std::optional<std::int64_t> cutoff;
            switch (policy.audio_retention.kind()) {
            case AudioRetention::Kind::Forever: break;
            case AudioRetention::Kind::Days:
                // Seven days give now - 604,800,000. With a clock near zero the cutoff turns
                // negative and matches no entry created at 0 or later.
                cutoff = now - static_cast<std::int64_t>(policy.audio_retention.day_count()) * kDayMs;
                break;
            // The largest integer makes practically any created_at older than the cutoff, so
            // recordings go whatever their age.
            case AudioRetention::Kind::Never: cutoff = std::numeric_limits<std::int64_t>::max(); break;
            }
            if (cutoff) {
                if (auto collected = collect_audio_paths(
                        database, "SELECT audio_path FROM entries WHERE " TOBRIN_AUDIO_CUTOFF_CONDITION, *cutoff,
                        audio_paths);
                    !collected)
                    return collected;
                // Only the path is cleared; the entry and its text remain. The paths had to be
                // collected first, as this erases them.
                auto dropped = database.execute(
                    "UPDATE entries SET audio_path = NULL WHERE " TOBRIN_AUDIO_CUTOFF_CONDITION, { *cutoff });
                if (!dropped)
                    return std::unexpected(dropped.error());
                changes += history_count(*dropped);
            }
            return database.execute_batch("COMMIT");
        }();
        // Returning here discards the collected paths: the rollback restores the rows that name
        // those recordings, so the files must stay.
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

// Deletes all entries, starred ones included, lowest ids first. With 2,500 rows the passes remove
// 1000, 1000 and 500, and a fourth finds nothing and ends the loop. An error leaves earlier
// batches deleted and counted in `outcome.done`.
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
            // Counted on the first pass only, to give progress its total. An empty table leaves it
            // 0, and that same pass then deletes nothing and returns.
            if (total == 0) {
                auto count = database.query_int64("SELECT COUNT(*) FROM entries");
                if (!count) {
                    outcome.error = count.error();
                    return outcome;
                }
                total = history_count(*count);
            }
            auto done = in_transaction(database, [&]() -> DbResult<void> {
                // Ids can have gaps, so the batch's upper bound is looked up: the highest of the
                // first kHistoryBatchRows ids. Ids 5, 9 and 12 with a batch of two would give 9.
                // An empty table gives 0 through COALESCE.
                auto last = database.query_int64(
                    "SELECT COALESCE(MAX(id), 0) FROM (SELECT id FROM entries ORDER BY id LIMIT ?1)",
                    { kHistoryBatchRows });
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
        // Ends on an empty batch rather than on reaching `total`, so entries added between batches
        // are cleared as well.
        if (deleted == 0)
            return outcome;
        outcome.done += history_count(deleted);
        // Those late entries can push `done` past the first count; the larger of the two keeps
        // progress from exceeding its total.
        if (progress)
            progress({ outcome.done, std::max(total, outcome.done) });
    }
}

} // namespace tobrin::store
