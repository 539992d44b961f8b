/*
 * Converts an import report to JSON and back, and keeps it as one file in the data folder. Reading
 * is lenient in two steps: a file that cannot be read or parsed gives no report, while parsed JSON
 * gives one in which missing or badly formed fields fall back to defaults. Fields are judged
 * separately, so a damaged count does not cost the settings list or the outcome.
 */
#include "app/mossline/import_report.h"

#include "tobrin-base/atomic_write.h"
#include "tobrin-base/file_read.h"
#include "tobrin-base/json_reader.h"
#include "tobrin-base/json_text.h"

#include <limits>

namespace tobrin::app {

namespace {

// A repeated key is tolerated and its last value counts, whereas a leading byte order mark makes
// the parse fail. The report itself nests just two levels, an object holding an array.
constexpr base::JsonPolicy kReportJsonPolicy {
    .duplicate_keys = base::DuplicateKeys::LastWins,
    .byte_order_mark = base::ByteOrderMark::Refuse,
    .max_depth = 16,
};

// Anything but Complete becomes "partial", so Failed or NotFound passed in here would read back as
// Partial.
std::string_view outcome_word(ImportOutcome outcome)
{
    return outcome == ImportOutcome::Complete ? "complete" : "partial";
}

} // namespace

std::string_view debug_import_outcome(ImportOutcome outcome)
{
    switch (outcome) {
    case ImportOutcome::NotFound: return "NotFound";
    case ImportOutcome::Failed: return "Failed";
    case ImportOutcome::Partial: return "Partial";
    case ImportOutcome::Complete: return "Complete";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new enumerator is not handled.
    return "Failed";
}

std::string write_import_report_json(const ImportReport& report)
{
    // An ordered_json keeps insertion order, so the order of these assignments is the key order in
    // the file.
    nlohmann::ordered_json out;
    out["historyImported"] = report.history_imported;
    // A time before 1970 is stored as 0.
    out["importedAt"] = std::max<std::int64_t>(report.imported_at, 0);
    out["keysImported"] = report.keys_imported;
    out["outcome"] = outcome_word(report.outcome);
    out["settings"] = report.settings;
    return base::compact_json(out);
}

std::expected<void, std::error_code> write_import_report(const std::filesystem::path& data_dir,
                                                         const ImportReport& report)
{
    return base::write_file_atomically(data_dir / kImportReportFileName, write_import_report_json(report));
}

std::optional<ImportReport> read_import_report(const std::filesystem::path& data_dir)
{
    // The report names the settings and counts the rows it took: kilobytes.
    constexpr std::size_t kMaxReportBytes = 4 * 1024 * 1024;
    auto text = base::read_whole_file(data_dir / kImportReportFileName, kMaxReportBytes);
    if (!text)
        return std::nullopt;
    auto value = base::read_json(*text, kReportJsonPolicy);
    if (!value)
        return std::nullopt;
    // Starts out as Partial with zeros, so valid JSON of another type, such as [] or 3, still
    // gives a report rather than none.
    ImportReport report;
    if (!value->is_object())
        return report;
    // The list is taken whole or not at all: ["a", 1] leaves settings empty instead of keeping
    // "a".
    if (auto found = value->find("settings");
        found != value->end() && found->is_array()
        && std::ranges::all_of(*found, [](const auto& p) { return p.is_string(); })) {
        for (const auto& path : *found)
            report.settings.push_back(path.template get<std::string>());
    }
    if (auto found = value->find("historyImported"); found != value->end())
        report.history_imported = base::json_unsigned(*found).value_or(0);
    if (auto found = value->find("keysImported"); found != value->end())
        report.keys_imported = base::json_unsigned(*found).value_or(0);
    if (auto found = value->find("importedAt"); found != value->end())
        report.imported_at = base::json_signed(*found, 0).value_or(0);
    // A value of another type, or "Complete" with a capital, compares unequal and leaves the
    // outcome Partial.
    if (auto found = value->find("outcome"); found != value->end() && *found == "complete")
        report.outcome = ImportOutcome::Complete;
    return report;
}

} // namespace tobrin::app
