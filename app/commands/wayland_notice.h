#pragma once

// In a Wayland session Tobrin's window and keyboard work go through XWayland: its
// shortcut hears keys, and its typing reaches windows, only of applications that run
// under XWayland too, and nothing says so. The main window tells the user once, until
// they dismiss it; a marker in the data folder remembers that they did.

#include "app/commands/command_error.h"

#include <expected>
#include <filesystem>
#include <string_view>

namespace tobrin::app::commands {

inline constexpr std::string_view kWaylandNoticeMarkerName = "wayland-notice-dismissed";

// Whether the desktop session is a Wayland one: XDG_SESSION_TYPE says "wayland"
// (any case), or WAYLAND_DISPLAY names a display. An unset variable is null.
bool is_wayland_session(const char* session_type, const char* wayland_display);

enum class WaylandSession { No, Yes };

// Whether the main window shows the notice: in a Wayland session, until dismissed.
bool wayland_notice_due(WaylandSession, const std::filesystem::path& data_dir);

// Remembers that the user dismissed the notice.
std::expected<void, CommandError> dismiss_wayland_notice(const std::filesystem::path& data_dir);

} // namespace tobrin::app::commands
