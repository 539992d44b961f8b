#include "app/program/launch_flags.h"

#include <gtest/gtest.h>

using tobrin::app::LaunchFlags;
using tobrin::app::parse_launch_flags;

namespace {

struct FlagsCase {
    const char* name;
    std::vector<std::string> args; // after the program path
    LaunchFlags expected;
};

LaunchFlags toggle(std::size_t profile)
{
    LaunchFlags flags;
    flags.toggle = profile;
    return flags;
}

LaunchFlags with(LaunchFlags flags, void (*change)(LaunchFlags&))
{
    change(flags);
    return flags;
}

} // namespace

TEST(ParseLaunchFlags, ReadsEachCommandLineAsTheRunningProgramWould)
{
    const FlagsCase cases[] = {
        { "nothing", {}, {} },
        { "toggle", { "--toggle" }, toggle(0) },
        { "profile 2", { "--toggle-profile", "2" }, toggle(1) },
        { "profile +3", { "--toggle-profile", "+3" }, toggle(2) },
        { "profile 1", { "--toggle-profile", "1" }, toggle(0) },
        { "profile 0", { "--toggle-profile", "0" }, {} },
        { "profile 4", { "--toggle-profile", "4" }, {} },
        { "profile -1", { "--toggle-profile", "-1" }, {} },
        { "profile x", { "--toggle-profile", "x" }, {} },
        { "profile empty", { "--toggle-profile", "" }, {} },
        { "profile lone plus", { "--toggle-profile", "+" }, {} },
        { "profile without value", { "--toggle-profile" }, {} },
        { "profile beyond 64 bits", { "--toggle-profile", "18446744073709551618" }, {} },
        { "profile 2 with a space", { "--toggle-profile", "2 " }, {} },
        { "toggle then invalid profile", { "--toggle", "--toggle-profile", "9" }, {} },
        { "invalid profile then toggle", { "--toggle-profile", "9", "--toggle" }, toggle(0) },
        { "profile then toggle", { "--toggle-profile", "2", "--toggle" }, toggle(0) },
        { "toggle then profile", { "--toggle", "--toggle-profile", "3" }, toggle(2) },
        // The value is consumed whatever it holds, so this --cancel is not a flag.
        { "profile eats cancel", { "--toggle-profile", "--cancel" }, {} },
        { "cancel", { "--cancel" }, with({}, [](LaunchFlags& f) { f.cancel = true; }) },
        { "start hidden", { "--start-hidden" }, with({}, [](LaunchFlags& f) { f.start_hidden = true; }) },
        { "from mossline", { "--from-mossline" }, with({}, [](LaunchFlags& f) { f.from_mossline = true; }) },
        { "all at once",
          { "--from-mossline", "--cancel", "--start-hidden", "--toggle-profile", "3" },
          with(toggle(2),
               [](LaunchFlags& f) {
                   f.cancel = true;
                   f.start_hidden = true;
                   f.from_mossline = true;
               }) },
        { "upper case", { "--TOGGLE", "--Cancel", "--START-HIDDEN" }, {} },
        { "value attached", { "--toggle-profile=2", "--cancel=1", "--start-hidden=yes" }, {} },
        { "trailing blank", { "--start-hidden ", " --toggle" }, {} },
        { "unknown words", { "--automation", "tobrin", "-t" }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args { "/usr/bin/tobrin" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(parse_launch_flags(args), c.expected);
    }
}

TEST(ParseLaunchFlags, NeverReadsTheProgramPathAsAFlag)
{
    EXPECT_EQ(parse_launch_flags({ "--toggle" }), LaunchFlags {});
    EXPECT_EQ(parse_launch_flags({ "--toggle-profile", "2" }), LaunchFlags {});
    EXPECT_EQ(parse_launch_flags({}), LaunchFlags {});
}

namespace {

using tobrin::app::CommandLineAction;
using tobrin::app::CommandLineDecision;
using tobrin::app::decide_command_line;

struct DecisionCase {
    const char* name;
    std::vector<std::string> args; // after the program path
    CommandLineDecision expected;
};

CommandLineDecision rejected(std::string problem)
{
    return { CommandLineAction::Reject, std::move(problem) };
}

} // namespace

TEST(DecideCommandLine, AnswersHelpAndVersionAndRefusesWhatItDoesNotKnow)
{
    const CommandLineDecision run {};
    const CommandLineDecision usage { CommandLineAction::PrintUsage, {} };
    const CommandLineDecision version { CommandLineAction::PrintVersion, {} };
    const DecisionCase cases[] = {
        { "nothing", {}, run },
        { "every switch the program and its tests pass",
          { "--automation", "--start-hidden", "--toggle", "--cancel", "--from-mossline", "--automation" },
          run },
        { "profile 3", { "--toggle-profile", "3" }, run },
        { "profile +1", { "--toggle-profile", "+1" }, run },
        { "help", { "--help" }, usage },
        { "short help", { "-h" }, usage },
        { "version", { "--version" }, version },
        { "help after a good flag", { "--toggle", "--help" }, usage },
        { "the first of help and version wins", { "--version", "--help" }, version },
        { "help before a wrong argument", { "--help", "--bogus" }, usage },
        { "wrong argument before help", { "--bogus", "--help" }, rejected("unknown option '--bogus'") },
        { "unknown option", { "--bogus" }, rejected("unknown option '--bogus'") },
        { "unknown short option", { "-v" }, rejected("unknown option '-v'") },
        { "lone dash", { "-" }, rejected("unknown option '-'") },
        { "case matters", { "--Help" }, rejected("unknown option '--Help'") },
        { "value attached", { "--toggle-profile=2" }, rejected("unknown option '--toggle-profile=2'") },
        { "switch with a value", { "--start-hidden=yes" }, rejected("unknown option '--start-hidden=yes'") },
        { "operand", { "notes.txt" }, rejected("unexpected argument 'notes.txt'") },
        { "profile without value",
          { "--toggle-profile" },
          rejected("--toggle-profile needs a profile number: 1, 2 or 3") },
        { "profile 0", { "--toggle-profile", "0" }, rejected("--toggle-profile takes 1, 2 or 3, not '0'") },
        { "profile 4", { "--toggle-profile", "4" }, rejected("--toggle-profile takes 1, 2 or 3, not '4'") },
        // The value is taken whatever it is, so this --help is not read as a flag.
        { "profile eats help",
          { "--toggle-profile", "--help" },
          rejected("--toggle-profile takes 1, 2 or 3, not '--help'") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args { "/usr/bin/tobrin" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(decide_command_line(args), c.expected);
    }
    // The program path is never read as a flag.
    EXPECT_EQ(decide_command_line({ "--help" }), run);
}

TEST(DecideCommandLine, EveryArgumentItRunsWithMeansTheSameToTheRunningProgram)
{
    // What the first start accepts, a second launch must act on: a flag the check lets
    // through but the parser ignores would start the program doing nothing asked.
    const std::vector<std::vector<std::string>> accepted = {
        { "--start-hidden" }, { "--toggle" }, { "--toggle-profile", "2" }, { "--cancel" }, { "--from-mossline" },
    };
    for (const auto& flags : accepted) {
        std::vector<std::string> args { "tobrin" };
        args.insert(args.end(), flags.begin(), flags.end());
        SCOPED_TRACE(flags.front());
        ASSERT_EQ(decide_command_line(args).action, CommandLineAction::Run);
        EXPECT_NE(parse_launch_flags(args), LaunchFlags {});
    }
}

TEST(UsageText, NamesEveryFlagTheCommandLineAccepts)
{
    std::string usage = tobrin::app::usage_text("tobrin");
    EXPECT_TRUE(usage.starts_with("Usage: tobrin [OPTION]...\n"));
    EXPECT_TRUE(usage.ends_with("\n"));
    for (const char* flag : { "--start-hidden", "--toggle ", "--toggle-profile N", "--cancel", "--from-mossline",
                              "--automation", "--help, -h", "--version" }) {
        EXPECT_NE(usage.find(flag), std::string::npos) << flag;
        // Every flag the usage names is one the command line takes.
        std::string_view line(flag);
        std::vector<std::string> args { "tobrin", std::string(line.substr(0, line.find_first_of(" ,"))) };
        if (line.ends_with(" N"))
            args.emplace_back("1");
        EXPECT_NE(decide_command_line(args).action, CommandLineAction::Reject) << flag;
    }
}
