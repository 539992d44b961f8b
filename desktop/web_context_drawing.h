#pragma once

// How the web views draw when the program asks for no GPU compositing, and what keeps
// the graphics driver out of this process then.
//
// Drawn without compositing, the pages need no GL in the UI process. GTK and WebKit
// still open it: GDK asks GLX what it offers when the display opens, and WebKit
// opens an EGL display before it starts a web process, to offer the DMA-BUF renderer
// and to name the GPU's render node. Each loads the driver (Mesa's megadriver with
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

// The variables to set (where the user has not set them) before the toolkit starts:
// compositing off, and with it GDK's GL and WebKit's DMA-BUF renderer off and the
// web process's render node named, so neither opens a GL display to find them.
// `user_compositing` is WEBKIT_DISABLE_COMPOSITING_MODE as the user set it: "0"
// turns compositing on, and then the GL switches stay as they are (compositing needs
// them). The render node is the first under `dri_folder`, the node WebKit itself
// falls back to; with none there (a virtual machine, a container, a desktop without a
// GPU) none is named, and WebKit looks for one itself.
std::vector<EnvironmentSetting> drawing_environment(std::optional<std::string_view> user_compositing,
                                                    const std::filesystem::path& dri_folder);

// Sets the variables of drawing_environment (render nodes looked for in `dri_folder`,
// "/dev/dri" on a real machine) where the user has not set them, as this program's own
// (tobrin-base/own_environment.h): the programs it starts never get them. Gives the
// names it set. Before the toolkit starts.
std::vector<std::string> apply_drawing_environment(const std::filesystem::path& dri_folder);

// Set to "1" (where the user has not set it) before the first web context: WebKit then
// starts no memory pressure monitor thread in this process. The bare baselines of the
// benchmarks set it too, so both sides idle the same way.
inline constexpr std::string_view kNoMemoryPressureMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

} // namespace tobrin::desktop
