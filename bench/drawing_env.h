#pragma once

// What the program sets for itself before its toolkit starts (compositing off, the
// render node named so that no GL display is opened to find one, no memory pressure
// monitor), for the bare baselines: both sides of a start-up, memory or idle figure
// then draw and idle the same way, and neither keeps the graphics driver loaded in its
// own process. A baseline that looked for a GPU itself would carry Mesa's software
// driver (about 50 MB) on a machine without one and hide as much of ours.

#include "desktop/web_context_drawing.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::bench {

inline std::map<std::string, std::string> drawing_env()
{
    std::map<std::string, std::string> env;
    const char* user_compositing = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    for (auto& setting : desktop::webkit_environment(
             user_compositing ? std::optional<std::string_view>(user_compositing) : std::nullopt, "/dev/dri")) {
        // A value the user set is the program's too.
        const char* user_value = std::getenv(setting.name.c_str());
        env.emplace(setting.name, user_value ? std::string(user_value) : std::move(setting.value));
    }
    return env;
}

} // namespace tobrin::bench
