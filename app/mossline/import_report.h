#pragma once

// mossline-import.json in the data folder: what the one import brought over and how it
// ended, so that later runs know both without importing again. One compact object with
// its keys in this order: "historyImported", "importedAt", "keysImported", "outcome"
// ("complete" or "partial"), "settings". Written atomically: a crash while writing
// leaves the old report or the new one, never half of one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tobrin::app {

inline constexpr std::string_view kImportReportFileName = "mossline-import.json";

enum class ImportOutcome { NotFound, Failed, Partial, Complete };

// "NotFound", "Failed", "Partial", "Complete": for log records.
std::string_view debug_import_outcome(ImportOutcome);

struct ImportReport {
    std::uint64_t history_imported { 0 };
    std::int64_t imported_at { 0 }; // Unix milliseconds
    std::uint64_t keys_imported { 0 };
    // Partial or Complete: the others write no report.
    ImportOutcome outcome { ImportOutcome::Partial };
    std::vector<std::string> settings;
    bool operator==(const ImportReport&) const = default;
};

std::string write_import_report_json(const ImportReport&);
std::expected<void, std::error_code> write_import_report(const std::filesystem::path& data_dir, const ImportReport&);

// What a later run takes from the report: the counts and paths as far as they have the
// right form (an empty list and zeros otherwise), and the outcome. The outcome is
// Complete only when the report says so; a report from before outcomes were kept, or one
// that is damaged, reads as Partial, so that nothing is removed on a guess.
// None when the file cannot be read or is not JSON at all.
std::optional<ImportReport> read_import_report(const std::filesystem::path& data_dir);

} // namespace tobrin::app
