#pragma once

#include <string>
#include <string_view>

namespace tobrin::desktop {

enum class DesktopErrorKind {
    LoopEnded,    // the event loop is no longer running
    WindowExists, // a window with that label is already open
    WindowNotFound,
    WindowBuild,
    Io,
    InstanceChannel, // the single-instance folder or socket cannot be used
    Tray,
    PermissionNotFound, // a requested permission is not in the catalogue
    PermissionCycle,    // a permission set includes itself
    NotAllowed,         // the grant does not allow this call or address
    OpenFailed,         // the system's handler could not open the address or file
    Setup,              // the program's own setup failed
};

// The one error of the desktop framework: a kind to switch on, its fixed English
// message, and a detail (what, where, the system's own words) for the log.
class [[nodiscard]] DesktopError {
public:
    explicit DesktopError(DesktopErrorKind kind, std::string detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }
    DesktopErrorKind kind() const { return m_kind; }
    std::string_view message() const;
    const std::string& detail() const { return m_detail; }
    // The message, then ": " and the detail when there is one.
    std::string describe() const;

private:
    DesktopErrorKind m_kind;
    std::string m_detail;
};

} // namespace tobrin::desktop
