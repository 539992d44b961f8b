#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

namespace tobrin::base {

enum class FileReadError {
    NotRegularFile = 1, // a folder, a FIFO, a socket or a device stands under the name
};

std::error_code make_error_code(FileReadError);

// The whole content of a regular file. The name comes from a folder anyone may have
// put anything into, so the file is opened without blocking and refused unless it is
// a regular file: a FIFO would otherwise hold the caller until some writer opened it,
// and a device could hand out bytes for ever. Reads interrupted by a signal resume.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file);

} // namespace tobrin::base

template<>
struct std::is_error_code_enum<tobrin::base::FileReadError> : std::true_type {
};
