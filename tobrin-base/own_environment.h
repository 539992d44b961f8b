#pragma once

// Variables this program sets in its own environment for its own sake (how its windows
// draw, which of WebKit's threads it runs) belong to this program alone. A program it
// starts for the user (a browser, a file manager, the user's command, a new run of
// itself after an update) gets the environment the user gave this one: a browser
// started from here would otherwise draw all its life the way this program chose for
// itself, and a restarted run would take the values for the user's own and pass them
// on in turn.

#include <string>
#include <string_view>
#include <vector>

namespace tobrin::base {

// Sets `name` to `value` unless the user set it (to anything, empty included), and then
// counts it as this program's own. Gives whether it was set here. Call before threads
// that read the environment start: setenv is not safe beside a concurrent getenv.
bool set_own_variable(std::string_view name, std::string_view value);

// The names set_own_variable set, in the order it set them. Callable from any thread.
std::vector<std::string> own_variables();

// This process's environment as "NAME=value" entries, less the variables set for the
// program's own sake: the environment a started program gets.
std::vector<std::string> environment_for_started_programs();

// Replaces this process with `executable` and `args` (argv[0] included) in the
// environment of environment_for_started_programs. Returns only when it cannot, with
// the system's reason.
std::string exec_with_users_environment(const std::string& executable, const std::vector<std::string>& args);

} // namespace tobrin::base
