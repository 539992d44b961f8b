#pragma once

#include "desktop/desktop_error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tobrin::desktop {

// The instance folder (instance_client::instance_folder), created 0700 and checked:
// a real folder (not a link), owned by this user and closed to everyone else; a
// folder of ours that others may enter is closed again.
std::expected<std::filesystem::path, DesktopError>
private_runtime_folder(std::string_view app_id, std::optional<std::filesystem::path> base = std::nullopt);

} // namespace tobrin::desktop
