/*
 * Runs the tray controller against a fake view and a main thread that the test turns by hand, and
 * also checks the update notice and the order of the tray menu. A test changes the core's status,
 * asks for a refresh, and the view stays as it was until run_pending carries out the queued step.
 * That step reads the status when it runs, not when the refresh was asked for, and this is why
 * many refreshes can share one step. A controller has to be attached to a core and a view before a
 * step paints anything.
 */
#include "app/shell/tray_controller.h"

#include "app/core/core.h"
#include "app/core/tests/test_core.h"
#include "app/shell/tests/manual_main_thread.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

using namespace tobrin::app;
using tobrin::testing::ManualMainThread;
using tobrin::testing::TestCore;

namespace {

// Keeps the last value of each text but the whole history of pictures, so a test can tell one
// repaint from several. Both flags start as true: a check that finds false proves that the
// controller made the call.
class FakeTrayView final : public TrayView {
public:
    std::map<TrayEntry, std::string> texts;
    bool toggle_enabled { true };
    std::vector<TrayImage> images;
    bool visible { true };
    std::string tooltip;

    void set_text(TrayEntry entry, const std::string& text) override { texts[entry] = text; }
    void set_toggle_enabled(bool enabled) override { toggle_enabled = enabled; }
    void set_image(TrayImage image) override { images.push_back(image); }
    void set_visible(bool shown) override { visible = shown; }
    void set_tooltip(const std::string& text) override { tooltip = text; }
};

// Stands in for the catalogs. German replaces just two texts and keeps the rest English, which is
// enough to see which language was picked. English is dereferenced unchecked, so the build must
// hold a readable "en" catalog. Other codes give nullopt, as a catalog that cannot be read does.
std::optional<Labels> labels_for_code(std::string_view code)
{
    Labels labels = *load_tray_labels("en");
    if (code == "de") {
        labels.idle = "Bereit";
        labels.quit = "Tobrin beenden";
    } else if (code != "en") {
        return std::nullopt;
    }
    return labels;
}

// Members are built in the order they are declared, so `main` and `view` exist before the
// controller, and attach runs last, in the constructor's body. The language callback holds `this`
// and reads `system_language` at each call: a test may change the string after construction, but
// the fixture must not be moved or copied.
struct TrayFixture {
    explicit TrayFixture(tobrin::store::Settings settings = tobrin::store::default_settings())
        : test(std::move(settings))
    {
        controller->attach(test.core, view);
    }
    TestCore test;
    ManualMainThread main;
    std::string system_language { "en_US" };
    std::shared_ptr<FakeTrayView> view = std::make_shared<FakeTrayView>();
    std::shared_ptr<TrayController> controller = std::make_shared<TrayController>(
        main.poster(), [this] { return system_language; }, labels_for_code);
};

} // namespace

TEST(TrayController, ShowsTheStateAndSettingsHeldWhenTheRefreshRuns)
{
    TrayFixture f;
    f.controller->refresh();
    f.main.run_pending();
    EXPECT_EQ(f.view->texts[TrayEntry::Status], "Tobrin · Ready");
    EXPECT_EQ(f.view->tooltip, "Tobrin · Ready");
    EXPECT_EQ(f.view->texts[TrayEntry::Model], "Model: none");
    // The whole history is compared, so a second picture set by the same refresh would fail here.
    EXPECT_EQ(f.view->images, (std::vector<TrayImage> { TrayImage::Idle }));

    // Replacing the status does not repaint the tray by itself; the refresh that follows queues
    // the step.
    f.test.core->replace_recording_status({ RecordingState::Transcribing, {}, {} });
    f.controller->refresh();
    f.main.run_pending();
    EXPECT_EQ(f.view->texts[TrayEntry::Status], "Tobrin · Transcribing…");
    EXPECT_FALSE(f.view->toggle_enabled);
    EXPECT_EQ(f.view->images.back(), TrayImage::Transcribing);
}

