#include "desktop/desktop_error.h"

#include "desktop/error_text.h"

namespace tobrin::desktop {

std::string_view DesktopError::message() const
{
    switch (m_kind) {
    case DesktopErrorKind::LoopEnded: return "the event loop has ended";
    case DesktopErrorKind::WindowExists: return "a window with this label already exists";
    case DesktopErrorKind::WindowNotFound: return "window not found";
    case DesktopErrorKind::WindowBuild: return "the window could not be built";
    case DesktopErrorKind::Io: return "input/output error";
    case DesktopErrorKind::InstanceChannel: return "the single-instance channel cannot be used";
    case DesktopErrorKind::Tray: return "the tray icon could not be built";
    case DesktopErrorKind::PermissionNotFound: return "permission not found";
    case DesktopErrorKind::PermissionCycle: return "a permission set includes itself";
    case DesktopErrorKind::NotAllowed: return "not allowed by the grant";
    case DesktopErrorKind::OpenFailed: return "the system could not open it";
    case DesktopErrorKind::Setup: return "the program's setup failed";
    }
    return "desktop error";
}

std::string DesktopError::describe() const
{
    return error_text(message(), m_detail);
}

} // namespace tobrin::desktop
