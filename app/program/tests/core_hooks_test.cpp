/*
 * Checks CoreHooks against a test Core: what it passes on to the dictation and sound channels, the
 * shell, the page's events and the log, and what it answers once Core is gone. HooksFixture
 * attaches the hooks to Core and records what comes out, and the tests that use it make a call and
 * then read those records. A settings change takes two calls: begin_settings_change gives the old
 * settings, and save_and_apply consumes that change together with an edited copy of them.
 */
#include "app/program/core_hooks.h"

#include "app/core/tests/test_core.h"
#include "tobrin-base/testing/log_capture.h"

#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::testing::TestCore;

namespace {

struct HooksFixture {
    HooksFixture()
    {
        hooks->attach(test.core);
        test.core->set_dictation_sender(commands);
    }
    TestCore test;
    std::shared_ptr<DictationChannel> commands = std::make_shared<DictationChannel>();
    std::vector<bool> start_at_login;
    // Looked at when the callback runs, so a test can set it after the hooks were built; while it
    // is empty, the callback reports success.
    std::optional<std::string> start_at_login_failure;
    std::vector<std::string> language_checks;
    // Declared last because its callbacks capture this and write to the members above. The fixture
    // must stay where it was built: the hooks of a copy would still record into the first one.
    std::shared_ptr<CoreHooks> hooks = std::make_shared<CoreHooks>(CoreHooksOptions {
        .set_start_at_login = [this](bool enabled) -> std::expected<void, ProgramError> {
            start_at_login.push_back(enabled);
            if (start_at_login_failure)
                return std::unexpected(ProgramError(ProgramErrorKind::Settings, *start_at_login_failure));
            return {};
        },
        .ensure_language_id_model = [this](const std::shared_ptr<Core>&) { language_checks.push_back("check"); },
    });

    // Empties the channel, so a second call returns just what was sent in between.
    std::vector<std::string> sent_commands()
    {
        std::vector<std::string> sent;
        while (auto command = commands->try_receive())
            sent.push_back(debug_form(*command));
        return sent;
    }
};

} // namespace

// A settings change through the application's hooks reaches everything that shows
// or acts on the settings: the file, the dictation thread, the start-at-login entry,
// the language check, the tray and the page.
TEST(CoreHooks, ASavedChangeReachesThePageTheTrayAndTheDictationThread)
{
    HooksFixture f;
    auto change = f.hooks->begin_settings_change();
    auto next = change.old_settings();
    next.start_at_login = true;
    next.selected_model_id = "whisper-base";
    next.microphone_id = "pulse:vmic";
    ASSERT_TRUE(f.hooks->save_and_apply(std::move(change), next));

    EXPECT_EQ(f.test.core->snapshot_settings().selected_model_id, "whisper-base");
    // The whole list is compared, so an extra or reordered command fails too.
    EXPECT_EQ(f.sent_commands(), (std::vector<std::string> { "ReopenMic", "Wake" }));
    EXPECT_EQ(f.start_at_login, (std::vector<bool> { true }));
    EXPECT_EQ(f.language_checks.size(), 1u);
    EXPECT_EQ(f.test.shell->take_all(), (std::vector<std::string> { "refresh_tray" }));
    auto events = f.test.events->take_all();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "settings-changed");
    EXPECT_TRUE(events[0].payload.starts_with(R"({"schemaVersion":)")) << events[0].payload;
    EXPECT_NE(events[0].payload.find(R"("modelId":"whisper-base")"), std::string::npos);
    EXPECT_NE(events[0].payload.find(R"("startAtLogin":true)"), std::string::npos);
}

TEST(CoreHooks, AStartAtLoginFailureIsLoggedWithItsOwnText)
{
    HooksFixture f;
    f.start_at_login_failure = "cannot write the autostart entry";
    tobrin::testing::LogCapture log;
    auto change = f.hooks->begin_settings_change();
    auto next = change.old_settings();
    next.start_at_login = true;
    ASSERT_TRUE(f.hooks->save_and_apply(std::move(change), next)); // the settings themselves were saved
    EXPECT_TRUE(log.contains("autostart: cannot write the autostart entry"));
}

TEST(CoreHooks, TheShortcutsAndSoundsReachCore)
{
    HooksFixture f;
    f.hooks->send_dictation_command(StartDictation { 2 });
    EXPECT_EQ(f.sent_commands(), (std::vector<std::string> { "Start(2)" }));
    EXPECT_EQ(f.hooks->data_dir(), f.test.folder.path());
    f.hooks->send_sound_request(tobrin::audio::PlaySound { tobrin::audio::SoundKind::Start, 0.5f });
    EXPECT_TRUE(f.test.sounds->try_receive());
    // No key diagnostic runs: nothing is emitted.
    EXPECT_FALSE(f.hooks->emit_key_diagnostic(KeyDiagnosticShortcut { 1, "start", "1" }));
    EXPECT_TRUE(f.test.events->take_all().empty());
}

TEST(CoreHooks, DoNothingOnceCoreIsGone)
{
    auto hooks = std::make_shared<CoreHooks>(CoreHooksOptions {});
    {
        // Core is to die at the end of this block while the hooks live on. If attach kept it
        // alive, data_dir below would still name the test folder and not an empty path.
        TestCore test;
        hooks->attach(test.core);
    }
    hooks->send_dictation_command(CancelDictation {});
    hooks->refresh_tray();
    hooks->history_changed();
    EXPECT_EQ(hooks->data_dir(), std::filesystem::path());
    EXPECT_EQ(hooks->snapshot_settings(), tobrin::store::default_settings());
}