// Refreshes from many threads at once used to be carried out step by step each, so
// an older one could finish last and leave a stale state shown. Now the last state
// always shows, and no caller waits for the main thread.
TEST(TrayController, RacingRefreshesEndOnTheLatestStateWithoutWaiting)
{
    TrayFixture f;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                // Neighbouring threads are in opposite phase: at n = 0 thread 0 sets Idle and
                // thread 1 sets Listening. The state left after 8 × 200 = 1600 refreshes therefore
                // depends on timing, and the test sets a known one before it looks at the view.
                auto state = (i + n) % 2 ? RecordingState::Listening : RecordingState::Idle;
                f.test.core->replace_recording_status({ state, {}, {} });
                f.controller->refresh(); // the main thread is not turning: this must not wait
            }
        });
    for (auto& thread : threads)
        thread.join();
    // However many refreshes were asked for, one step waits on the main thread.
    EXPECT_EQ(f.main.queued(), 1u);
    // The step queued during the race has still not run, so it must pick up a state set after it
    // was queued. Locked shows the same text, toggle and picture as Listening.
    f.test.core->replace_recording_status({ RecordingState::Locked, {}, {} });
    f.controller->refresh();
    f.main.run_pending();
    EXPECT_EQ(f.view->texts[TrayEntry::Status], "Tobrin · Listening…");
    EXPECT_EQ(f.view->texts[TrayEntry::Toggle], "Stop dictation");
    EXPECT_EQ(f.view->images.back(), TrayImage::Listening);
}

TEST(TrayController, ARefreshAfterTheLoopEndedReturnsAndChangesNothing)
{
    TrayFixture f;
    f.main.end();
    f.controller->refresh();
    // The second call covers a refresh made after an earlier one whose step never ran.
    f.controller->refresh();
    EXPECT_TRUE(f.view->texts.empty());
}

TEST(TrayController, FollowsTheLanguageOfTheSettingsElseTheSystem)
{
    TrayFixture f;
    // Changed after attach and still followed, because the language is asked for anew; "de_DE"
    // leads to the catalog code "de".
    f.system_language = "de_DE";
    f.controller->refresh();
    f.main.run_pending();
    EXPECT_EQ(f.view->texts[TrayEntry::Status], "Tobrin · Bereit");
    EXPECT_EQ(f.view->texts[TrayEntry::Quit], "Tobrin beenden");

    auto settings = tobrin::store::default_settings();
    // The setting wins over the German system language, and "en-GB" is cut down to the code "en".
    settings.ui_language = "en-GB";
    settings.show_tray_icon = false;
    TrayFixture g(settings);
    g.system_language = "de_DE";
    g.controller->refresh();
    g.main.run_pending();
    EXPECT_EQ(g.view->texts[TrayEntry::Status], "Tobrin · Ready");
    EXPECT_FALSE(g.view->visible);
}

