#pragma once

// Desktop entries (the freedesktop.org format): the menu entry, the autostart entry.
//
// An Exec value is read through two layers of escaping, in this order: the key file's
// (\\, \s, \n, \t, \r), then the Exec key's own quoting (an argument holding a reserved
// character goes in double quotes, where ", `, $ and \ take a backslash; % is doubled
// everywhere, as it starts a field code). A literal backslash inside a quoted argument
// is therefore four backslashes in the file. The key file's layer is GKeyFile's to add.

#include <string>
#include <string_view>
#include <vector>

namespace tobrin::desktop {

// One argument as the Exec key takes it: as it is when it holds no reserved
// character, else quoted.
std::string exec_argument(std::string_view argument);

// The Exec key's value for a command line (before the key file's escaping).
std::string exec_value(const std::vector<std::string>& command_line);

} // namespace tobrin::desktop
