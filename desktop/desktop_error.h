#pragma once

#include <string>
#include <string_view>

namespace tobrin::desktop {

// The messages of the clipboard's errors, shown in the user's notice.
inline constexpr std::string_view kClipboardSetFailed = "Could not place the specified text to the clipboard";
inline constexpr std::string_view kClipboardRestoreFailed = "could not take the clipboard back to restore it";
inline constexpr std::string_view kClipboardUnavailable =
    "the clipboard is not available (no display or the program is ending)";

enum class DesktopErrorKind {
    LoopEnded,    // the event loop is no longer running
    WindowExists, // a window with that label is already open
    WindowNotFound,
    WindowBuild,
    Io,
    InstanceChannel, // the single-instance folder or socket cannot be used
    Tray,
    PermissionNotFound,   // a requested permission is not in the catalogue
    PermissionCycle,      // a permission set includes itself
    NotAllowed,           // the grant does not allow this call or address
    OpenFailed,           // the system's handler could not open the address or file
    Setup,                // the program's own setup failed
    ClipboardUnavailable, // no display, or the event loop has ended
    ClipboardNotSet,      // the clipboard would not take our text
    ClipboardNotRestored, // the clipboard would not take back what the user had
    PageCallMalformed,    // what a page posted is not a call
    PageCallRefused,      // a page's call is larger or deeper than any call may be
};

// The one error of the desktop framework: a kind to switch on, its fixed English
// text, and a detail (what, where, the system's own words) for the log.
class [[nodiscard]] DesktopError {
public:
    explicit DesktopError(DesktopErrorKind kind, std::string detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }
    DesktopErrorKind kind() const { return m_kind; }
    // The fixed English text of the kind. Defined in this header: the clipboard's
    // users outside the framework read it without linking the framework.
    std::string_view kind_text() const;
    const std::string& detail() const { return m_detail; }
    // The sentence the page shows: the kind's text, then ": " and the detail when
    // there is one.
    std::string message() const;

private:
    DesktopErrorKind m_kind;
    std::string m_detail;
};

inline std::string_view DesktopError::kind_text() const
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
    case DesktopErrorKind::ClipboardUnavailable: return kClipboardUnavailable;
    case DesktopErrorKind::ClipboardNotSet: return kClipboardSetFailed;
    case DesktopErrorKind::ClipboardNotRestored: return kClipboardRestoreFailed;
    case DesktopErrorKind::PageCallMalformed: return "malformed page call";
    case DesktopErrorKind::PageCallRefused: return "page call refused";
    }
    return "desktop error";
}

} // namespace tobrin::desktop
