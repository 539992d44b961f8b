#include "app/program/launch_flags.h"

#include <limits>

namespace tobrin::app {

namespace {

// An unsigned decimal number with an optional leading "+", nothing else; none when
// it is not one or does not fit 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

LaunchFlags parse_launch_flags(const std::vector<std::string>& args)
{
    LaunchFlags flags;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--toggle") {
            flags.toggle = 0;
        } else if (arg == "--cancel") {
            flags.cancel = true;
        } else if (arg == "--start-hidden") {
            flags.start_hidden = true;
        } else if (arg == "--from-mossline") {
            flags.from_mossline = true;
        } else if (arg == "--toggle-profile") {
            std::optional<std::uint64_t> number;
            if (i + 1 < args.size())
                number = parse_unsigned(args[++i]);
            if (number && *number >= 1 && *number <= 3)
                flags.toggle = static_cast<std::size_t>(*number - 1);
            else
                flags.toggle.reset();
        }
    }
    return flags;
}

} // namespace tobrin::app
