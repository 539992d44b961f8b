#pragma once

#include "tobrin-store/settings.h"
#include "tobrin-store/store_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::store {

inline constexpr std::string_view kHistoryFileName = "history.db";
inline constexpr std::string_view kRecordingsFolderName = "recordings";

enum class EntrySource { Dictation, File };

// One stored dictation.
struct HistoryEntry {
    std::int64_t id { 0 };
    std::int64_t created_at { 0 }; // Unix milliseconds
    std::string text {};
    std::optional<std::string> raw_text {}; // the text before a clean-up
    std::optional<std::string> language {};
    std::optional<std::string> model_id {};
    EngineMode engine { EngineMode::Local };
    std::uint64_t duration_ms { 0 };
    std::optional<std::filesystem::path> audio_path {}; // full path
    EntrySource source { EntrySource::Dictation };
    bool starred { false };
    std::optional<std::string> cleanup_prompt {};
    std::uint64_t word_count { 0 };
    bool operator==(const HistoryEntry&) const = default;
};

struct NewHistoryEntry {
    std::optional<std::int64_t> created_at {}; // none: the time of the insert
    std::string text {};
    std::optional<std::string> raw_text {};
    std::optional<std::string> language {};
    std::optional<std::string> model_id {};
    EngineMode engine { EngineMode::Local };
    std::uint64_t duration_ms { 0 };
    std::optional<std::filesystem::path> audio_path {};
    EntrySource source { EntrySource::Dictation };
    std::optional<std::string> cleanup_prompt {};
};

// What a new transcription of an entry decides, written in one statement: written
// apart, a later clean-up would start again from the raw text of the old transcription.
struct EntryTranscript {
    std::string text {};
    std::optional<std::string> raw_text {};
    std::optional<std::string> language {};
    std::optional<std::string> model_id {};
    EngineMode engine { EngineMode::Local };
    std::optional<std::string> cleanup_prompt {};
};

// The figures of the history view's top: words of all entries, and the words and
// entries created since the start of the day.
struct DayFigures {
    std::uint64_t words_total { 0 };
    std::uint64_t words_today { 0 };
    std::uint64_t dictations_today { 0 };
    bool operator==(const DayFigures&) const = default;
};

struct HistoryQuery {
    std::optional<std::string> search {};
    bool starred_only { false };
    std::uint32_t limit { 50 };
    std::uint32_t offset { 0 };
};

struct HistoryPage {
    std::vector<HistoryEntry> entries {}; // newest first
    std::int64_t total { 0 };             // all matches, whatever the limit and offset
};

// Whether searches are answered by the trigram index. Absent on a database whose later
// version changed that index, Building while the index is filled after an upgrade:
// searches then read every row, with the same results, only slower.
enum class SearchIndex { Absent, Building, Ready };

// Progress of a long change made in batches: rows done out of the rows there were.
struct BatchProgress {
    std::uint64_t done { 0 };
    std::uint64_t total { 0 };
};
using BatchProgressHook = std::function<void(BatchProgress)>;

// Whether an entry whose time and text are already stored is added again.
enum class Duplicates { Add, Skip };

struct InsertedEntries {
    std::uint64_t inserted { 0 };
    std::uint64_t skipped { 0 }; // duplicates left out
};

// What a batched change did before it stopped: with an error, the batches before the
// failing one are committed and the failing one is rolled back whole.
template<class Done>
struct BatchOutcome {
    Done done {};
    std::optional<StoreError> error {};
};

struct RetentionPolicy {
    std::optional<std::uint32_t> history_limit {}; // unstarred entries kept; none: all
    AudioRetention audio_retention { AudioRetention::forever() };
};

// Now in Unix milliseconds; 0 when the clock reads earlier than the epoch.
using MillisecondClock = std::function<std::int64_t()>;
std::int64_t system_now_ms();

// history.db and the recordings folder beside it. Every write goes through one SQLite
// connection, opened without SQLite's own mutex: the store's mutex is all that keeps two
// threads off it, so every statement on `entries` goes through this class (its files
// share history_store_state.h). Listings read
// on read-only connections of their own, each in one read transaction: WAL lets them
// read what was last committed while the writer works, so a listing never waits for a
// write or for the day's figures, and never sees a transaction half done. Recording files
// are removed only after the mutex is released.
class HistoryStore;

