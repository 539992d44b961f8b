#pragma once

// What the program sets for itself before its toolkit starts (compositing off, and no
// GL display opened to find out), for the bare baselines: both sides of a start-up or
// memory figure then draw the same way.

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
    return env;
}

} // namespace tobrin::bench
