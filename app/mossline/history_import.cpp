/*
 * Loads the entire history file, orders its entries by time, turns those with text into store rows
 * and hands them to the history in a single call that skips duplicates. Blank entries are dropped
 * here, while duplicates are found by the store, and both end up in the skipped count. A failed
 * read still returns a normal result, holding a note and a failure count. A database error
 * replaces the result, so the counts gathered until then are lost to the caller.
 */
#include "app/mossline/history_import.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-store/mossline_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace tobrin::app {

namespace {

std::int64_t seconds_to_ms(std::int64_t seconds)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // The division rounds towards zero, so 9223372036854775 seconds still multiplies without
    // overflow and one second more is clamped. Signed overflow would be undefined behaviour, hence
    // the test before the multiplication.
    if (seconds > kMax / 1000)
        return kMax;
    if (seconds < kMin / 1000)
        return kMin;
    return seconds * 1000;
}

} // namespace

std::expected<HistoryImport, store::StoreError> import_mossline_history(const std::filesystem::path& history_file,
                                                                        store::HistoryStore& history,
                                                                        const store::BatchProgressHook& progress)
{
    HistoryImport result;
    auto file = store::read_mossline_history(history_file);
    if (!file) {
        result.notes.push_back(fmt::format("Could not read Mossline history: {}", file.error().message()));
        ++result.read_failures;
        return result;
    }
    // The database receives them in time order; equal times keep their order in the file.
    std::ranges::stable_sort(file->entries, {}, &store::MlEntry::timestamp);
    std::vector<store::NewHistoryEntry> rows;
    rows.reserve(file->entries.size());
    for (const auto& entry : file->entries) {
        std::string text(base::trim_unicode_white_space(entry.text));
        if (text.empty()) {
            ++result.skipped;
            continue;
        }
        store::NewHistoryEntry row;
        row.created_at = seconds_to_ms(entry.timestamp);
        row.text = std::move(text);
        // The match is exact and case-sensitive: "claude" maps to Gemini too, while "Gemini" or an
        // empty mode gives Local.
        row.engine = entry.mode == "gemini" || entry.mode == "claude" ? store::EngineMode::Gemini
                                                                      : store::EngineMode::Local;
        row.duration_ms = 0;
        row.source = store::EntrySource::Dictation;
        rows.push_back(std::move(row));
    }
    auto inserted = history.insert_entries(rows, store::Duplicates::Skip, progress);
    if (inserted.error)
        return std::unexpected(*inserted.error);
    // Ten entries with two blank and three duplicates give imported 5, skipped 5 and
    // already_stored 3.
    result.imported += inserted.done.inserted;
    result.skipped += inserted.done.skipped;
    result.already_stored = inserted.done.skipped;
    return result;
}

} // namespace tobrin::app
