#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace tobrin::base {

// Replaces `target` with `bytes` so that a reader, or the file after a power cut,
// holds either the old content or the new one: "<name>.tmp" is written and synced,
// renamed over the target, and the folder synced. On failure the target is untouched
// and the temporary file removed. The new file is the user's alone (0600), whatever
// the old one's mode: what we write is settings, reports and the like, never meant
// for other users.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The system's write(2), or a stand-in with its contract.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

// Hands every byte to `fd`, resuming after short writes and signals. A write that takes
// nothing without reporting an error is an error (EIO): trying again would loop for ever.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes, WriteCall write);

} // namespace tobrin::base
