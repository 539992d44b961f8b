#pragma once

#include "tobrin-base/owned_fd.h"

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

namespace tobrin::base {

enum class FileReadError {
    NotRegularFile = 1, // a FIFO, a socket or a device stands under the name (a folder is EISDIR)
    TooLarge,           // more bytes than the reader allows for that kind of file
};

std::error_code make_error_code(FileReadError);

// Opens a regular file for reading, without blocking on a FIFO and without waiting
// for a device; anything that is not a regular file is refused. The descriptor that
// comes back reads normally (blocking). For names taken from folders anyone may
// have put anything into.
std::expected<OwnedFd, std::error_code> open_regular_file(const std::filesystem::path& file);

// The whole content of a regular file. The name comes from a folder anyone may have
// put anything into, so the file is opened without blocking and refused unless it is
// a regular file: a FIFO would otherwise hold the caller until some writer opened it,
// and a device could hand out bytes for ever. Reads interrupted by a signal resume.
// A file holding more than `max_bytes` (by its size, or by what reading finds in a file
// that grows or reports no size) is refused with TooLarge before its bytes are stored:
// each reader names the most its kind of file can hold, so a huge or sparse file under
// a known name costs nothing but the refusal.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file, std::size_t max_bytes);

} // namespace tobrin::base

template<>
struct std::is_error_code_enum<tobrin::base::FileReadError> : std::true_type {
};
