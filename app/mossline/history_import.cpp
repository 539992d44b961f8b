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
    if (seconds > kMax / 1000)
        return kMax;
    if (seconds < kMin / 1000)
        return kMin;
    return seconds * 1000;
}

std::expected<bool, store::StoreError> already_stored(store::HistoryStore& history, std::int64_t created_at,
                                                      const std::string& text)
{
    return history.with_database([&](store::Database& db) -> std::expected<bool, store::StoreError> {
        auto statement = db.prepare("SELECT 1 FROM entries WHERE created_at = ?1 AND text = ?2");
        if (!statement)
            return std::unexpected(statement.error());
        if (auto bound = statement->bind({ created_at, std::string_view(text) }); !bound)
            return std::unexpected(bound.error());
        return statement->step();
    });
}

} // namespace

std::expected<HistoryImport, store::StoreError> import_mossline_history(const std::filesystem::path& history_file,
                                                                        store::HistoryStore& history)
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
    for (const auto& entry : file->entries) {
        std::string text(base::trim_unicode_white_space(entry.text));
        if (text.empty()) {
            ++result.skipped;
            continue;
        }
        std::int64_t created_at = seconds_to_ms(entry.timestamp);
        auto stored = already_stored(history, created_at, text);
        if (!stored)
            return std::unexpected(stored.error());
        if (*stored) {
            ++result.skipped;
            continue;
        }
        store::NewHistoryEntry row;
        row.created_at = created_at;
        row.text = std::move(text);
        row.engine = entry.mode == "gemini" || entry.mode == "claude" ? store::EngineMode::Gemini
                                                                      : store::EngineMode::Local;
        row.duration_ms = 0;
        row.source = store::EntrySource::Dictation;
        if (auto inserted = history.insert_entry(std::move(row)); !inserted)
            return std::unexpected(inserted.error());
        ++result.imported;
    }
    return result;
}

} // namespace tobrin::app
