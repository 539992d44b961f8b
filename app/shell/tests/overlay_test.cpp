#include "app/shell/overlay.h"

#include "app/core/core.h"
#include "app/core/tests/test_core.h"
#include "app/shell/tests/manual_main_thread.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::testing::ManualMainThread;
using tobrin::testing::TestCore;
using namespace std::chrono_literals;

namespace {

// Records what the overlay asked of the window, one line a request.
class FakePillWindow final : public PillWindow {
public:
    bool window_exists { true };
    std::optional<PillMonitor> pointer_monitor { PillMonitor { { 0, 0, 1920, 1040 }, 1.5 } };
    PillFrame current { 630, 210, 1.5 };
    bool visible { false };
    std::vector<std::string> calls;

    bool exists() override { return window_exists; }
    std::optional<PillMonitor> monitor() override { return pointer_monitor; }
    void set_logical_size(double width, double height) override
    {
        calls.push_back(fmt::format("size {}x{}", width, height));
    }
    void set_position(int x, int y) override { calls.push_back(fmt::format("position {},{}", x, y)); }
    std::optional<PillFrame> frame() override { return current; }
    void set_webview_visible(bool shown) override { calls.push_back(fmt::format("webview {}", shown)); }
    void set_input_zone(const PixelRect& zone) override
    {
        calls.push_back(fmt::format("zone {},{} {}x{}", zone.x, zone.y, zone.width, zone.height));
    }
    bool show_without_focus() override
    {
        visible = true;
        calls.push_back("show");
        return true;
    }
    void hide() override
    {
        visible = false;
        calls.push_back("hide");
    }
};

struct OverlayFixture {
    explicit OverlayFixture(tobrin::store::Settings settings = tobrin::store::default_settings())
        : test(std::move(settings))
    {
        overlay->attach(test.core);
    }
    TestCore test;
    ManualMainThread main;
    std::shared_ptr<FakePillWindow> window = std::make_shared<FakePillWindow>();
    // No grace in tests: the hide's wait is the delay each test asks for.
    std::shared_ptr<Overlay> overlay = std::make_shared<Overlay>(window, main.poster(), main.after_poster(), 0ms);

    void set_state(RecordingState state) { test.core->replace_recording_status({ state, {}, {} }); }
};

} // namespace

TEST(Overlay, ShowsThePillOnThePointersMonitorWithoutTheFocus)
{
    OverlayFixture f;
    f.set_state(RecordingState::Listening);
    auto before = f.test.core->overlay_token().current();
    f.overlay->show();
    // The token moves at once, on the caller's thread; the window work waits for the main thread.
    EXPECT_EQ(f.test.core->overlay_token().current(), before + 1);
    EXPECT_TRUE(f.window->calls.empty());
    f.main.run_pending();
    EXPECT_EQ(f.window->calls, (std::vector<std::string> { "size 420x140", "position 645,812", "webview true",
                                                           // The live style without live text yet: the compact row.
                                                           "zone 120,114 390x84", "show" }));
}

TEST(Overlay, ShowsNothingWhenThePositionIsHidden)
{
    auto settings = tobrin::store::default_settings();
    settings.overlay_position = tobrin::store::OverlayPosition::Hidden;
    OverlayFixture f(settings);
    f.overlay->show();
    EXPECT_EQ(f.test.core->overlay_token().current(), 0u);
    EXPECT_EQ(f.main.queued(), 0u);
}

TEST(Overlay, ShowsWhereItIsWhenNoMonitorIsKnown)
{
    OverlayFixture f;
    f.window->pointer_monitor.reset();
    f.overlay->show();
    f.main.run_pending();
    EXPECT_EQ(f.window->calls.front(), "webview true");
    EXPECT_TRUE(f.window->visible);
}

TEST(Overlay, HidesAfterTheDelayWhenNothingNewerHappened)
{
    OverlayFixture f;
    f.overlay->show();
    f.main.run_pending();
    auto shown_token = f.test.core->overlay_token().current();
    f.overlay->schedule_hide(0ms);
    ASSERT_TRUE(f.main.wait_for_queued(1));
    f.main.run_pending();
    EXPECT_FALSE(f.window->visible);
    EXPECT_EQ(f.window->calls.back(), "webview false");
    // The effective hide raises the token too.
    EXPECT_EQ(f.test.core->overlay_token().current(), shown_token + 1);
}

