#pragma once

#include <string>
#include <string_view>

namespace tobrin::desktop {

// The text the page shows for an error of the framework: its fixed message, then
// ": " and the detail when there is one.
inline std::string error_text(std::string_view message, std::string_view detail)
{
    std::string text(message);
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    return text;
}

} // namespace tobrin::desktop
