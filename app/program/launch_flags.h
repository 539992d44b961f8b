#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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

enum class CommandLineAction { Run, PrintUsage, PrintVersion, Reject };

struct CommandLineDecision {
    CommandLineAction action { CommandLineAction::Run };
    std::string problem; // for Reject: one line naming the argument at fault
    bool operator==(const CommandLineDecision&) const = default;
};

// What the process does with its own command line, decided before anything starts.
// Read left to right: the first "--help"/"-h" or "--version" wins, unless an argument
// before it is wrong. Unlike parse_launch_flags, which forgives whatever a second
// launch hands over, this refuses anything it does not know, a value attached with
// "=", and a "--toggle-profile" that is not followed by 1, 2 or 3.
CommandLineDecision decide_command_line(const std::vector<std::string>& args);

// Every flag with one line each, ending in a line feed.
std::string usage_text(std::string_view program_name);

} // namespace tobrin::app
