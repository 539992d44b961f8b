// Clearing a long history and importing the earlier product's, each beside the same rows
// deleted or inserted in one transaction with bare SQLite calls, in turns:
//
//   history_batch_bench [ROUNDS] [ENTRIES]
//
// ENTRIES (default 100,000) dictations of 5 to 80 words, without recordings. The clear
// runs HistoryStore::clear_entries with the progress report the clear command sends,
// on a copy of one history file; the baseline is "DELETE FROM entries" in one
// transaction on another copy. The import runs the earlier product's import of a
// history file of ENTRIES entries into an empty history (reading and checking the file,
// skipping what is already stored, a report per batch); the baseline inserts the same
// rows with one prepared statement in one transaction, the file already read. Both sides
// open the file with the same cache size, and every round starts from fresh copies.

#include "app/mossline/history_import.h"
#include "bench/figures.h"
#include "bench/measure.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-store/history_store.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace tobrin;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;

namespace {

constexpr std::int64_t kFirstSecond = 1'600'000'000;

const char* const kBatchBenchWords[] = { "the",     "meeting", "tomorrow", "send",   "report", "please",
                                         "project", "update",  "we",       "should", "check",  "customer",
                                         "invoice", "draft",   "and",      "Tobrin", "review", "notes" };

struct FixtureRow {
    std::int64_t seconds;
    std::string text;
    bool cloud;
};

std::vector<FixtureRow> fixture_rows(std::size_t count)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(5, 80);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kBatchBenchWords) - 1);
    std::vector<FixtureRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        for (int word = length(random); word > 0; --word) {
            if (!text.empty())
                text += ' ';
            text += kBatchBenchWords[pick(random)];
        }
        rows.push_back({ kFirstSecond + static_cast<std::int64_t>(i) * 60, std::move(text), i % 4 == 0 });
    }
    return rows;
}

void sqlite_exec(sqlite3* database, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(database, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown";
        sqlite3_free(message);
        throw std::runtime_error(fmt::format("{}: {}", sql, text));
    }
}

// The bare side opens the file as the store does: WAL is in the file, the cache per
// connection.
sqlite3* open_bare(const fs::path& folder)
{
    sqlite3* database = nullptr;
    if (sqlite3_open((folder / "history.db").c_str(), &database) != SQLITE_OK)
        throw std::runtime_error("sqlite3_open failed");
    sqlite_exec(database, "PRAGMA cache_size = -65536; PRAGMA recursive_triggers = ON");
    return database;
}

