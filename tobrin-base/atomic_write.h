#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tobrin::base {

// Replaces `target` with `bytes` so that a reader, or the file after a power cut,
// holds either the old content or the new one: "<name>.tmp" is written and synced,
// renamed over the target, and the folder synced. On failure the target is untouched
// and the temporary file removed.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace tobrin::base
