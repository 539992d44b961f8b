#pragma once

// get_logs: the newest records of the program's own log file, for the page's debug
// view. The file is ours (tobrin-base/log_file.h): one record per line, four fields
// separated by tabs, and every further line of a message indented by one space, so a
// continuation can never pass for a record.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::app::commands {

inline constexpr std::size_t kMaxLogEntries = 5000;

struct UiLogEntry {
    std::int64_t ts { 0 };
    std::string level; // lower case: error, warn, info, debug, trace
    std::string target;
    std::string message; // continuation lines joined by "\n"
    bool operator==(const UiLogEntry&) const = default;
};

// The records of `bytes`, oldest first. Lines break at LF, CR LF and a lone CR (the
// writer breaks at all three). A line is a record when it has a signed 64-bit time
// stamp, a level word in any case and a tab after the level; a line indented by one
// space continues the last record without that space; any other line continues it
// whole. Lines before the first record are dropped, and so is the first record when
// `cut_at_start` says the bytes begin inside the file.
std::vector<UiLogEntry> parse_log_text(std::string_view bytes, bool cut_at_start);

// The newest `limit` records of the log file in `logs_dir` (limit taken as 1 to
// 5000), read from its last 2 MiB. A file that cannot be read gives none.
std::vector<UiLogEntry> read_log_entries(const std::filesystem::path& logs_dir, std::uint64_t limit);

// [{"ts","level","target","message"}, ...]
std::string ui_log_entries_json(const std::vector<UiLogEntry>&);

} // namespace tobrin::app::commands
