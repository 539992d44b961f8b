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
