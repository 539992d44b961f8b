#pragma once

#include <filesystem>
#include <system_error>

namespace tobrin::base {

// Creates `folder` and each of its missing parents for this user's eyes only (0700,
// whatever the umask): what the program keeps holds what the user said, and a folder
// that others may enter would show it, or what it is called, to them. Folders already
// there are left as they are. An empty error when `folder` is a folder afterwards.
std::error_code create_private_folders(const std::filesystem::path& folder);

} // namespace tobrin::base
