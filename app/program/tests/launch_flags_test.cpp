/*
 * Table-driven checks of two functions that read the same argument list. parse_launch_flags turns
 * it into the request (toggle, cancel, start hidden, from mossline), while decide_command_line
 * chooses between running, printing usage and printing the version, and collects a note for each
 * argument it ignores. Each table row holds the arguments after the program path, and the loops
 * put a path in front because both functions skip the first element. Later tests hold the two
 * functions against each other and against the usage text, so a flag added to one place has to be
 * added to the others.
 */
#include "app/program/launch_flags.h"

#include <gtest/gtest.h>

using tobrin::app::LaunchFlags;
using tobrin::app::parse_launch_flags;

namespace {

// One row of the parsing table. The whole LaunchFlags is compared, so a row also fails when a flag
// it doesn't mention gets set.
struct FlagsCase {
    const char* name;
    std::vector<std::string> args; // after the program path
    LaunchFlags expected;
};

// Takes a zero-based profile index, while the command line counts from one: "--toggle-profile 2"
// is expected as toggle(1). toggle(0) is a real request, the one plain --toggle makes, and differs
// from a default LaunchFlags, which asks for no toggle.
LaunchFlags toggle(std::size_t profile)
{
    LaunchFlags flags;
    flags.toggle = profile;
    return flags;
}

// Works on its own copy and returns it, so calls can be nested around toggle(). The change is a
// plain function pointer, so the lambdas passed here cannot capture anything.
LaunchFlags with(LaunchFlags flags, void (*change)(LaunchFlags&))
{
    change(flags);
    return flags;
}

} // namespace

TEST(ParseLaunchFlags, ReadsEachCommandLineAsTheRunningProgramWould)
{
    // The last toggle request decides, and an invalid profile counts as one that clears: "--toggle
    // --toggle-profile 9" leaves nothing, the reverse order leaves toggle(0). 18446744073709551618
    // is 2^64 + 2, so a parser that let the number wrap would take it for profile 2 and return
    // toggle(1) instead of nothing. Flags match exactly, so a different case, an attached value or
    // a stray blank sets nothing.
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
                   // Set on top of toggle(2), so the row fails if reading one flag resets another.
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
    // The flag stands where the program path belongs and is skipped. In the next call that leaves
    // "2" as a stray word, and the last one has no path to skip at all.
    EXPECT_EQ(parse_launch_flags({ "--toggle" }), LaunchFlags {});
    EXPECT_EQ(parse_launch_flags({ "--toggle-profile", "2" }), LaunchFlags {});
    EXPECT_EQ(parse_launch_flags({}), LaunchFlags {});
}

namespace {

using tobrin::app::CommandLineAction;
using tobrin::app::CommandLineDecision;
using tobrin::app::decide_command_line;

// One row of the decision table. Both the action and the notes are compared, so the wording and
// order of the notes are part of what is expected.
struct DecisionCase {
    const char* name;
    std::vector<std::string> args; // after the program path
    CommandLineDecision expected;
};

CommandLineDecision running_ignoring(std::vector<std::string> ignored)
{
    return { CommandLineAction::Run, std::move(ignored) };
}

} // namespace

