// History and settings costs at a realistic size, each beside the same work done with
// the bare library in the same run.
//
//   store_bench [--benchmark_filter=...]
//
// The history holds 10,000 or 100,000 entries of 5 to 80 words drawn from 24 (a third
// with a raw text, most with a recording, one in a hundred starred). Listing is set
// against the plain count and page statements run by bare SQLite on the same file with
// the same cache: the ratio is what the search index and the cheap counts save. The
// other baselines do our statements by hand: their ratio is our overhead. The large
// settings file holds 200 replacements and 200 snippets.

#include "tobrin-base/atomic_write.h"
#include "tobrin-base/file_read.h"
#include "tobrin-store/enum_words.h"
#include "tobrin-store/history_store.h"
#include "tobrin-store/history_store_state.h"
#include "tobrin-store/settings_file.h"
#include "tobrin-store/settings_json.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <type_traits>

// nlohmann's own conversions into the settings records, for the load baseline: the same
// file, parsed into the same Settings, the way a program built on nlohmann alone would
// (every key present, as the writer leaves them; a wrong value throws).
namespace tobrin::store {

// Turns a JSON string into the enumeration value that enum_from_word finds for it, and throws on
// an unknown word. It stands in this namespace so that nlohmann's get_to and get find it by
// argument-dependent lookup, as they do the record conversions below.
template<class E>
requires std::is_enum_v<E>
void from_json(const nlohmann::json& json, E& value)
{
    // get_ref hands out the stored string without a copy, and throws if the member is not a
    // string.
    auto word = enum_from_word<E>(json.get_ref<const std::string&>());
    if (!word)
        throw std::invalid_argument("not a word of the enumeration");
    value = *word;
}

// Reads a member that may be null. Null clears the value, while an absent key throws, so
// {"trigger": null} is accepted and {} is not. nlohmann reports a wrong type through get.
template<class T>
void optional_from_json(const nlohmann::json& json, std::string_view key, std::optional<T>& value)
{
    // Unlike operator[], at throws on a missing key, so a key the writer left out shows up as an
    // error and not as a default.
    const auto& member = json.at(key);
    if (member.is_null())
        value.reset();
    else
        value = member.get<T>();
}

// A trigger has two shapes, told apart by "type". "modifier" needs just "key"; any other word is
// read as a combination, which also needs the array "mods".
void from_json(const nlohmann::json& json, Trigger& trigger)
{
    if (json.at("type").get_ref<const std::string&>() == "modifier")
        trigger = Trigger::modifier(json.at("key").get<std::string>());
    else
        trigger = Trigger::combo(json.at("mods").get<std::vector<std::string>>(), json.at("key").get<std::string>());
}
// Each get_to picks the conversion for the type of its target, so "trigger" goes through the
// Trigger overload above.
void from_json(const nlohmann::json& json, ShortcutSettings& shortcut)
{
    json.at("trigger").get_to(shortcut.trigger);
    json.at("activation").get_to(shortcut.activation);
    json.at("hold_delay_ms").get_to(shortcut.hold_delay_ms);
    json.at("lock_key").get_to(shortcut.lock_key);
    json.at("cancel_key").get_to(shortcut.cancel_key);
}
// Three members may be null in a profile. They go through optional_from_json, which leaves them
// empty; the others throw on null or on a type that does not fit.
void from_json(const nlohmann::json& json, Profile& profile)
{
    json.at("name").get_to(profile.name);
    optional_from_json(json, "trigger", profile.trigger);
    json.at("spoken_languages").get_to(profile.spoken_languages);
    json.at("engine_mode").get_to(profile.engine_mode);
    optional_from_json(json, "model_id", profile.model_id);
    optional_from_json(json, "cleanup_prompt_id", profile.cleanup_prompt_id);
}
void from_json(const nlohmann::json& json, CustomSound& sound)
{
    json.at("file").get_to(sound.file);
    json.at("name").get_to(sound.name);
}
void from_json(const nlohmann::json& json, CustomSounds& sounds)
{
    optional_from_json(json, "start", sounds.start);
    optional_from_json(json, "stop", sounds.stop);
    optional_from_json(json, "cancel", sounds.cancel);
}
// Two JSON forms are read: an object such as {"days": 7} becomes days(7), and a string becomes
// never() or forever(). Any string other than "never" means forever here, and a value that is
// neither object nor string throws.
void from_json(const nlohmann::json& json, AudioRetention& retention)
{
    if (json.is_object())
        retention = AudioRetention::days(json.at("days").get<std::uint32_t>());
    else
        retention = json.get_ref<const std::string&>() == "never" ? AudioRetention::never() : AudioRetention::forever();
}
// nlohmann calls this once for each element when "replacements" is read into its list; the
// snippets and prompts below are read the same way.
void from_json(const nlohmann::json& json, Replacement& replacement)
{
    json.at("from").get_to(replacement.from);
    json.at("to").get_to(replacement.to);
}
void from_json(const nlohmann::json& json, Snippet& snippet)
{
    json.at("trigger").get_to(snippet.trigger);
    json.at("text").get_to(snippet.text);
}
void from_json(const nlohmann::json& json, PromptSetting& prompt)
{
    json.at("id").get_to(prompt.id);
    json.at("name").get_to(prompt.name);
    json.at("prompt").get_to(prompt.prompt);
}
void from_json(const nlohmann::json& json, CleanupSettings& cleanup)
{
    json.at("enabled").get_to(cleanup.enabled);
    json.at("provider").get_to(cleanup.provider);
    json.at("base_url").get_to(cleanup.base_url);
    json.at("model").get_to(cleanup.model);
    json.at("prompt_id").get_to(cleanup.prompt_id);
    json.at("custom_prompts").get_to(cleanup.custom_prompts);
}
// Fills the whole record, key by key. A setting left out here would keep its default, and the
// comparison in load_baseline would notice only if the file holds a different value. So a new
// setting has to be added here by hand.
void from_json(const nlohmann::json& json, Settings& s)
{
    json.at("schema_version").get_to(s.schema_version);
    json.at("shortcut").get_to(s.shortcut);
    json.at("profiles").get_to(s.profiles);
    optional_from_json(json, "paste_last_shortcut", s.paste_last_shortcut);
    optional_from_json(json, "microphone_id", s.microphone_id);
    json.at("other_audio").get_to(s.other_audio);
    json.at("keep_mic_ready").get_to(s.keep_mic_ready);
    json.at("sounds_enabled").get_to(s.sounds_enabled);
    json.at("sound_volume").get_to(s.sound_volume);
    json.at("custom_sounds").get_to(s.custom_sounds);
    json.at("spoken_languages").get_to(s.spoken_languages);
    optional_from_json(json, "selected_model_id", s.selected_model_id);
    json.at("engine_mode").get_to(s.engine_mode);
    json.at("gemini_model").get_to(s.gemini_model);
    json.at("translate_to_english").get_to(s.translate_to_english);
    json.at("use_gpu").get_to(s.use_gpu);
    optional_from_json(json, "gpu_device", s.gpu_device);
    optional_from_json(json, "chinese_script", s.chinese_script);
    json.at("model_idle_unload_minutes").get_to(s.model_idle_unload_minutes);
    json.at("insert_mode").get_to(s.insert_mode);
    json.at("trailing_space").get_to(s.trailing_space);
    optional_from_json(json, "auto_submit", s.auto_submit);
    json.at("clipboard_restore_delay_ms").get_to(s.clipboard_restore_delay_ms);
    json.at("paste_key").get_to(s.paste_key);
    json.at("after_command_enabled").get_to(s.after_command_enabled);
    json.at("after_command").get_to(s.after_command);
    json.at("overlay_position").get_to(s.overlay_position);
    json.at("overlay_style").get_to(s.overlay_style);
    json.at("theme").get_to(s.theme);
    optional_from_json(json, "ui_language", s.ui_language);
    json.at("start_at_login").get_to(s.start_at_login);
    json.at("start_hidden").get_to(s.start_hidden);
    json.at("show_tray_icon").get_to(s.show_tray_icon);
    json.at("check_updates").get_to(s.check_updates);
    json.at("debug_mode").get_to(s.debug_mode);
    optional_from_json(json, "history_limit", s.history_limit);
    json.at("audio_retention").get_to(s.audio_retention);
    json.at("custom_words").get_to(s.custom_words);
    json.at("replacements").get_to(s.replacements);
    json.at("snippets").get_to(s.snippets);
    json.at("remove_fillers").get_to(s.remove_fillers);
    json.at("cleanup").get_to(s.cleanup);
    json.at("onboarding_done").get_to(s.onboarding_done);
    json.at("mossline_import_done").get_to(s.mossline_import_done);
    optional_from_json(json, "last_seen_version", s.last_seen_version);
}

} // namespace tobrin::store

