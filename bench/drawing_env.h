#pragma once

// What the program sets for itself before its toolkit starts (compositing off, no GL
// display opened to find out, no memory pressure monitor), for the bare baselines: both
// sides of a start-up, memory or idle figure then draw and idle the same way.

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
    for (auto& setting : desktop::drawing_environment(
             user_compositing ? std::optional<std::string_view>(user_compositing) : std::nullopt, "/dev/dri"))
        env.emplace(std::move(setting.name), std::move(setting.value));
    const char* user_monitor = std::getenv(desktop::kNoMemoryPressureMonitor.data());
    env.emplace(desktop::kNoMemoryPressureMonitor, user_monitor ? user_monitor : "1");
    return env;
}

} // namespace tobrin::bench
