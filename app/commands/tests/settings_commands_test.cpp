/*
 * Checks that a settings patch ends up the same in four places: the command's answer, the running
 * settings, the file on disk and the calls recorded by the hooks. A refused patch or a failed save
 * must leave the running settings alone and call no hook. One test holds a change open on the core
 * while a patch arrives from the page, to show that changes are taken one after the other. The
 * permission tests read the core's microphone flag through the commands and check that
 * accessibility asks for the shortcuts again.
 */
#include "command_fixture.h"

#include "tobrin-base/testing/log_capture.h"
#include "tobrin-store/settings_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using namespace tobrin::app;
using tobrin::testing::CommandFixture;
using namespace std::chrono_literals;

namespace {

// The file does not exist in a new fixture, so its presence afterwards shows that a save took
// place.
std::filesystem::path settings_file(const CommandFixture& fixture)
{
    return fixture.test.folder.path() / tobrin::store::kSettingsFileName;
}

} // namespace

TEST(UpdateSettings, SavesAppliesAndAnswersTheNewView)
{
    CommandFixture fixture;
    // One plain switch and the history limit: the limit is what brings "history_changed" into the
    // list of calls below, which the empty patch does not have.
    auto answer = fixture.call("update_settings",
                               { { "patch", { { "soundsEnabled", false }, { "historyLimit", 7 } } } });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();

    auto running = fixture.test.core->snapshot_settings();
    EXPECT_FALSE(running.sounds_enabled);
    EXPECT_EQ(running.history_limit, 7u);
    EXPECT_EQ(*answer, fixture.settings_json());
    // On disk, and read back by the program's own loader.
    EXPECT_EQ(tobrin::store::load_settings(fixture.test.folder.path()), running);
    // Applied before the answer, the page's event last.
    EXPECT_EQ(fixture.hooks->take_calls(),
              (std::vector<std::string> { "wake_dictation", "history_changed", "refresh_tray", "settings_changed" }));
    // The announcement carries the complete new settings, not just the two patched fields.
    EXPECT_EQ(fixture.hooks->announced.try_receive(), running);
}

TEST(UpdateSettings, AnEmptyPatchStillGoesThroughTheSave)
{
    CommandFixture fixture;
    auto before = fixture.settings_json();
    EXPECT_EQ(fixture.call("update_settings", { { "patch", nlohmann::json::object() } }), before);
    EXPECT_TRUE(std::filesystem::exists(settings_file(fixture)));
    EXPECT_EQ(fixture.hooks->take_calls(),
              (std::vector<std::string> { "wake_dictation", "refresh_tray", "settings_changed" }));
}

TEST(UpdateSettings, ARefusedPatchChangesNothing)
{
    struct Case {
        nlohmann::json patch;
        std::string_view refusal;
    };
    // In the fourth case a valid soundsEnabled stands beside an unknown name. The whole patch is
    // refused, so the comparison after the loop also proves that the valid half was not applied.
    const Case cases[] = {
        { nlohmann::json::array({ 1 }), "patch must be an object" },
        { 5, "patch must be an object" },
        { nullptr, "patch must be an object" },
        { { { "soundsEnabled", false }, { "nope", 1 } }, "unknown setting `nope`" },
        { { { "customSounds", { { "start", "ding.wav" } } } },
          "customSounds is changed with set_custom_sound / reset_custom_sound" },
        { { { "insertMode", "shout" } }, "invalid value `shout` for insertMode" },
    };
    CommandFixture fixture;
    // Taken once for all the cases: since each must change nothing, a single comparison at the end
    // covers them together.
    auto before = fixture.test.core->snapshot_settings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch.dump());
        EXPECT_EQ(refusal_text(fixture.call("update_settings", { { "patch", c.patch } })), c.refusal);
    }
    EXPECT_EQ(fixture.test.core->snapshot_settings(), before);
    EXPECT_FALSE(std::filesystem::exists(settings_file(fixture)));
    EXPECT_TRUE(fixture.hooks->take_calls().empty());
}

TEST(UpdateSettings, APortableCopyNeverStartsAtLogin)
{
    for (bool portable : { true, false }) {
        SCOPED_TRACE(portable ? "portable" : "installed");
        CommandFixture fixture;
        if (portable)
            fixture.services->portable_dir = fixture.test.folder.path();
        // The portable copy does not refuse the patch. It answers normally with startAtLogin still
        // false, so the page sees the value that really holds.
        auto answer = fixture.value("update_settings", { { "patch", { { "startAtLogin", true } } } });
        EXPECT_EQ(answer["startAtLogin"], !portable);
        EXPECT_EQ(fixture.test.core->snapshot_settings().start_at_login, !portable);
        auto calls = fixture.hooks->take_calls();
        // Counted rather than compared with a full list, because the save makes other hook calls
        // too. The installed copy must register exactly once, the portable one not at all.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "start_at_login true"), portable ? 0 : 1);
    }
}