// A refresh before the tray is built (or after the core is gone) touches nothing and
// leaves nothing behind: the first refresh once the tray exists still paints it whole,
// its picture included.
TEST(TrayController, DoesNothingBeforeTheTrayExists)
{
    TrayFixture f;
    // Shares the fixture's main thread but is not attached. The fixture's own controller is not
    // refreshed in this test, so the steps counted below belong to the controllers made here.
    auto early = std::make_shared<TrayController>(
        f.main.poster(), [] { return std::string("en_US"); }, labels_for_code);
    early->refresh();
    EXPECT_EQ(f.main.run_pending(), 1u) << "the refresh step was not queued";

    auto view = std::make_shared<FakeTrayView>();
    early->attach(f.test.core, view);
    // Attaching alone paints nothing; the texts and the picture come with the next refresh.
    EXPECT_TRUE(view->texts.empty());
    EXPECT_TRUE(view->images.empty());
    early->refresh();
    EXPECT_EQ(f.main.run_pending(), 1u) << "the step before the tray left the next one unqueued";
    EXPECT_EQ(view->texts[TrayEntry::Status], "Tobrin · Ready");
    EXPECT_EQ(view->images, (std::vector<TrayImage> { TrayImage::Idle }));

    // A tray whose core has gone is left as it was.
    auto orphan_view = std::make_shared<FakeTrayView>();
    auto orphan = std::make_shared<TrayController>(
        f.main.poster(), [] { return std::string("en_US"); }, labels_for_code);
    std::weak_ptr<Core> gone_core;
    {
        TestCore gone;
        gone_core = gone.core;
        orphan->attach(gone_core, orphan_view);
    }
    // Guards the premise: if the controller kept the core alive, the checks below would say
    // nothing about a core that has gone.
    ASSERT_TRUE(gone_core.expired());
    orphan->refresh();
    EXPECT_EQ(f.main.run_pending(), 1u);
    EXPECT_TRUE(orphan_view->texts.empty());
    EXPECT_TRUE(orphan_view->images.empty());
    EXPECT_TRUE(orphan_view->tooltip.empty());
}

TEST(CheckUpdatesFromTray, ANewerReleaseOrAFailureReachesTheUserNoUpdateDoesNot)
{
    TestCore test;
    check_updates_from_tray(*test.core, [] { return UpdateCheckOutcome(NoUpdate {}); });
    EXPECT_TRUE(test.events->take_all().empty());
    EXPECT_TRUE(test.shell->take_all().empty());

    struct Case {
        UpdateCheck check;
        std::string notice;
    };
    // A newer release is reported with its version only, not its notes; a failure passes its
    // message on unchanged. The last case has an empty UpdateCheck, which cannot be called and has
    // to give a fixed message instead.
    const Case cases[] = {
        { [] {
             return UpdateCheckOutcome(NewerRelease { "0.2.0", "notes" });
         },
          R"({"kind":"info","code":"update_available","detail":"0.2.0"})" },
        { [] {
             return UpdateCheckOutcome(std::string("the updater is not configured: no update server is configured"));
         },
          R"({"kind":"error","code":"update_check_failed","detail":"the updater is not configured: no update server is configured"})" },
        { [] { return UpdateCheckOutcome(std::string("network unreachable")); },
          R"({"kind":"error","code":"update_check_failed","detail":"network unreachable"})" },
        { {}, R"({"kind":"error","code":"update_check_failed","detail":"the updater is not available"})" },
    };
    for (const Case& c : cases) {
        check_updates_from_tray(*test.core, c.check);
        // The main window comes up to show it: the tray's menu is gone by then.
        EXPECT_EQ(test.shell->take_all(), (std::vector<std::string> { "show_main_window" })) << c.notice;
        auto events = test.events->take_all();
        // Stops the test before `events[0]` is read from an empty list. take_all also clears what
        // it returns, so each round counts its own events.
        ASSERT_EQ(events.size(), 1u) << c.notice;
        EXPECT_EQ(events[0].payload, c.notice);
    }
}

TEST(TrayMenuLayout, OffersTheUpdateCheckOnlyWhereTheBuildCanUpdate)
{
    using E = TrayEntry;
    // An empty optional marks a separator line in the layout.
    const std::optional<TrayEntry> separator;
    EXPECT_EQ(tray_menu_layout(UpdatesEntry::Shown),
              (std::vector<std::optional<TrayEntry>> { E::Status, E::Toggle, E::PasteLast, separator, E::Model,
                                                       separator, E::Open, E::Updates, separator, E::Quit }));
    // Only the Updates entry goes. Open and Quit keep one separator between them, so no two
    // separators meet.
    EXPECT_EQ(tray_menu_layout(UpdatesEntry::Hidden),
              (std::vector<std::optional<TrayEntry>> { E::Status, E::Toggle, E::PasteLast, separator, E::Model,
                                                       separator, E::Open, separator, E::Quit }));
}
