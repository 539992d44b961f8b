#include "app/shell/main_window.h"

#include "app/shell/tests/manual_main_thread.h"

#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::testing::ManualMainThread;

namespace {

class FakeMainWindowHost final : public MainWindowHost {
public:
    bool built { false };
    bool visible { false };
    int builds { 0 };
    int presents { 0 };
    std::function<void()> while_building;
    std::optional<std::string> failure;

    bool exists() override { return built; }
    std::expected<void, ShellError> build() override
    {
        ++builds;
        if (while_building)
            while_building();
        if (failure)
            return std::unexpected(ShellError(ShellErrorKind::Window, *failure));
        built = true; // as its description says: not shown by itself
        return {};
    }
    void present() override
    {
        ++presents;
        visible = built;
    }
};

} // namespace

// Two requests in a row (a tray click and a second launch) used to start a thread
// each, and each built its own "main"; a window built hidden stayed hidden.
TEST(MainWindow, BuildsOneWindowForRequestsInARowAndShowsIt)
{
    ManualMainThread main;
    auto host = std::make_shared<FakeMainWindowHost>();
    auto window = std::make_shared<MainWindow>(host, main.poster());
    window->show();
    window->show();
    EXPECT_EQ(host->builds, 0); // nothing happens off the main thread
    main.run_pending();
    EXPECT_EQ(host->builds, 1);
    EXPECT_TRUE(host->visible);
    EXPECT_EQ(host->presents, 2);
}

TEST(MainWindow, ARequestWhileTheWindowIsBeingBuiltDoesNotBuildASecond)
{
    ManualMainThread main;
    auto host = std::make_shared<FakeMainWindowHost>();
    auto window = std::make_shared<MainWindow>(host, main.poster());
    // Building runs the toolkit's loop for a moment, which may dispatch another request.
    bool nested = false;
    host->while_building = [&] {
        if (std::exchange(nested, true))
            return;
        window->show();
        main.run_pending();
    };
    window->show();
    main.run_pending();
    EXPECT_EQ(host->builds, 1);
    EXPECT_TRUE(host->visible);
}

TEST(MainWindow, AFailedBuildIsTriedAgainByTheNextRequest)
{
    ManualMainThread main;
    auto host = std::make_shared<FakeMainWindowHost>();
    host->failure = "the display went away";
    auto window = std::make_shared<MainWindow>(host, main.poster());
    window->show();
    main.run_pending();
    EXPECT_EQ(host->presents, 0);
    host->failure.reset();
    window->show();
    main.run_pending();
    EXPECT_EQ(host->builds, 2);
    EXPECT_TRUE(host->visible);
}
