#pragma once

// What the program sets in its own environment for WebKit before the toolkit starts:
// how the web views draw, what keeps the graphics driver out of this process, and
// which of WebKit's threads run.
//
// Drawn without compositing, the pages need no GL in the UI process. GTK and WebKit
// still open it: GDK asks GLX what it offers when the display opens, and WebKit
// opens an EGL display before it starts a web process, to offer the DMA-BUF renderer
// and to find the GPU's render node. Each loads the driver (Mesa's megadriver with
// LLVM, about 50 MB resident) and keeps it for the life of the process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::desktop {

struct EnvironmentSetting {
    std::string name;
    std::string value;
    bool operator==(const EnvironmentSetting&) const = default;
};

// Named to WebKit as the web process's render node on a machine without one (a
// virtual machine, a container, a desktop without a GPU): WebKit then does not open
// EGL in this process to look for one. It is no GPU, and the web process draws
// without one as it would anyway. WebKit then passes the page none of the desktop's
// preferences (dark theme, reduced motion): the framework hands them over itself
// (desktop_preferences.h).
inline constexpr std::string_view kNoRenderNode = "/dev/null";

// The variables to set (where the user has not set them) before the toolkit starts:
// - compositing off, and with it GDK's GL and WebKit's DMA-BUF renderer off and the
//   web process's render node named, so neither opens a GL display to find them: the
//   first render node under `dri_folder` (the node WebKit itself falls back to), or
//   kNoRenderNode where there is none. `user_compositing` is
//   WEBKIT_DISABLE_COMPOSITING_MODE as the user set it: "0" turns compositing on, and
//   then these stay as they are (compositing needs them);
// - no memory pressure monitor (kNoMemoryPressureMonitor).
std::vector<EnvironmentSetting> webkit_environment(std::optional<std::string_view> user_compositing,
                                                   const std::filesystem::path& dri_folder);

// Sets the variables of webkit_environment (render nodes looked for in `dri_folder`,
// "/dev/dri" on a real machine) where the user has not set them, as this program's own
// (tobrin-base/own_environment.h): the programs it starts never get them. Gives the
// names it set. Before the toolkit starts, and before any thread that reads the
// environment.
std::vector<std::string> apply_webkit_environment(const std::filesystem::path& dri_folder);

// "1": WebKit starts no memory pressure monitor thread in this process. It would wake
// a thread of ours every few seconds for hours of idling, each time reading /proc
// through hundreds of small reads, to tell the web processes to drop caches when the
// system runs short. Our pages are two small local ones with small caches: not worth
// those wake-ups. Read once, when the first web context is made.
inline constexpr std::string_view kNoMemoryPressureMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

} // namespace tobrin::desktop
