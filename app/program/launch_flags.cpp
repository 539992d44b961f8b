/*
 * Reads the same argument list in two independent passes: one gathers what the launch asks for,
 * the other decides whether to run or only print, and notes what will not be acted on. Both passes
 * begin at index 1 and both swallow the argument after "--toggle-profile", which is what makes
 * them agree on where a flag starts; a change to one pass needs the same change in the other.
 * Numbers go through one parser in both. Nothing here prints or exits, the results go back to the
 * caller as values and text.
 */
#include "app/program/launch_flags.h"

#include <fmt/format.h>

#include <limits>

namespace tobrin::app {

namespace {

// An unsigned decimal number with an optional leading "+", nothing else; none when
// it is not one or does not fit 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text)
{
    // One sign is dropped and no more: "+2" reads as 2, "++2" fails at the second sign, and a lone
    // "+" is empty by the next check.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because an unsigned overflow would wrap without a sign
        // of it. For 18446744073709551615 the last step has value 1844674407370955161 and digit 5,
        // and (max - 5) / 10 is that same value, so it passes; with a last digit of 6 the limit is
        // one lower and the number is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

struct FlagLine {
    std::string_view flag;
    std::string_view value; // the name of the value the flag takes, or empty
    std::string_view summary;
};

// The single list of what the program accepts: the usage is written from it and the
// command line is checked against it, so the two cannot drift apart.
constexpr FlagLine kFlagLines[] = {
    { "--start-hidden", "", "start in the tray without opening the main window" },
    { "--toggle", "", "start or stop a dictation with profile 1" },
    { "--toggle-profile", "N", "start or stop a dictation with profile N (1, 2 or 3)" },
    { "--cancel", "", "cancel the dictation under way" },
    { "--from-mossline", "", "import the settings and history of Mossline, then open the main window" },
    { "--automation", "", "let a WebDriver session drive the windows (for testing)" },
    { "--help, -h", "", "print this help and exit" },
    { "--version", "", "print the version and exit" },
};

// The switches that stand alone and leave the action at Run. "--toggle-profile" is absent because
// its value must be consumed with it. A switch added to parse_launch_flags belongs here too, or it
// would be acted on and still be reported as ignored.
bool is_known_switch(std::string_view arg)
{
    return arg == "--start-hidden" || arg == "--toggle" || arg == "--cancel" || arg == "--from-mossline"
           || arg == "--automation";
}

} // namespace

// The last toggle request wins: "--toggle --toggle-profile 3" gives index 2, the reverse order
// gives index 0. The other flags can only be switched on, so repeating them changes nothing.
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
            // The next argument is used up even when it looks like a flag: "--toggle-profile
            // --cancel" clears the toggle and does not set cancel. With nothing after it, the
            // number stays empty and the toggle is cleared as well.
            if (i + 1 < args.size())
                number = parse_unsigned(args[++i]);
            // The range is checked on the full 64 bits before the subtraction, so 0 cannot wrap
            // round to a huge index.
            if (number && *number >= 1 && *number <= 3)
                flags.toggle = static_cast<std::size_t>(*number - 1);
            else
                flags.toggle.reset();
        }
    }
    return flags;
}

CommandLineDecision decide_command_line(const std::vector<std::string>& args)
{
    CommandLineDecision decision;
    bool answered = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The first of help and version is answered; every argument is still read, so
        // that one the program does not know is named either way.
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            if (!answered)
                decision.action = arg == "--version" ? CommandLineAction::PrintVersion : CommandLineAction::PrintUsage;
            answered = true;
            continue;
        }
        if (is_known_switch(arg))
            continue;
        if (arg == "--toggle-profile") {
            if (i + 1 >= args.size()) {
                decision.ignored.push_back(
                    "--toggle-profile without a profile number (1, 2 or 3): it clears the toggle request");
                continue;
            }
            // Skips the value as parse_launch_flags does. In "--toggle-profile --help" the
            // "--help" is a refused value, so it gets a note and the action stays Run.
            auto number = parse_unsigned(args[++i]);
            if (!number || *number < 1 || *number > 3)
                decision.ignored.push_back(
                    fmt::format("--toggle-profile takes 1, 2 or 3, not '{}': it clears the toggle request", args[i]));
            continue;
        }
        decision.ignored.push_back(fmt::format("ignoring '{}': not an option (see --help)", arg));
    }
    return decision;
}

std::string usage_text(std::string_view program_name)
{
    std::string text = fmt::format("Usage: {} [OPTION]...\n"
                                   "Dictation for the Linux desktop: hold or tap a shortcut, speak, and the text\n"
                                   "lands where you type. A second start hands its options to the running one.\n\n",
                                   program_name);
    for (const FlagLine& line : kFlagLines) {
        std::string left = line.value.empty() ? std::string(line.flag) : fmt::format("{} {}", line.flag, line.value);
        // The left column is padded to 22 characters. The longest entry, "--toggle-profile N",
        // takes 18 and leaves four spaces; one of 22 or more would run into its summary.
        text += fmt::format("  {:<22}{}\n", left, line.summary);
    }
    text += "\nOptions are matched whole and case-sensitively. Any other argument is ignored,\n"
            "with a note on standard error; a --toggle-profile value other than 1, 2 or 3\n"
            "clears the toggle request.\n";
    return text;
}

} // namespace tobrin::app