void copy_folder(const fs::path& from, const fs::path& to)
{
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

double clear_ours(const fs::path& folder)
{
    auto history = store::open_history_store(folder);
    if (!history)
        throw std::runtime_error(std::string(history.error().message()));
    std::size_t reports = 0; // bytes of the reports, so they are not left out
    auto start = Clock::now();
    auto cleared = history->clear_entries([&reports](store::BatchProgress progress) {
        // What the clear command sends after each batch.
        nlohmann::ordered_json payload;
        payload["operation"] = "clear";
        payload["done"] = progress.done;
        payload["total"] = progress.total;
        reports += payload.dump().size();
    });
    double ms = milliseconds_since(start);
    if (cleared.error || reports == 0)
        throw std::runtime_error("the clear failed");
    return ms;
}

double clear_bare(const fs::path& folder)
{
    sqlite3* database = open_bare(folder);
    auto start = Clock::now();
    sqlite_exec(database, "BEGIN; DELETE FROM entries; COMMIT");
    double ms = milliseconds_since(start);
    sqlite3_close(database);
    return ms;
}

double import_ours(const fs::path& folder, const fs::path& file, std::size_t expected)
{
    auto history = store::open_history_store(folder);
    if (!history)
        throw std::runtime_error(std::string(history.error().message()));
    auto start = Clock::now();
    auto imported = app::import_mossline_history(file, *history, [](store::BatchProgress) {});
    double ms = milliseconds_since(start);
    if (!imported || imported->imported != expected)
        throw std::runtime_error("the import failed");
    return ms;
}

double import_bare(const fs::path& folder, const std::vector<FixtureRow>& rows)
{
    sqlite3* database = open_bare(folder);
    auto start = Clock::now();
    sqlite_exec(database, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(database,
                           "INSERT INTO entries (created_at, text, raw_text, language, model_id, engine, duration_ms, "
                           "audio_path, source, cleanup_prompt, word_count) VALUES (?1, ?2, NULL, NULL, NULL, ?3, 0, "
                           "NULL, 'dictation', NULL, ?4)",
                           -1, &insert, nullptr)
        != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(database));
    for (const auto& row : rows) {
        sqlite3_bind_int64(insert, 1, row.seconds * 1000);
        sqlite3_bind_text(insert, 2, row.text.data(), static_cast<int>(row.text.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, row.cloud ? "gemini" : "local", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(base::count_words(row.text)));
        if (sqlite3_step(insert) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(database));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_exec(database, "COMMIT");
    double ms = milliseconds_since(start);
    sqlite3_close(database);
    return ms;
}

void report(std::string_view what, const std::vector<double>& ours, const std::vector<double>& bare,
            std::string_view bare_name)
{
    fmt::print("  {}: min / median / max {:.0f} / {:.0f} / {:.0f} ms; {} {:.0f} ms; ratio {:.2f}\n", what,
               *std::ranges::min_element(ours), median(ours), *std::ranges::max_element(ours), bare_name, median(bare),
               median(ours) / median(bare));
    // Batches, their reports and the import's checks may cost at most as much again as
    // the same rows in one bare transaction.
    bench::print_figure(what, "ms", { bench::GoalKind::RatioAtMost, 2.0 }, ours, bare, bare_name);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::size_t entries = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 100'000;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char pattern[] = "/tmp/tobrin-history-batch-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::fprintf(stderr, "history_batch_bench: no temporary folder\n");
        return 1;
    }
    const fs::path root = pattern;
    try {
        auto rows = fixture_rows(entries);
        // The full and the empty history, each made once by the store itself.
        const fs::path full = root / "full";
        const fs::path empty = root / "empty";
        {
            auto history = store::open_history_store(full);
            if (!history)
                throw std::runtime_error(std::string(history.error().message()));
            std::vector<store::NewHistoryEntry> stored;
            stored.reserve(rows.size());
            for (const auto& row : rows)
                stored.push_back({ .created_at = row.seconds * 1000,
                                   .text = row.text,
                                   .engine = row.cloud ? store::EngineMode::Gemini : store::EngineMode::Local });
            if (history->insert_entries(stored, store::Duplicates::Add).error)
                throw std::runtime_error("cannot fill the history");
            if (!store::open_history_store(empty))
                throw std::runtime_error("cannot make the empty history");
        }
        // The earlier product's file, as it wrote it.
        const fs::path file = root / "history.json";
        {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& row : rows)
                list.push_back(
                    { { "text", row.text }, { "mode", row.cloud ? "gemini" : "local" }, { "timestamp", row.seconds } });
            std::ofstream(file) << nlohmann::json { { "entries", list } }.dump();
        }

        fmt::print("History changes in batches, {} entries, {} rounds in turns with bare SQLite\n", entries, rounds);
        std::vector<double> clear, clear_baseline, import, import_baseline;
        const fs::path ours = root / "ours";
        const fs::path bare = root / "bare";
        for (int round = 0; round < rounds; ++round) {
            // Who goes first alternates, so a slow moment of the machine falls on both.
            for (bool ours_first : { round % 2 == 0, round % 2 != 0 }) {
                if (ours_first) {
                    copy_folder(full, ours);
                    clear.push_back(clear_ours(ours));
                } else {
                    copy_folder(full, bare);
                    clear_baseline.push_back(clear_bare(bare));
                }
            }
            for (bool ours_first : { round % 2 == 0, round % 2 != 0 }) {
                if (ours_first) {
                    copy_folder(empty, ours);
                    import.push_back(import_ours(ours, file, entries));
                } else {
                    copy_folder(empty, bare);
                    import_baseline.push_back(import_bare(bare, rows));
                }
            }
        }
        report(fmt::format("history: clear {} entries", entries), clear, clear_baseline,
               "bare SQLite, one DELETE in one transaction");
        report(fmt::format("history: import {} earlier-product entries", entries), import, import_baseline,
               "bare SQLite, one transaction of prepared inserts");
    } catch (const std::exception& error) {
        fmt::print(stderr, "history_batch_bench: {}\n", error.what());
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