namespace fs = std::filesystem;
using namespace tobrin::store;

namespace {

// The smallest history. Its fixture also lends its folder to the settings benchmarks.
constexpr int kSmall = 10'000;
// The size the insert and prune benchmarks work on, besides being one of the listing sizes.
constexpr int kLarge = 100'000;
// Used by the listings alone, to show how their cost grows beyond the usual sizes.
constexpr int kHuge = 300'000;
// What the history view asks for at a time.
constexpr int kPageSize = 200;
// A fixed present in milliseconds. The entries are dated back from it and the store's clock
// returns it, so ages and retention cutoffs do not shift with the day of the run.
constexpr std::int64_t kNow = 1'700'000'000'000;
// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t kDayMs = 86'400'000;

// The searches below depend on these words. "in" occurs inside "meeting", "invoice", "Tobrin" and
// "deadline", and "zebra" occurs nowhere. Changing the list changes how many entries each search
// matches.
const char* const kWords[] = { "the",      "meeting", "tomorrow", "send",     "report",  "please", "project",  "update",
                               "we",       "should",  "check",    "customer", "invoice", "draft",  "and",      "Tobrin",
                               "schedule", "review",  "notes",    "quickly",  "budget",  "team",   "deadline", "call" };

// Draws words with equal chance and joins them with single spaces. The generator is passed by
// reference, so each call continues its sequence, and the same seed gives the same texts in a run
// of the same build. A count of zero gives an empty string.
std::string sentence(std::mt19937& random, int words)
{
    std::string text;
    // The bounds of the distribution are inclusive, hence the minus one: indexes 0 to 23 for 24
    // words.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    for (int i = 0; i < words; ++i) {
        if (i > 0)
            text += ' ';
        text += kWords[pick(random)];
    }
    return text;
}

// The history as an earlier version left it, before the search index existed.
const char* const kFirstSchema = R"(
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);
INSERT INTO schema_migrations VALUES (1, 0);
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
)";

// The same page cache as the store's connection, so that a ratio shows the statements'
// cost, not the cache's.
const char* const kCacheSize = "PRAGMA cache_size = -65536";

// One generated history on disk with two connections to it: the store being measured and a bare
// SQLite one. The store's clock holds a pointer to this object, so a fixture must stay where it
// was built; fixture() keeps it behind a unique_ptr for that.
struct Fixture {
    fs::path folder;
    std::optional<HistoryStore> store;
    sqlite3* raw { nullptr }; // a second connection to the same file for the baselines
    std::int64_t clock_now { kNow };

