#pragma once

#include "desktop/desktop_error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tobrin::desktop {

// "<base>/<app_id>", created 0700 and checked: a real folder (not a link), owned
// by this user and closed to everyone else. `base` defaults to $XDG_RUNTIME_DIR,
// else the system's temporary folder with the user id in the name.
std::expected<std::filesystem::path, DesktopError>
private_runtime_folder(std::string_view app_id, std::optional<std::filesystem::path> base = std::nullopt);

} // namespace tobrin::desktop
