#include "desktop/desktop_entry.h"

namespace tobrin::desktop {

std::string exec_argument(std::string_view argument)
{
    // The format's reserved characters, with '=' and '%' added: '%' starts a field code,
    // and a quoted '=' keeps a launcher from taking the argument for a variable.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`=%";
    if (!argument.empty() && argument.find_first_of(kReserved) == std::string_view::npos)
        return std::string(argument);
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        else if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + '"';
}

std::string exec_value(const std::vector<std::string>& command_line)
{
    std::string value;
    for (const auto& argument : command_line) {
        if (!value.empty())
            value += ' ';
        value += exec_argument(argument);
    }
    return value;
}

} // namespace tobrin::desktop