TEST(DecideCommandLine, AnswersHelpAndVersionAndRunsWithWhatElseItIsGiven)
{
    const CommandLineDecision run {};
    const CommandLineDecision usage { CommandLineAction::PrintUsage, {} };
    const CommandLineDecision version { CommandLineAction::PrintVersion, {} };
    // Ends the note for a bad or absent profile number, matching the parser, which drops an
    // earlier --toggle in that case. It is a std::string so that the literals below can be joined
    // to it with +.
    const std::string clears = ": it clears the toggle request";
    // Help or version settles the action at its first appearance, but reading goes on to the end.
    // "--bogus --version --toggle-profile 9 -h" prints the version, notes --bogus and the 9 in
    // that order, and the late -h changes nothing.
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
        // Help and version are answered, and what the program does not know is still
        // named, wherever it stands.
        { "help before an unknown argument",
          { "--help", "--bogus" },
          { CommandLineAction::PrintUsage, { "ignoring '--bogus': not an option (see --help)" } } },
        { "unknown argument before help",
          { "--bogus", "--help" },
          { CommandLineAction::PrintUsage, { "ignoring '--bogus': not an option (see --help)" } } },
        { "unknown argument and a bad profile around version",
          { "--bogus", "--version", "--toggle-profile", "9", "-h" },
          { CommandLineAction::PrintVersion,
            { "ignoring '--bogus': not an option (see --help)",
              "--toggle-profile takes 1, 2 or 3, not '9'" + clears } } },
        // Everything the program does not know runs, with a note for each.
        { "unknown option", { "--bogus" }, running_ignoring({ "ignoring '--bogus': not an option (see --help)" }) },
        { "case matters",
          { "--TOGGLE", "--Help" },
          running_ignoring(
              { "ignoring '--TOGGLE': not an option (see --help)", "ignoring '--Help': not an option (see --help)" }) },
        { "value attached",
          { "--start-hidden=1", "--toggle-profile=2" },
          running_ignoring({ "ignoring '--start-hidden=1': not an option (see --help)",
                             "ignoring '--toggle-profile=2': not an option (see --help)" }) },
        { "stray word beside a flag",
          { "stray", "--toggle" },
          running_ignoring({ "ignoring 'stray': not an option (see --help)" }) },
        { "lone dash", { "-" }, running_ignoring({ "ignoring '-': not an option (see --help)" }) },
        { "profile without value",
          { "--toggle-profile" },
          running_ignoring({ "--toggle-profile without a profile number (1, 2 or 3)" + clears }) },
        { "profile 0",
          { "--toggle-profile", "0" },
          running_ignoring({ "--toggle-profile takes 1, 2 or 3, not '0'" + clears }) },
        { "profile 7 after a toggle",
          { "--toggle", "--toggle-profile", "7" },
          running_ignoring({ "--toggle-profile takes 1, 2 or 3, not '7'" + clears }) },
        // The value is taken whatever it is, so this --help is not read as a flag.
        { "profile eats help",
          { "--toggle-profile", "--help" },
          running_ignoring({ "--toggle-profile takes 1, 2 or 3, not '--help'" + clears }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args { "/usr/bin/tobrin" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(decide_command_line(args), c.expected);
    }
    // The program path is never read as a flag, nor noted.
    EXPECT_EQ(decide_command_line({ "--help" }), run);
    EXPECT_EQ(decide_command_line({ "stray" }), run);
}

// Ties the two functions together. --automation is absent from the first list because it gets no
// note, yet parse_launch_flags sets nothing for it, so the inequality below would fail.
TEST(DecideCommandLine, NotesExactlyWhatTheRunningProgramDoesNotActOn)
{
    // A flag passed without a note must change what the program is asked; a noted
    // argument must change nothing, so dropping it gives the same request.
    const std::vector<std::vector<std::string>> acted_on = {
        { "--start-hidden" }, { "--toggle" }, { "--toggle-profile", "2" }, { "--cancel" }, { "--from-mossline" },
    };
    for (const auto& flags : acted_on) {
        std::vector<std::string> args { "tobrin" };
        args.insert(args.end(), flags.begin(), flags.end());
        SCOPED_TRACE(flags.front());
        EXPECT_EQ(decide_command_line(args), CommandLineDecision {});
        EXPECT_NE(parse_launch_flags(args), LaunchFlags {});
    }
    // The ignored argument stands after the "2", so it can't be taken as the profile's value, and
    // before --cancel, so a parser that stopped at an unknown word would lose the cancel and fail.
    for (const char* ignored : { "--TOGGLE", "--start-hidden=1", "stray", "--cancel ", "-t" }) {
        SCOPED_TRACE(ignored);
        std::vector<std::string> args { "tobrin", "--toggle-profile", "2", ignored, "--cancel" };
        EXPECT_EQ(decide_command_line(args).ignored.size(), 1u);
        EXPECT_EQ(parse_launch_flags(args), parse_launch_flags({ "tobrin", "--toggle-profile", "2", "--cancel" }));
    }
}

TEST(UsageText, NamesEveryFlagTheCommandLineAccepts)
{
    std::string usage = tobrin::app::usage_text("tobrin");
    EXPECT_TRUE(usage.starts_with("Usage: tobrin [OPTION]...\n"));
    EXPECT_TRUE(usage.ends_with("\n"));
    EXPECT_NE(usage.find("Any other argument is ignored"), std::string::npos);
    // The blank in "--toggle " matters: without it the search would be satisfied by
    // "--toggle-profile".
    for (const char* flag : { "--start-hidden", "--toggle ", "--toggle-profile N", "--cancel", "--from-mossline",
                              "--automation", "--help, -h", "--version" }) {
        EXPECT_NE(usage.find(flag), std::string::npos) << flag;
        // Every flag the usage names is one the command line takes.
        std::string_view line(flag);
        // Cuts the usage wording down to the bare flag: "--help, -h" becomes "--help" and
        // "--toggle-profile N" becomes "--toggle-profile". With no blank or comma, find_first_of
        // gives npos and substr keeps the whole text.
        std::vector<std::string> args { "tobrin", std::string(line.substr(0, line.find_first_of(" ,"))) };
        // A flag shown with N needs a number after it, or its absence would be noted and the check
        // below would fail.
        if (line.ends_with(" N"))
            args.emplace_back("1");
        // Only the notes are checked, since --help and --version rightly lead to an action other
        // than running.
        EXPECT_TRUE(decide_command_line(args).ignored.empty()) << flag;
    }
}
