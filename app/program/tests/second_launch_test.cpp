#include "app/program/second_launch.h"

#include <gtest/gtest.h>

using namespace tobrin::app;

namespace {

class RecordingTarget final : public SecondLaunchTarget {
public:
    std::vector<std::string> calls;

    void start_mossline_import() override { calls.push_back("import"); }
    void show_main_window() override { calls.push_back("show main"); }
    void send_dictation_command(const DictationCommand& command) override { calls.push_back(debug_form(command)); }
};

} // namespace

TEST(OnSecondInstance, ActsOnExactlyOneRequest)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        { {}, { "show main" } },
        { { "--start-hidden" }, {} },
        { { "--toggle" }, { "Toggle(0)" } },
        { { "--toggle-profile", "3" }, { "Toggle(2)" } },
        { { "--toggle", "--cancel" }, { "Toggle(0)" } },
        { { "--cancel" }, { "Cancel" } },
        { { "--cancel", "--start-hidden" }, { "Cancel" } },
        // An invalid profile leaves no toggle: an ordinary launch, which shows the window.
        { { "--toggle-profile", "7" }, { "show main" } },
        // The bridge's launch is the import's (which shows the window once it is done);
        // toggle, cancel and start-hidden are ignored then.
        { { "--from-mossline", "--toggle" }, { "import" } },
        { { "--from-mossline", "--cancel", "--start-hidden" }, { "import" } },
        { { "--from-mossline" }, { "import" } },
    };
    for (const auto& c : cases) {
        std::vector<std::string> args { "/usr/bin/tobrin" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        RecordingTarget target;
        on_second_instance(args, target);
        EXPECT_EQ(target.calls, c.calls);
    }
}
