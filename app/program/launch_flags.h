#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::app {

// What a command line asks of the program. The first start and every second launch
// read their arguments into one of these.
struct LaunchFlags {
    std::optional<std::size_t> toggle; // profile index 0 to 2: "--toggle" or "--toggle-profile N"
    bool cancel { false };
    bool start_hidden { false };
    bool from_mossline { false };
    bool operator==(const LaunchFlags&) const = default;
};

// The program path comes first and is never read as a flag. Flags are matched whole
// and case-sensitively; anything else is ignored. "--toggle-profile" always consumes
// the next argument: 1 to 3 (an optional leading "+" allowed) selects profile N - 1,
// any other value clears an earlier toggle request.
LaunchFlags parse_launch_flags(const std::vector<std::string>& args);

} // namespace tobrin::app