TEST(UpdateSettings, AFailedSaveLeavesTheSettingsAsTheyWere)
{
    CommandFixture fixture;
    auto before = fixture.settings_json();
    // The atomic write's temporary name is taken by a folder: the file cannot be written.
    std::filesystem::create_directories(fixture.test.folder.path() / "settings.json.tmp" / "busy");
    auto answer = fixture.call("update_settings", { { "patch", { { "soundsEnabled", false } } } });
    ASSERT_FALSE(answer.has_value());
    // Only the prefix is compared, as the rest describes the particular failure.
    EXPECT_TRUE(answer.error().message().starts_with("file error: ")) << answer.error().message();
    EXPECT_EQ(fixture.call("get_settings"), before);
    EXPECT_TRUE(fixture.hooks->take_calls().empty());
}

// Another writer (a custom sound, the import, a second patch) is in the middle of its
// change when the page's patch arrives: the patch must wait for it and start from its
// result, not from the settings both began with.
TEST(UpdateSettings, APatchDuringAnotherChangeKeepsBoth)
{
    CommandFixture fixture;
    // Holds the settings open for change until it is moved into save_and_apply_settings below.
    auto other = fixture.test.core->settings().begin_change();
    // Has to be asynchronous: the call waits for the open change, which this same thread must
    // finish, so a direct call would never return.
    auto patched = fixture.call_async("update_settings", { { "patch", { { "historyLimit", 9 } } } });
    // Time for the patch to read the settings from under the other change, if it would.
    EXPECT_FALSE(patched->receive_for(500ms).has_value()) << "the patch ran while another change was open";

    // Only the words are changed here, so this save still writes the old history limit. The 9
    // found at the end can come only from the patch, and the words survive only if the patch
    // started from this result.
    auto next = other.old_settings();
    next.custom_words = { "Tobrin" };
    ASSERT_TRUE(
        tobrin::store::save_and_apply_settings(std::move(other), next, fixture.test.core->history(), *fixture.hooks)
            .has_value());
    auto answer = patched->receive_for(10s);
    // Two layers: the outer optional is empty if no answer came in time, the inner result is empty
    // if the command was refused.
    ASSERT_TRUE(answer && answer->has_value());

    auto running = fixture.test.core->snapshot_settings();
    EXPECT_EQ(running.custom_words, std::vector<std::string> { "Tobrin" });
    EXPECT_EQ(running.history_limit, 9u);
    EXPECT_EQ(tobrin::store::load_settings(fixture.test.folder.path()), running);
    EXPECT_EQ(nlohmann::json::parse(**answer)["customWords"], nlohmann::json({ "Tobrin" }));
}

TEST(Permissions, AnswerWhatThisDesktopHasAndRefuseOtherWords)
{
    CommandFixture fixture;
    EXPECT_EQ(fixture.call("get_permissions"), R"({"microphone":"granted","accessibility":"granted"})");
    // The sound server refused the microphone when the dictation last opened it.
    fixture.test.core->set_microphone_access(false);
    // Only the microphone follows the flag; accessibility stays granted.
    EXPECT_EQ(fixture.call("get_permissions"), R"({"microphone":"denied","accessibility":"granted"})");
    // The request reports the current flag and does not turn a denied microphone into a granted
    // one.
    EXPECT_EQ(fixture.call("request_permission", { { "kind", "microphone" } }), "\"denied\"");
    fixture.test.core->set_microphone_access(true);
    EXPECT_EQ(fixture.call("request_permission", { { "kind", "microphone" } }), "\"granted\"");

    // Words are matched exactly: a capital letter or a space at either end is enough for a
    // refusal, which quotes the word as it was sent.
    for (std::string_view kind : { "Microphone", " microphone", "accessibility ", "", "camera" })
        EXPECT_EQ(refusal_text(fixture.call("request_permission", { { "kind", kind } })),
                  fmt::format("unknown permission `{}`", kind));
}

TEST(Permissions, AskingForAccessibilityRegistersTheShortcutsAgain)
{
    // Shortcuts switched off: the registration is asked for and registers nothing, so
    // no keyboard hook starts in this test.
    ::setenv("TOBRIN_NO_HOTKEYS", "1", 1);
    CommandFixture fixture;
    // Capture and level are both in place before the call, since the line checked below is logged
    // while the request runs.
    tobrin::testing::LogCapture logs;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
    EXPECT_EQ(fixture.call("request_permission", { { "kind", "accessibility" } }), "\"granted\"");
    EXPECT_TRUE(logs.contains("global shortcut disabled by TOBRIN_NO_HOTKEYS"));
    EXPECT_TRUE(fixture.test.core->listeners().snapshot().empty());
    ::unsetenv("TOBRIN_NO_HOTKEYS");
}
