#pragma once

// What the desktop lacks that the user can fix: no sound server (no dictation can
// record), no session bus (no tray, no keyring, no portal) and no tray host (no tray
// menu: stock GNOME without the AppIndicator extension). Each is logged and reaches
// the page as a notice a moment after start-up, when the page can show it.

#include "app/core/notice.h"
#include "app/program/program_error.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tobrin::app {

class Core;

inline constexpr std::string_view kNoticeNoSoundServer = "no_sound_server"; // warning: why
inline constexpr std::string_view kNoticeNoSessionBus = "no_session_bus";   // warning: why
inline constexpr std::string_view kNoticeNoTrayHost = "no_tray_host";       // warning

struct DesktopFindings {
    std::expected<void, ProgramError> sound_server; // SoundServer: none answered
    std::expected<bool, ProgramError> tray_host;    // SessionBus: there is none to ask
};

// The notices for what was found; none when all is there. Without a session bus no
// tray can be there either: that says it once.
std::vector<Notice> desktop_problem_notices(const DesktopFindings&);

// After the notice delay, counted on the main loop, looks (the sound server, the
// session bus and its tray host) on a thread of its own, then emits what
// desktop_problem_notices makes of it. Nothing is looked at once the loop has ended.
void start_desktop_checks(std::shared_ptr<Core>, std::function<DesktopFindings()> look);

} // namespace tobrin::app
