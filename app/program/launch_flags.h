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

enum class CommandLineAction { Run, PrintUsage, PrintVersion };

struct CommandLineDecision {
    CommandLineAction action { CommandLineAction::Run };
    // One line for each argument the program will not act on, in order.
    std::vector<std::string> ignored;
    bool operator==(const CommandLineDecision&) const = default;
};

// What the process does with its own command line, decided before anything starts.
// Read left to right as parse_launch_flags reads it: the first "--help"/"-h" or
// "--version" wins (a value taken by "--toggle-profile" is no flag). Otherwise the
// program runs with what parse_launch_flags makes of the arguments. Whatever the
// action, an argument the program ignores, and a "--toggle-profile" value that is not
// 1, 2 or 3, gets a line saying so.
CommandLineDecision decide_command_line(const std::vector<std::string>& args);

// Every flag with one line each, ending in a line feed.
std::string usage_text(std::string_view program_name);

} // namespace tobrin::app
