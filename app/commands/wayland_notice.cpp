/*
 * Decides whether the Wayland notice is due and records its dismissal; the existence of one marker
 * file in the data folder is the only state kept.
 */
#include "app/commands/wayland_notice.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-base/atomic_write.h"

#include <system_error>

namespace tobrin::app::commands {

bool is_wayland_session(const char* session_type, const char* wayland_display)
{
    if (session_type && base::to_ascii_lowercase(std::string_view(session_type)) == "wayland")
        return true;
    // Reached for other session types too: "x11" with "wayland-0" still gives true, while an empty
    // display name counts as unset.
    return wayland_display && *wayland_display;
}

bool wayland_notice_due(WaylandSession session, const std::filesystem::path& data_dir)
{
    if (session == WaylandSession::No)
        return false;
    std::error_code error;
    // A marker that cannot be looked at counts as absent: the notice shows once more
    // rather than never.
    return !std::filesystem::exists(data_dir / kWaylandNoticeMarkerName, error);
}

std::expected<void, CommandError> dismiss_wayland_notice(const std::filesystem::path& data_dir)
{
    // The file is empty because only its existence is ever checked.
    if (auto written = base::write_file_atomically(data_dir / kWaylandNoticeMarkerName, ""); !written)
        return refuse(CommandErrorKind::Failed, "the notice could not be marked as read: " + written.error().message());
    return {};
}

} // namespace tobrin::app::commands
