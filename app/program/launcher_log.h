#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tobrin::app {

// Adds one ERROR record from the launcher to the program's log in `logs_dir`, in the
// log's own format, for a user who started Tobrin from a menu and never sees standard
// error. Missing folders are made for the user alone (0700), a new log file 0600, as
// the program makes them. Leaves rotation to the program's next start. The error is
// one line saying why the record could not be written.
std::expected<void, std::string> write_launcher_record(const std::filesystem::path& logs_dir, std::string_view message);

} // namespace tobrin::app