// Creates the recordings folder and the database when missing, sets the busy timeout
// (5 s) and WAL journal mode, and brings the schema to the newest version. The steps
// that make the search index leave it empty when there are rows already: it is filled
// later, by start_search_index_build. Called once by start-up; any error is fatal there.
std::expected<HistoryStore, StoreError> open_history_store(const std::filesystem::path& data_folder,
                                                           MillisecondClock clock = system_now_ms);

class HistoryStore {
public:
    HistoryStore(HistoryStore&&) noexcept;
    HistoryStore& operator=(HistoryStore&&) noexcept;
    ~HistoryStore();

    const std::filesystem::path& recordings_folder() const;
    SearchIndex search_index() const;

    // On a thread of its own: first reads the indexes the page's first listing and day
    // figures walk into the page caches of the connections they use, then, when the index is not
    // complete, fills it on a connection of its own, in batches that each commit with
    // their progress, so that a run that is killed resumes where it stopped. Searches
    // read every row until the index is complete. Does nothing when a build runs or ran
    // already. The destructor stops the build after its current batch.
    void start_search_index_build();
    // Waits until no build runs; false when `timeout` passed first.
    bool wait_for_search_index_build(std::chrono::milliseconds timeout);

    std::expected<HistoryEntry, StoreError> insert_entry(NewHistoryEntry);
    // Adds entries in order, a batch per transaction, and reports after each batch.
    BatchOutcome<InsertedEntries> insert_entries(const std::vector<NewHistoryEntry>&, Duplicates,
                                                 const BatchProgressHook& = {});
    std::expected<std::optional<HistoryEntry>, StoreError> get_entry(std::int64_t id);
    // One page newest first and the count of all matches: a search matches the entries
    // whose text or raw text holds it (ASCII letters without case, the rest exactly).
    std::expected<HistoryPage, StoreError> list_entries(const HistoryQuery&);
    // After a clean-up: the new text, the text before it and the prompt's id.
    std::expected<void, StoreError> set_entry_cleanup(std::int64_t id, const std::string& text,
                                                      const std::string& raw_text, const std::string& cleanup_prompt);
    // After a new transcription; the other columns keep their values.
    std::expected<void, StoreError> set_entry_text(std::int64_t id, const std::string& text);
    // After a new transcription with everything it decided; the word count follows the text.
    std::expected<void, StoreError> set_entry_transcript(std::int64_t id, const EntryTranscript&);
    // Setting the flag an entry already has succeeds too; NotFound when there is no entry.
    std::expected<void, StoreError> set_entry_starred(std::int64_t id, bool starred);
    // The figures with `day_start` (Unix milliseconds) as the day's first moment.
    std::expected<DayFigures, StoreError> day_figures(std::int64_t day_start);
    // The audio path texts of every entry that has one, as stored.
    std::expected<std::vector<std::string>, StoreError> stored_audio_paths();
    // Removes the row, then (outside the lock) its recording when that lies in the
    // recordings folder.
    std::expected<void, StoreError> delete_entry(std::int64_t id);
    // Deletes the unstarred entries beyond the limit and drops the audio of entries
    // older than the retention, in one transaction; the files go after the commit.
    // The result counts deleted rows plus rows whose audio was dropped.
    std::expected<std::uint64_t, StoreError> prune_entries(const RetentionPolicy&);
    // Deletes every entry, a batch per transaction, each batch's recordings after its
    // commit, and reports after each batch. `done` counts the rows deleted.
    BatchOutcome<std::uint64_t> clear_entries(const BatchProgressHook& = {});

    // A new empty file in the recordings folder, the user's alone (0600), for a
    // recording to be written into: "{ms}-{:04}.wav". The caller removes it when no
    // recording comes of it.
    std::filesystem::path new_recording_path() const;
    // Deletes the file of a stored audio path text when it lies inside the recordings
    // folder; anything else is left alone. Failures are ignored.
    void remove_recording(std::string_view stored) const;
    std::filesystem::path resolve_recording_path(std::string_view stored) const;

private:
    struct State; // history_store_state.h
    friend struct HistoryStoreAccess;
    friend std::expected<HistoryStore, StoreError> open_history_store(const std::filesystem::path&, MillisecondClock);
    explicit HistoryStore(std::unique_ptr<State>);

    std::unique_ptr<State> m_state;
};

} // namespace tobrin::store
