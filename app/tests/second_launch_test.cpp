/*
 * Runs a table of second-launch command lines through on_second_instance against a recording
 * target. The ordered list of calls the target received is compared with the row's expectation, so
 * a missing, surplus or misplaced call fails the row.
 */
#include "app/second_launch.h"

#include <gtest/gtest.h>

using namespace tobrin::app;

namespace {

// Every action appends one line to a single vector, which lets the order of different actions be
// compared. The query main_window_exists leaves no entry.
class RecordingTarget final : public SecondLaunchTarget {
public:
    bool main_exists { true };
    std::vector<std::string> calls;

    bool main_window_exists() override { return main_exists; }
    std::string run_mossline_import() override
    {
        calls.push_back("import");
        // This outcome has to come back in "removal Complete", which shows that the import's
        // result is handed on to the removal.
        return "Complete";
    }
    void start_mossline_removal(const std::string& outcome) override { calls.push_back("removal " + outcome); }
    void announce_mossline_import() override { calls.push_back("announce"); }
    void show_main_window() override { calls.push_back("show main"); }
    void send_dictation_command(const DictationCommand& command) override { calls.push_back(debug_form(command)); }
};

} // namespace

TEST(OnSecondInstance, ActsOnExactlyOneRequest)
{
    struct Case {
        std::vector<std::string> args;
        bool main_exists;
        std::vector<std::string> calls;
    };
    // The profile argument counts from one and the command from zero: "3" gives Toggle(2), while a
    // plain --toggle gives Toggle(0).
    const Case cases[] = {
        { {}, true, { "show main" } },
        { {}, false, { "show main" } },
        { { "--start-hidden" }, true, {} },
        { { "--toggle" }, true, { "Toggle(0)" } },
        { { "--toggle-profile", "3" }, true, { "Toggle(2)" } },
        { { "--toggle", "--cancel" }, true, { "Toggle(0)" } },
        { { "--cancel" }, true, { "Cancel" } },
        { { "--cancel", "--start-hidden" }, true, { "Cancel" } },
        // An invalid profile leaves no toggle: an ordinary launch, which shows the window.
        { { "--toggle-profile", "7" }, true, { "show main" } },
        // The bridge imports and shows the window; toggle and cancel are ignored then.
        { { "--from-mossline", "--toggle" }, true, { "import", "removal Complete", "show main", "announce" } },
        { { "--from-mossline", "--cancel", "--start-hidden" },
          true,
          { "import", "removal Complete", "show main", "announce" } },
        // A window built now announces the import itself once its page has loaded.
        { { "--from-mossline" }, false, { "import", "removal Complete", "show main" } },
    };
    for (const auto& c : cases) {
        // The program path takes the first place, as in argv; the rows list just what follows it.
        std::vector<std::string> args { "/usr/bin/tobrin" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        RecordingTarget target;
        target.main_exists = c.main_exists;
        on_second_instance(args, target);
        EXPECT_EQ(target.calls, c.calls);
    }
}