    // The order matters: the old-format file is written and closed, the store opens and migrates
    // it, the index is built, old audio is pruned, and only then does the baseline connection
    // open. Both sides therefore start from the same finished file.
    explicit Fixture(int entries)
    {
        // The process id keeps runs at the same time apart, and the entry count keeps the fixtures
        // of one run apart.
        folder = fs::temp_directory_path() / fmt::format("tobrin-store-bench-{}-{}", ::getpid(), entries);
        // A folder left by an earlier process with the same id would already hold the tables that
        // fill() creates.
        fs::remove_all(folder);
        fs::create_directories(folder);
        fill((folder / "history.db").string(), entries);
        // Opening migrates; the search index is then filled by its own thread, which
        // start-up does not wait for (the listings below do, to measure the index).
        auto started = std::chrono::steady_clock::now();
        // The clock is read through this object at each call. clock_now is set by its member
        // initializer before this body runs.
        store.emplace(open_history_store(folder, [this] { return clock_now; }).value());
        std::chrono::duration<double, std::milli> migration = std::chrono::steady_clock::now() - started;
        // The same variable is started again, so the second figure covers the index build without
        // the migration.
        started = std::chrono::steady_clock::now();
        store->start_search_index_build();
        (void)store->wait_for_search_index_build(std::chrono::hours(1));
        std::chrono::duration<double, std::milli> build = std::chrono::steady_clock::now() - started;
        std::cerr << fmt::format("history of {} entries: opened (start-up) in {:.0f} ms, index filled by its "
                                 "thread in {:.0f} ms\n",
                                 entries, migration.count(), build.count());
        // The first prune drops the audio of every entry older than a week; what a
        // dictation pays afterwards is the steady state measured below.
        (void)store->prune_entries({ 1'000'000u, AudioRetention::days(7) });
        // SQLITE_OPEN_NOMUTEX drops SQLite's own locking of the connection, so it must be used by
        // one thread at a time. The benchmarks that use it do so from their own thread.
        sqlite3_open_v2((folder / "history.db").c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        // Waits up to five seconds for a lock held by the store's connection, where SQLite would
        // otherwise return busy at once.
        sqlite3_busy_timeout(raw, 5000);
        // The cache size belongs to a connection and not to the file, so each connection opened
        // for a baseline has to set it again.
        sqlite3_exec(raw, kCacheSize, nullptr, nullptr, nullptr);
        // Comes last because it queries through the baseline connection.
        report_sizes(entries, migration.count());
    }
    // Both connections are closed before the folder goes. The folder also holds the settings
    // files, so they disappear with it.
    ~Fixture()
    {
        sqlite3_close(raw);
        store.reset();
        fs::remove_all(folder);
    }

    // Writes the history with bare SQLite in the old schema, so that opening it through the store
    // has a migration to do. Entry 0 is the newest and each next one is a minute older.
    static void fill(const std::string& file, int entries)
    {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, kFirstSchema, nullptr, nullptr, nullptr);
        // One transaction around the inserts makes them a single commit. Without it each row would
        // be committed to disk by itself, which would take far longer at 300,000 rows.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // Prepared once and run again for each row; only the bound values change.
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO entries (created_at, text, raw_text, language, model_id, engine, duration_ms, "
                           "audio_path, source, starred, cleanup_prompt, word_count) VALUES (?1, ?2, ?3, 'en', "
                           "'whisper-base', 'local', 5000, ?4, 'dictation', ?5, NULL, 20)",
                           -1, &insert, nullptr);
        // A fixed seed, so repeated runs measure the same texts.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> length(5, 80);
        for (int i = 0; i < entries; ++i) {
            std::string text = sentence(random, length(random));
            // Entries 0, 3, 6 and so on get a second text. It comes from the same generator, so
            // changing this condition would also change the texts of the entries after it.
            std::string raw_text = i % 3 == 0 ? sentence(random, length(random)) : std::string();
            std::string audio = fmt::format("{}-{:04}.wav", kNow - i * 60'000, i % 10000);
            // At one entry a minute, entry 1,440 is a day old and entry 10,080 a week. The 10,000
            // entries of the small history thus lie within the week of audio retention, while the
            // larger ones reach well beyond it.
            sqlite3_bind_int64(insert, 1, kNow - std::int64_t { i } * 60'000);
            sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            // The null is bound explicitly because sqlite3_reset keeps the bindings: without it
            // entry 1 would carry the raw text of entry 0. The audio path below needs the same.
            if (i % 3 == 0)
                sqlite3_bind_text(insert, 3, raw_text.c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(insert, 3);
            // One entry in ten has no recording: 0, 10, 20 and so on.
            if (i % 10 != 0)
                sqlite3_bind_text(insert, 4, audio.c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(insert, 4);
            // Stars entries 50, 150, 250 and so on. These are also multiples of ten, so the
            // starred entries have no recording.
            sqlite3_bind_int(insert, 5, i % 100 == 50 ? 1 : 0);
            sqlite3_step(insert);
            // Makes the statement ready to run again; a finished statement has to be reset before
            // new values can be bound.
            sqlite3_reset(insert);
        }
        // SQLite refuses to close a connection that still has an open statement, so this comes
        // before the close below.
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    // Adds up the pages of the table with its date index, and those of the search index, for the
    // log line.
    void report_sizes(int entries, double migration_ms)
    {
        double table = 0;
        double search_index = 0;
        sqlite3_stmt* sizes = nullptr;
        // dbstat exists only in SQLite builds that include it. Elsewhere the preparation fails and
        // the sizes stay at 0.0. The backslash makes each underscore literal, since LIKE takes a
        // plain one for any single character. Grouping by the first column gives at most two rows,
        // one for the search index and one for the rest.
        if (sqlite3_prepare_v2(raw,
                               "SELECT name LIKE 'entries\\_trigrams%' ESCAPE '\\', SUM(pgsize) FROM dbstat "
                               "WHERE name IN ('entries', 'entries_created_at') OR name LIKE 'entries\\_trigrams%' "
                               "ESCAPE '\\' GROUP BY 1",
                               -1, &sizes, nullptr)
            == SQLITE_OK) {
            // The conditional yields a variable, not a value: a row with 1 in its first column is
            // stored in search_index, one with 0 in table. Bytes are divided by a million to give
            // MB.
            while (sqlite3_step(sizes) == SQLITE_ROW)
                (sqlite3_column_int(sizes, 0) != 0 ? search_index : table) = sqlite3_column_double(sizes, 1) / 1e6;
        }
        // Also reached when the preparation failed; finalizing a null statement does nothing.
        sqlite3_finalize(sizes);
        std::cerr << fmt::format("history of {} entries: table {:.1f} MB, search index {:.1f} MB, built by the "
                                 "migration in {:.0f} ms\n",
                                 entries, table, search_index, migration_ms);
    }
};

// Builds the history of the given size on first use and keeps it until the program ends. The
// library calls a benchmark function several times to find its iteration count, so building it
// anew each time would be very slow. Callers ask for it before their timed loop. The instance is
// shared: what one benchmark writes, later ones see.
Fixture& fixture(int entries)
{
    static std::map<int, std::unique_ptr<Fixture>> instances;
    // A new size gets an empty pointer here. If building the fixture throws, the pointer stays
    // empty and the next call tries again.
    auto& instance = instances[entries];
    if (!instance)
        instance = std::make_unique<Fixture>(entries);
    return *instance;
}

// --- History: listing ---------------------------------------------------------------

const char* const kFilter =
    "(?1 IS NULL OR text LIKE ?1 ESCAPE '\\' OR raw_text LIKE ?1 ESCAPE '\\') AND (?2 = 0 OR starred = 1)";
// The rows are read by position: 2, 3, 4, 5, 6, 8, 9 and 11 are the texts, 0, 1, 7, 10 and 12 the
// numbers. A change of order here must be carried over to the index lists in raw_list and
// BM_Insert_Sqlite.
const char* const kColumns = "id, created_at, text, raw_text, language, model_id, engine, duration_ms, audio_path, "
                             "source, starred, cleanup_prompt, word_count";

// Copies a column out, because SQLite's pointer holds only until the next step or finalize. Null
// and an empty text both come out as an empty string.
std::string optional_text(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// The count and page statements as they stand, rows copied out the way the store does.
std::int64_t raw_list(sqlite3* db, const char* pattern, bool starred_only, std::int64_t offset,
                      std::int64_t limit = kPageSize)
{
    // The total takes a statement of its own, since the page below stops at its limit. The filter
    // has to be tested entry by entry for it.
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, fmt::format("SELECT COUNT(*) FROM entries WHERE {}", kFilter).c_str(), -1, &count, nullptr);
    // A parameter left unbound is NULL, which makes "?1 IS NULL" true and switches the text filter
    // off.
    if (pattern)
        sqlite3_bind_text(count, 1, pattern, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(count, 2, starred_only ? 1 : 0);
    // A count without grouping gives exactly one row, so one step is enough.
    sqlite3_step(count);
    std::int64_t total = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);

    sqlite3_stmt* page = nullptr;
    // Newest first, with the id deciding between entries of the same time so that the order is
    // definite; the bare insert benchmark adds many with one time. SQLite walks over the rows that
    // OFFSET skips, so the cost grows with the depth of the page.
    sqlite3_prepare_v2(
        db,
        fmt::format("SELECT {} FROM entries WHERE {} ORDER BY created_at DESC, id DESC LIMIT ?3 OFFSET ?4", kColumns,
                    kFilter)
            .c_str(),
        -1, &page, nullptr);
    if (pattern)
        sqlite3_bind_text(page, 1, pattern, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(page, 2, starred_only ? 1 : 0);
    sqlite3_bind_int64(page, 3, limit);
    sqlite3_bind_int64(page, 4, offset);
    std::vector<std::string> texts;
    // Copying the texts is part of the work compared: without it the baseline would be spared what
    // a caller needs to keep the rows.
    while (sqlite3_step(page) == SQLITE_ROW) {
        for (int column : { 2, 3, 4, 5, 6, 8, 9, 11 })
            texts.push_back(optional_text(page, column));
        benchmark::DoNotOptimize(sqlite3_column_int64(page, 0));
    }
    sqlite3_finalize(page);
    benchmark::DoNotOptimize(texts);
    return total;
}

// One listing shape: what the page asks for and the same as a LIKE pattern. A deep
// page starts at this share of the history (in percent).
struct Listing {
    // Goes to the store, while pattern goes to the baseline. Both must describe the same search,
    // with nullopt beside nullptr, or the two sides would time different work.
    std::optional<std::string> search;
    bool starred_only;
    const char* pattern;
    // A share of the whole history, not of the matches.
    int offset_percent { 0 };
};

// Turns the percentage into a row number: 90 percent of 300,000 entries is row 270,000, and 50
// percent of 10,000 is row 5,000.
std::uint32_t listing_offset(const Listing& listing, int entries)
{
    return static_cast<std::uint32_t>(std::int64_t { entries } * listing.offset_percent / 100);
}

// Times one listing through the store. The size comes from the registered argument, and the
// fixture is built before the loop so that its cost is not measured.
void list_store(benchmark::State& state, const Listing& listing)
{
    int entries = static_cast<int>(state.range(0));
    auto& f = fixture(entries);
    std::int64_t total = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        auto page = f.store
                        ->list_entries(
                            { listing.search, listing.starred_only, kPageSize, listing_offset(listing, entries) })
                        .value();
        total = page.total;
        rows = page.entries.size();
        benchmark::DoNotOptimize(page);
    }
    // Taken from the last iteration. The baseline reports "matches" too, so differing figures show
    // that the two sides did not answer the same question.
    state.counters["matches"] = static_cast<double>(total);
    state.counters["rows"] = static_cast<double>(rows);
}
// The same listing through raw_list on the fixture's bare connection.
void list_baseline(benchmark::State& state, const Listing& listing)
{
    int entries = static_cast<int>(state.range(0));
    auto& f = fixture(entries);
    std::int64_t total = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            total = raw_list(f.raw, listing.pattern, listing.starred_only, listing_offset(listing, entries)));
    state.counters["matches"] = static_cast<double>(total);
}

const Listing kFirstPage { std::nullopt, false, nullptr };
const Listing kStarred { std::nullopt, true, nullptr };
// A text averages 42.5 words, so about 41.5 neighbouring pairs, and a given pair comes up once in
// 24 * 24 = 576. That is about 7 percent of the texts; the raw text that a third of the entries
// have lifts it to about 9 percent.
const Listing kSearch { "customer invoice", false, "%customer invoice%" }; // about one entry in eleven
const Listing kSearchCommon { "Tobrin", false, "%Tobrin%" };               // most entries
const Listing kSearchAbsent { "zebra", false, "%zebra%" };                 // none
// Matches inside longer words, such as "meeting" and "deadline".
const Listing kSearchShort { "in", false, "%in%" };                        // too short for trigrams
const Listing kSearchStarred { "customer invoice", true, "%customer invoice%" };
// In the history of 100,000 entries the page starts after 90,000 rows.
const Listing kDeepPage { std::nullopt, false, nullptr, 90 };
// About four entries in five contain the word, so half the history is still within the matches and
// the page comes back full. A share above that would time an empty page.
const Listing kSearchDeepPage { "Tobrin", false, "%Tobrin%", 50 };

// The names carry meaning: TOBRIN_LISTING builds them from the shared middle part, and
// RatioReporter pairs "_Store" with the other ending.
void BM_ListFirstPage_Store(benchmark::State& s)
{
    list_store(s, kFirstPage);
}
void BM_ListFirstPage_Sqlite(benchmark::State& s)
{
    list_baseline(s, kFirstPage);
}
void BM_ListStarred_Store(benchmark::State& s)
{
    list_store(s, kStarred);
}
void BM_ListStarred_Sqlite(benchmark::State& s)
{
    list_baseline(s, kStarred);
}
void BM_ListSearch_Store(benchmark::State& s)
{
    list_store(s, kSearch);
}
void BM_ListSearch_Sqlite(benchmark::State& s)
{
    list_baseline(s, kSearch);
}
void BM_ListSearchCommon_Store(benchmark::State& s)
{
    list_store(s, kSearchCommon);
}
void BM_ListSearchCommon_Sqlite(benchmark::State& s)
{
    list_baseline(s, kSearchCommon);
}
void BM_ListSearchAbsent_Store(benchmark::State& s)
{
    list_store(s, kSearchAbsent);
}
void BM_ListSearchAbsent_Sqlite(benchmark::State& s)
{
    list_baseline(s, kSearchAbsent);
}
void BM_ListSearchShort_Store(benchmark::State& s)
{
    list_store(s, kSearchShort);
}
void BM_ListSearchShort_Sqlite(benchmark::State& s)
{
    list_baseline(s, kSearchShort);
}
void BM_ListSearchStarred_Store(benchmark::State& s)
{
    list_store(s, kSearchStarred);
}
void BM_ListSearchStarred_Sqlite(benchmark::State& s)
{
    list_baseline(s, kSearchStarred);
}
void BM_ListDeepPage_Store(benchmark::State& s)
{
    list_store(s, kDeepPage);
}
void BM_ListDeepPage_Sqlite(benchmark::State& s)
{
    list_baseline(s, kDeepPage);
}
void BM_ListSearchDeepPage_Store(benchmark::State& s)
{
    list_store(s, kSearchDeepPage);
}
void BM_ListSearchDeepPage_Sqlite(benchmark::State& s)
{
    list_baseline(s, kSearchDeepPage);
}

// The first listing on a connection just opened, as the history view's first call after
// start-up: the opening itself is not timed, on either side.
void BM_ListFirstCall_Store(benchmark::State& state)
{
    auto& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // A second store on the folder, beside the fixture's own, opened anew in each iteration so
        // that its connection has nothing cached yet.
        std::optional<HistoryStore> store = open_history_store(f.folder, [&f] { return f.clock_now; }).value();
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->list_entries({ std::nullopt, false, kPageSize, 0 }).value());
        state.PauseTiming();
        store.reset(); // closed outside the timing
        state.ResumeTiming();
    }
}
void BM_ListFirstCall_Sqlite(benchmark::State& state)
{
    auto& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        // Opened inside the pause like the store above, with the cache size set before timing
        // resumes.
        sqlite3_open_v2((f.folder / "history.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_exec(db, kCacheSize, nullptr, nullptr, nullptr);
        state.ResumeTiming();
        benchmark::DoNotOptimize(raw_list(db, nullptr, false, 0));
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}

// The first listing when the day's figures are asked for at the same moment, as the home
// view does: the figures sum the words of every entry and of the day's, then read the
// day's entries for their recorded time. The figures start first and hold the writing
// connection when the listing is asked for (the worst order for the listing); only the
// listing is timed. The baseline does the same on one plain connection shared the way
// one connection is: under a mutex.
constexpr std::string_view kFiguresSql = "SELECT COALESCE(SUM(word_count), 0), COALESCE(SUM(CASE WHEN created_at >= "
                                         "?1 THEN word_count END), 0), COUNT(CASE WHEN created_at >= ?1 THEN 1 END) "
                                         "FROM entries";
// The last 24 hours before the fixed present. Entries 0 to 1,440 of a generated history lie in it,
// so the day's listing asks for 1,441 rows before any inserts.
constexpr std::int64_t kDayStart = kNow - kDayMs;

// Returns the number of entries since the day's start. A CASE without ELSE gives NULL, which COUNT
// leaves out. The two sums are not used by the caller, but they are computed in the same pass and
// belong to the cost of the figures.
std::int64_t raw_day_count(sqlite3* db)
{
    sqlite3_stmt* figures = nullptr;
    sqlite3_prepare_v2(db, kFiguresSql.data(), static_cast<int>(kFiguresSql.size()), &figures, nullptr);
    sqlite3_bind_int64(figures, 1, kDayStart);
    sqlite3_step(figures);
    std::int64_t today = sqlite3_column_int64(figures, 2);
    sqlite3_finalize(figures);
    return today;
}

void BM_ListFirstCallWithFigures_Store(benchmark::State& state)
{
    auto& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<HistoryStore> store = open_history_store(f.folder, [&f] { return f.clock_now; }).value();
        // A promise can be fulfilled only once, so each iteration needs its own.
        std::promise<void> holding;
        // Plays the home view: it computes the figures inside with_database, then lists the day's
        // entries with their number as the limit.
        std::thread figures([&] {
            auto today = with_database(*store, [&](Database& db) {
                // Signalled from inside the callback, so the other thread goes on only once this
                // one has been given the database.
                holding.set_value();
                auto figures_statement = db.prepare(kFiguresSql).value();
                (void)figures_statement.bind({ kDayStart }).value();
                (void)figures_statement.step().value();
                return figures_statement.column_int64(2).value();
            });
            benchmark::DoNotOptimize(
                store->list_entries({ std::nullopt, false, static_cast<std::uint32_t>(today), 0 }).value());
        });
        // Waited for outside the timing, so that starting the thread is not counted.
        holding.get_future().wait();
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->list_entries({ std::nullopt, false, kPageSize, 0 }).value());
        state.PauseTiming();
        // The thread uses the store, so it must have ended before the store is closed.
        figures.join();
        store.reset();
        state.ResumeTiming();
    }
}
void BM_ListFirstCallWithFigures_Sqlite(benchmark::State& state)
{
    auto& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open_v2((f.folder / "history.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_exec(db, kCacheSize, nullptr, nullptr, nullptr);
        // The connection is opened without SQLite's own locking, so this mutex is what keeps the
        // two threads from using it at once.
        std::mutex connection;
        std::promise<void> holding;
        std::thread figures([&] {
            std::int64_t today = 0;
            {
                // The inner block gives the lock back after the figures, so the timed listing can
                // get in before the day's entries are read. Which thread gets the lock next is not
                // fixed.
                std::lock_guard lock(connection);
                // Set with the lock held, so that the timed listing finds the connection taken.
                holding.set_value();
                today = raw_day_count(db);
            }
            std::lock_guard lock(connection);
            benchmark::DoNotOptimize(raw_list(db, nullptr, false, 0, today));
        });
        holding.get_future().wait();
        state.ResumeTiming();
        {
            // The wait for the lock falls inside the timing: it is the delay this benchmark is
            // about.
            std::lock_guard lock(connection);
            benchmark::DoNotOptimize(raw_list(db, nullptr, false, 0));
        }
        state.PauseTiming();
        // The thread still reads from the connection, so the close has to wait for it.
        figures.join();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}

// --- History: insert ------------------------------------------------------------------

void BM_Insert_Store(benchmark::State& state)
{
    // The inserted rows stay in the shared history, which is why the inserts are registered after
    // the listings and the prunes.
    auto& f = fixture(kLarge);
    // The same seed as in the baseline, so both sides insert the same sequence of texts. Making
    // the text is timed on both sides as well.
    std::mt19937 random(11);
    for (auto _ : state) {
        NewHistoryEntry entry;
        entry.text = sentence(random, 30);
        entry.audio_path = f.store->recordings_folder() / "bench.wav";
        entry.language = "en";
        benchmark::DoNotOptimize(f.store->insert_entry(std::move(entry)).value());
    }
}

// The same insert and read-back of the whole row with bare SQLite.
void BM_Insert_Sqlite(benchmark::State& state)
{
    auto& f = fixture(kLarge);
    std::mt19937 random(11);
    for (auto _ : state) {
        std::string text = sentence(random, 30);
        sqlite3_stmt* insert = nullptr;
        // No transaction is opened, so each insert is committed by itself. The statement is
        // prepared in every iteration, and that cost counts.
        sqlite3_prepare_v2(
            f.raw,
            "INSERT INTO entries (created_at, text, raw_text, language, model_id, engine, duration_ms, "
            "audio_path, source, cleanup_prompt, word_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            -1, &insert, nullptr);
        sqlite3_bind_int64(insert, 1, kNow);
        // SQLITE_TRANSIENT makes SQLite copy the text. The literals below are bound as
        // SQLITE_STATIC, since they outlive the statement.
        sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_null(insert, 3);
        sqlite3_bind_text(insert, 4, "en", -1, SQLITE_STATIC);
        sqlite3_bind_null(insert, 5);
        sqlite3_bind_text(insert, 6, "local", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 7, 0);
        sqlite3_bind_text(insert, 8, "bench.wav", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 9, "dictation", -1, SQLITE_STATIC);
        sqlite3_bind_null(insert, 10);
        // Agrees with the 30 words drawn above.
        sqlite3_bind_int64(insert, 11, 30);
        sqlite3_step(insert);
        sqlite3_finalize(insert);
        // The last row id is kept per connection, so inserts made through the store do not affect
        // it.
        std::int64_t id = sqlite3_last_insert_rowid(f.raw);
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(f.raw, fmt::format("SELECT {} FROM entries WHERE id = ?1", kColumns).c_str(), -1, &read,
                           nullptr);
        sqlite3_bind_int64(read, 1, id);
        // The whole row copied out, as the store hands the entry back.
        std::vector<std::string> texts;
        if (sqlite3_step(read) == SQLITE_ROW) {
            for (int column : { 2, 3, 4, 5, 6, 8, 9, 11 })
                texts.push_back(optional_text(read, column));
            for (int column : { 0, 1, 7, 10, 12 })
                benchmark::DoNotOptimize(sqlite3_column_int64(read, column));
        }
        benchmark::DoNotOptimize(texts);
        sqlite3_finalize(read);
    }
}

// --- History: prune, as after every dictation ------------------------------------------
// With a history limit (the limit's subquery orders every unstarred entry) and with the
// default settings (no limit, 7 days of audio).

void BM_PruneWithLimit_Store(benchmark::State& state)
{
    // The limit lies above the 100,000 generated entries, so what is timed is finding out that
    // none has to go. The fixture already dropped the old audio, so repeated calls do the same
    // work.
    auto& f = fixture(kLarge);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store->prune_entries({ 200'000u, AudioRetention::days(7) }).value());
}
void BM_PruneRetentionOnly_Store(benchmark::State& state)
{
    auto& f = fixture(kLarge);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store->prune_entries({ std::nullopt, AudioRetention::days(7) }).value());
}

// Runs one statement with a single number as ?1. The first column of each row goes into collected,
// or is dropped when that is null. A DELETE or UPDATE returns no rows and is done after its first
// step.
void raw_exec_with_int(sqlite3* db, const char* sql, std::int64_t value, std::vector<std::string>* collected)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, value);
    while (sqlite3_step(statement) == SQLITE_ROW)
        if (collected)
            collected->push_back(optional_text(statement, 0));
    sqlite3_finalize(statement);
}

// The prune by hand, in one transaction. The audio paths are read before the statement that
// deletes or clears them, because afterwards they could no longer be found. They are only
// gathered; no file is removed here.
void raw_prune(sqlite3* db, bool with_limit)
{
    // Selects the unstarred entries outside the newest ?1 unstarred ones. Starred entries neither
    // count towards the limit nor get deleted: with five unstarred entries and a limit of three,
    // the two oldest unstarred ones are chosen.
    const char* condition = "starred = 0 AND id NOT IN (SELECT id FROM entries WHERE starred = 0 ORDER BY created_at "
                            "DESC, id DESC LIMIT ?1)";
    std::string select_limit = fmt::format("SELECT audio_path FROM entries WHERE {} AND audio_path IS NOT NULL",
                                           condition);
    std::string delete_limit = fmt::format("DELETE FROM entries WHERE {}", condition);
    std::vector<std::string> paths;
    // A deferred transaction takes no lock until its first statement needs one.
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    if (with_limit) {
        raw_exec_with_int(db, select_limit.c_str(), 200'000, &paths);
        raw_exec_with_int(db, delete_limit.c_str(), 200'000, nullptr);
    }
    // 7 * 86,400,000 = 604,800,000 milliseconds back. The comparisons are strict, so an entry
    // exactly a week old keeps its audio.
    std::int64_t cutoff = kNow - 7 * kDayMs;
    raw_exec_with_int(db, "SELECT audio_path FROM entries WHERE audio_path IS NOT NULL AND created_at < ?1", cutoff,
                      &paths);
    raw_exec_with_int(db, "UPDATE entries SET audio_path = NULL WHERE audio_path IS NOT NULL AND created_at < ?1",
                      cutoff, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(paths);
}

void BM_PruneWithLimit_Sqlite(benchmark::State& state)
{
    auto& f = fixture(kLarge);
    for (auto _ : state)
        raw_prune(f.raw, true);
}
void BM_PruneRetentionOnly_Sqlite(benchmark::State& state)
{
    auto& f = fixture(kLarge);
    for (auto _ : state)
        raw_prune(f.raw, false);
}

// --- Settings -------------------------------------------------------------------------

Settings large_settings()
{
    // Everything but the two lists stays at its default. The numbers make each item different.
    Settings settings;
    for (int i = 0; i < 200; ++i) {
        settings.replacements.push_back(
            { fmt::format("heard phrase {}", i), fmt::format("written text number {}", i) });
        settings.snippets.push_back({ fmt::format("snippet cue {}", i),
                                      fmt::format("A saved text of a few lines, number {}.\nSecond line.", i) });
    }
    return settings;
}

// Writes the settings into a named folder inside the small history's fixture and returns it. A
// settings benchmark run alone therefore builds that history first, outside the timing. Loads and
// saves use different names, so neither works on the other's file.
fs::path settings_folder(std::string_view name, const Settings& settings)
{
    fs::path folder = fixture(kSmall).folder / name;
    (void)save_settings(folder, settings);
    return folder;
}

void load_store(benchmark::State& state, const Settings& settings, std::string_view name)
{
    fs::path folder = settings_folder(name, settings);
    for (auto _ : state)
        benchmark::DoNotOptimize(load_settings(folder));
}
// The baseline reads the same file, parses it with nlohmann's own DOM parser and fills
// the same record with nlohmann's own conversions: the work the load does, less its
// tolerance of damaged and older files.
void load_baseline(benchmark::State& state, const Settings& settings, std::string_view name)
{
    fs::path folder = settings_folder(name, settings);
    // A check before the timing: the conversions must give back the settings that were written.
    // Otherwise a baseline that skips part of the file would be timed as if it did the full work.
    if (nlohmann::json::parse(tobrin::base::read_whole_file(folder / "settings.json", kMaxSettingsFileBytes).value())
            .get<Settings>()
        != settings) {
        state.SkipWithError("the baseline does not read the settings back");
        return;
    }
    // Reading the file is inside the loop, as it is part of load_settings on the other side.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            nlohmann::json::parse(
                tobrin::base::read_whole_file(folder / "settings.json", kMaxSettingsFileBytes).value())
                .get<Settings>());
}
void save_store(benchmark::State& state, const Settings& settings, std::string_view name)
{
    fs::path folder = settings_folder(name, settings);
    for (auto _ : state)
        benchmark::DoNotOptimize(save_settings(folder, settings));
}
// The baseline writes nlohmann's pretty text of the same object through the same atomic write.
void save_baseline(benchmark::State& state, const Settings& settings, std::string_view name)
{
    fs::path folder = settings_folder(name, settings);
    // Parsed once, outside the loop. The baseline is thus timed for producing the text and writing
    // it, not for building the tree from the record.
    auto tree = nlohmann::json::parse(write_settings_json(settings));
    for (auto _ : state)
        benchmark::DoNotOptimize(tobrin::base::write_file_atomically(folder / "settings.json", tree.dump(2)));
}

void BM_SettingsLoadDefault_Store(benchmark::State& s)
{
    // The name is shared with the baseline below, so both read a file written from the same
    // settings.
    load_store(s, Settings {}, "default-load");
}
void BM_SettingsLoadDefault_Nlohmann(benchmark::State& s)
{
    load_baseline(s, Settings {}, "default-load");
}
void BM_SettingsLoadLarge_Store(benchmark::State& s)
{
    // The record is built while the arguments are evaluated, before any timing starts.
    load_store(s, large_settings(), "large-load");
}
void BM_SettingsLoadLarge_Nlohmann(benchmark::State& s)
{
    load_baseline(s, large_settings(), "large-load");
}
void BM_SettingsSaveDefault_Store(benchmark::State& s)
{
    save_store(s, Settings {}, "default-save");
}
void BM_SettingsSaveDefault_Nlohmann(benchmark::State& s)
{
    save_baseline(s, Settings {}, "default-save");
}
void BM_SettingsSaveLarge_Store(benchmark::State& s)
{
    save_store(s, large_settings(), "large-save");
}
void BM_SettingsSaveLarge_Nlohmann(benchmark::State& s)
{
    save_baseline(s, large_settings(), "large-save");
}

// Registers the store's and the baseline's function for one listing at three sizes. The second
// statement has no semicolon, so the one after each use completes it.
#define TOBRIN_LISTING(name) \
    BENCHMARK(BM_##name##_Store)->Arg(kSmall)->Arg(kLarge)->Arg(kHuge)->Unit(benchmark::kMillisecond); \
    BENCHMARK(BM_##name##_Sqlite)->Arg(kSmall)->Arg(kLarge)->Arg(kHuge)->Unit(benchmark::kMillisecond)
// Benchmarks run in the order they are registered unless asked otherwise. The listings come first,
// while the shared histories still hold just the generated entries.
TOBRIN_LISTING(ListFirstPage);
TOBRIN_LISTING(ListStarred);
TOBRIN_LISTING(ListSearch);
TOBRIN_LISTING(ListSearchCommon);
TOBRIN_LISTING(ListSearchAbsent);
TOBRIN_LISTING(ListSearchShort);
TOBRIN_LISTING(ListSearchStarred);
TOBRIN_LISTING(ListDeepPage);
TOBRIN_LISTING(ListSearchDeepPage);
TOBRIN_LISTING(ListFirstCall);
TOBRIN_LISTING(ListFirstCallWithFigures);
// Registered without an argument, so the reported name ends in "_Store" with nothing after it;
// print_ratios then works with an empty argument.
BENCHMARK(BM_PruneWithLimit_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PruneWithLimit_Sqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PruneRetentionOnly_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PruneRetentionOnly_Sqlite)->Unit(benchmark::kMicrosecond);
// Kept behind the benchmarks that read or prune the large history, since each iteration adds a row
// to it.
BENCHMARK(BM_Insert_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert_Sqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsLoadDefault_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsLoadDefault_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsLoadLarge_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsLoadLarge_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsSaveDefault_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsSaveDefault_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsSaveLarge_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsSaveLarge_Nlohmann)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration so that every "_Store" figure can be set against
// its baseline at the end.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    // Called by the library as results come in. It notes the times for the ratios and then passes
    // the runs on for the usual console output.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With --benchmark_repetitions the fastest repetition counts: on a shared machine
        // the slower ones measure the neighbours.
        for (const auto& run : runs) {
            // Leaves out the means and medians the library adds for repetitions, and runs without
            // iterations, which would divide by zero below.
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0)
                continue;
            // The library gives the total in seconds: 0.5 s over 2,000 iterations is 0.00025 s a
            // call, whatever unit was registered.
            Seconds seconds { run.real_accumulated_time / static_cast<double>(run.iterations),
                              run.cpu_accumulated_time / static_cast<double>(run.iterations) };
            // Inserts only if the name is new. Repetitions share a name, so later ones land on the
            // entry already kept.
            auto [kept, added] = m_seconds.try_emplace(run.benchmark_name(), seconds);
            if (!added) {
                // Wall and CPU time are lowered separately, so the two may come from different
                // repetitions.
                kept->second.wall = std::min(kept->second.wall, seconds.wall);
                kept->second.cpu = std::min(kept->second.cpu, seconds.cpu);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Looks up the partner of each "_Store" result and prints one line for the pair. A result
    // whose partner was filtered out gets no line. To be called once the runs are over.
    void print_ratios() const
    {
        // Saves wait for the disk in fsync: their wall time varies with it, the CPU time less.
        std::cout << "\nAgainst the baseline (per call: ours vs baseline, wall and CPU):\n";
        for (const auto& [name, ours] : m_seconds) {
            // "BM_X_Store/arg" goes with "BM_X_<baseline>/arg".
            auto cut = name.rfind("_Store");
            if (cut == std::string::npos)
                continue;
            // For "BM_ListStarred_Store/10000" the cut is at 14, the prefix "BM_ListStarred_" and
            // the argument "/10000"; 6 is the length of "_Store". The underscore kept in the
            // prefix stops ListFirstCall from matching ListFirstCallWithFigures.
            std::string prefix = name.substr(0, cut + 1);
            std::string argument = name.substr(cut + 6);
            for (const auto& [other, baseline] : m_seconds) {
                // A partner has the same prefix and argument, with a single word between them: no
                // further underscore, and at least one character.
                if (other == name || !other.starts_with(prefix) || !other.ends_with(argument)
                    || other.find('_', prefix.size()) != std::string::npos
                    || other.size() - argument.size() <= prefix.size())
                    continue;
                // Drops "BM_" and "_Store", which leaves "ListStarred/10000".
                std::string label = name.substr(3, cut - 3) + argument;
                // Seconds become milliseconds for printing. A ratio below 1 means the store was
                // faster than its baseline.
                std::cout << fmt::format("  {:<28} wall {:>10.3f} ms vs {:>10.3f} ms ratio {:.3f} | cpu {:>10.3f} ms "
                                         "vs {:>10.3f} ms ratio {:.3f}\n",
                                         label, ours.wall * 1e3, baseline.wall * 1e3, ours.wall / baseline.wall,
                                         ours.cpu * 1e3, baseline.cpu * 1e3, ours.cpu / baseline.cpu);
            }
        }
    }

private:
    // Time per call, in seconds.
    struct Seconds {
        double wall;
        double cpu;
    };
    // Keyed by the full name including the argument. The map is sorted, so the ratios come out by
    // name and not in the order of the runs.
    std::map<std::string, Seconds> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv, so whatever is left counts as unknown in the
    // check below.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Needs the finished runs, because a store result may be recorded before its baseline.
    reporter.print_ratios();
    benchmark::Shutdown();
    // The fixtures are static, so their destructors close the databases and delete the folders
    // after this return.
    return 0;
}
