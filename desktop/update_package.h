#pragma once

// The Linux form of an update: a tarball of the installed layout,
//   bin/<program>        the program, alone in its folder
//   lib/...              its private libraries
//   share/...            its resources
// unpacked into a new folder beside the installation, then swapped in by rename.
// Only an installation that is a folder of its own (nothing but bin, lib and share,
// and nothing but the program in bin) is ever swapped: a program installed into a
// shared prefix such as /usr/local is left to the package that put it there.

#include "desktop/update_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

namespace tobrin::desktop {

struct UnpackLimits {
    std::uint64_t max_entries { 100'000 };
    std::uint64_t max_bytes { 4ULL * 1024 * 1024 * 1024 };
};

// `root` holds the layout above with `program` as the one file of bin (a regular,
// executable file); otherwise the kind given, with what is out of place.
std::expected<void, UpdateError> check_installed_layout(const std::filesystem::path& root, std::string_view program,
                                                        UpdateErrorKind kind);

// Unpacks the tarball (plain, gzip, xz or zstd) into the empty folder `target`.
// Refused as BadPackage, with the member named: an absolute name or one with "..",
// a hard link, a device or other special file, a symbolic link whose target is
// absolute or leaves the tree, a member given twice, more than the limits. Files are
// created only inside `target`, never through a link.
std::expected<void, UpdateError> unpack_update_package(const std::filesystem::path& tarball,
                                                       const std::filesystem::path& target, const UnpackLimits& = {});

// Puts `fresh` in the place of `installed`, in one atomic exchange where the file
// system offers it; the old tree ends up where `fresh` was (or, without the exchange,
// beside it as "<fresh>.old"). On failure the installation is where it was.
std::expected<void, UpdateError> swap_installation(const std::filesystem::path& fresh,
                                                   const std::filesystem::path& installed);

} // namespace tobrin::desktop