// A show that comes after a delayed hide made its checks but before it acted must
// win: the pill stays up for the new dictation.
TEST(Overlay, AShowBetweenTheHidesCheckAndItsActionKeepsThePill)
{
    OverlayFixture f;
    f.overlay->show();
    f.main.run_pending();
    f.overlay->schedule_hide(0ms);
    ASSERT_TRUE(f.main.wait_for_queued(1)); // the hide is past its wait, about to act
    f.set_state(RecordingState::Listening);
    f.overlay->show(); // a new dictation, from another thread
    f.main.run_pending();
    EXPECT_TRUE(f.window->visible);
    EXPECT_EQ(std::count(f.window->calls.begin(), f.window->calls.end(), "hide"), 0);

    // Even with the state back at idle by the time the stale hide runs.
    OverlayFixture g;
    g.overlay->show();
    g.main.run_pending();
    g.overlay->schedule_hide(0ms);
    ASSERT_TRUE(g.main.wait_for_queued(1));
    g.overlay->show();
    g.main.run_pending();
    EXPECT_TRUE(g.window->visible);
    EXPECT_EQ(std::count(g.window->calls.begin(), g.window->calls.end(), "hide"), 0);
}

TEST(Overlay, AHideWaitsForTheDictationToEnd)
{
    OverlayFixture f;
    f.overlay->show();
    f.main.run_pending();
    f.set_state(RecordingState::Transcribing);
    f.overlay->schedule_hide(0ms);
    ASSERT_TRUE(f.main.wait_for_queued(1));
    f.main.run_pending();
    EXPECT_TRUE(f.window->visible);
}

TEST(Overlay, AHideScheduledBeforeAShowLeavesThePillUp)
{
    OverlayFixture f;
    f.overlay->schedule_hide(std::chrono::hours(1));
    f.overlay->show();
    f.main.run_pending();
    EXPECT_TRUE(f.window->visible);
    // When its time comes the hide finds the token moved on and does nothing.
    f.main.fire_delayed();
    f.main.run_pending();
    EXPECT_TRUE(f.window->visible);
    EXPECT_EQ(std::count(f.window->calls.begin(), f.window->calls.end(), "hide"), 0);
}

TEST(Overlay, AMissingWindowShowsNothingButAHideStillMovesTheToken)
{
    OverlayFixture f;
    f.window->window_exists = false;
    f.overlay->show();
    EXPECT_EQ(f.test.core->overlay_token().current(), 0u);
    f.overlay->schedule_hide(0ms);
    ASSERT_TRUE(f.main.wait_for_queued(1));
    f.main.run_pending();
    EXPECT_EQ(f.test.core->overlay_token().current(), 1u);
    EXPECT_TRUE(f.window->calls.empty());
}

TEST(Overlay, TheClickableZoneFollowsThePillsStyleStateAndText)
{
    OverlayFixture f;
    f.set_state(RecordingState::Listening);
    f.overlay->show();
    f.main.run_pending();
    auto zone_calls = [&] {
        std::vector<std::string> zones;
        for (const auto& call : f.window->calls)
            if (call.starts_with("zone"))
                zones.push_back(call);
        return zones;
    };

    f.overlay->note_live_text(true); // the pill widens to 400 and grows with the text
    f.overlay->note_live_text(true); // no change, nothing queued
    f.main.run_pending();
    f.set_state(RecordingState::Transcribing);
    f.overlay->refresh_zone();
    f.main.run_pending();
    EXPECT_EQ(zone_calls(),
              (std::vector<std::string> { "zone 120,114 390x84", "zone 15,6 600x192", "zone 120,114 390x84" }));

    // Hidden pills keep no zone of their own; the next show sets it afresh.
    f.set_state(RecordingState::Idle);
    f.overlay->schedule_hide(0ms);
    ASSERT_TRUE(f.main.wait_for_queued(1));
    f.main.run_pending();
    f.overlay->note_live_text(false);
    f.main.run_pending();
    EXPECT_EQ(zone_calls().size(), 3u);
}

TEST(Overlay, CompactStyleKeepsTheRowWithLiveText)
{
    auto settings = tobrin::store::default_settings();
    settings.overlay_style = tobrin::store::OverlayStyle::Compact;
    settings.overlay_position = tobrin::store::OverlayPosition::TopCenter;
    OverlayFixture f(settings);
    f.set_state(RecordingState::Listening);
    f.overlay->note_live_text(true);
    f.overlay->show();
    f.main.run_pending();
    EXPECT_NE(std::find(f.window->calls.begin(), f.window->calls.end(), "position 645,18"), f.window->calls.end());
    EXPECT_NE(std::find(f.window->calls.begin(), f.window->calls.end(), "zone 120,12 390x84"), f.window->calls.end());
}
