/*
 * Checks the commands that tell the page about the program and its surroundings, and the small
 * ones that act on them, such as opening the data folder or quitting. Each command test builds a
 * fixture, sets the state or the service hooks it needs, calls a command by name and compares the
 * JSON text or the refusal. Hooks can be set or replaced after the fixture is built, since a
 * command looks at them when it is called. The rule that recognizes a Wayland session is tested
 * directly, without a command.
 */
#include "command_fixture.h"

#include "app/core/recording_status.h"
#include "desktop/testing/update_release.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::testing::CommandFixture;
using namespace std::chrono_literals;

TEST(GetSettings, AnswersThePagesViewOfTheRunningSettings)
{
    auto settings = tobrin::store::default_settings();
    settings.sounds_enabled = false;
    settings.custom_words = { "Tobrin", "Mossline" };
    // Modifiers without a side are shown to the page as the left ones: "Ctrl" and "Shift" come
    // back as "LeftCtrl" and "LeftShift".
    settings.shortcut.trigger = tobrin::store::Trigger::combo({ "Ctrl", "Shift" }, "K");
    CommandFixture fixture(settings);
    auto answer = fixture.call("get_settings");
    ASSERT_TRUE(answer.has_value());
    // This comparison uses the program's own conversion on both sides and so cannot notice a
    // mistake in it; the values written out below can.
    EXPECT_EQ(*answer, ui_settings_json(to_ui_settings(settings)));
    auto view = nlohmann::json::parse(*answer);
    EXPECT_EQ(view["shortcut"], nlohmann::json::parse(R"({"kind":"combo","mods":["LeftCtrl","LeftShift"],"key":"K"})"));
    EXPECT_EQ(view["customWords"], nlohmann::json({ "Tobrin", "Mossline" }));
}

TEST(GetAppInfo, NamesTheVersionPlatformFolderGpuPortableModeUpdatesAndWaylandNotice)
{
    struct Case {
        std::string_view name;
        bool use_gpu;
        std::optional<std::uint32_t> gpu_device;
        bool portable;
        bool update_key;
        // JSON rather than a string, so that a case can expect null.
        nlohmann::json gpu_name;
    };
    const Case cases[] = {
        { "the CPU has no GPU name, whatever the machine has", false, std::nullopt, false, false, nullptr },
        { "the automatic choice, a build that updates", true, std::nullopt, false, true, "Test Card 9000" },
        { "a chosen GPU, portable", true, 0u, true, false, "Test Card 9000" },
    };
    tobrin::testing::ReleaseKey key;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = tobrin::store::default_settings();
        settings.use_gpu = c.use_gpu;
        settings.gpu_device = c.gpu_device;
        CommandFixture fixture(settings);
        if (c.portable)
            fixture.services->portable_dir = fixture.test.folder.path() / "portable-data";
        // The update address is set in all the cases, so the public key alone decides `updates`:
        // with an empty key the answer is false.
        fixture.services->updates.config = { { "http://127.0.0.1:1/api/latest.json" },
                                             c.update_key ? key.public_key_line() : "",
                                             "passive" };
        auto answer = fixture.call("get_app_info");
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        // An ordered object keeps its keys as they are added. The answer is compared as text, so
        // these lines must follow the order in which the command writes them.
        nlohmann::ordered_json expected;
        expected["version"] = "1.2.3";
        expected["platform"] = "linux";
        expected["dataDir"] = fixture.test.folder.path().string();
        expected["gpuName"] = c.gpu_name;
        expected["portable"] = c.portable;
        expected["updates"] = c.update_key;
        expected["waylandNotice"] = false;
        EXPECT_EQ(*answer, expected.dump());
    }
}

// Keys without a value are written as null and not left out, so the page finds the same three in
// each state.
TEST(GetRecordingState, AnswersAllThreeKeysOfTheStatusNow)
{
    CommandFixture fixture;
    EXPECT_EQ(fixture.call("get_recording_state"), R"({"state":"idle","startedAt":null,"error":null})");
    fixture.test.core->replace_recording_status({ RecordingState::Listening, 1700000000123, std::nullopt });
    EXPECT_EQ(fixture.call("get_recording_state"), R"({"state":"listening","startedAt":1700000000123,"error":null})");
    fixture.test.core->replace_recording_status({ RecordingState::Error, std::nullopt, "mic_unavailable" });
    // Asked as the overlay window with its own page, to show that the command is open to it too.
    EXPECT_EQ(fixture.call("get_recording_state", nlohmann::json::object(), "overlay", tobrin::testing::kPillPage),
              R"({"state":"error","startedAt":null,"error":"mic_unavailable"})");
}

// The fixture stands in for the opener: it hands over the path it was asked to open, and once
// `open_error` is set it fails with that text, which must reach the page unchanged.
TEST(OpenDataFolder, OpensTheDataFolderOrPassesOnTheOpenersText)
{
    CommandFixture fixture;
    EXPECT_EQ(fixture.call("open_data_folder"), "null");
    EXPECT_EQ(fixture.opened.try_receive(), fixture.test.folder.path());

    fixture.open_error = "cannot open: no file manager";
    EXPECT_EQ(refusal_text(fixture.call("open_data_folder")), "cannot open: no file manager");
}

TEST(StopMicTest, SendsTheStopToTheDictationThreadAndAnswersNullWithoutOne)
{
    CommandFixture fixture;
    EXPECT_EQ(fixture.call("stop_mic_test"), "null"); // no dictation thread yet
    auto seen = fixture.record_dictation_commands();
    EXPECT_EQ(fixture.call("stop_mic_test"), "null");
    EXPECT_EQ(seen->receive_for(10s), "MicTestStop");
    // Exactly one stop arrives. The one sent while there was no dictation thread was not kept for
    // later.
    EXPECT_FALSE(seen->try_receive().has_value());
}

// Where no tray shows the program's icon, the page offers Quit itself: it asks whether
// a tray is there (each time: a panel may come up later) and quits through the program.
TEST(TrayStatus, AnswersWhetherATrayHostIsThereAndQuitEndsTheProgram)
{
    CommandFixture fixture;
    // A program that says nothing of a tray keeps the page as it was.
    EXPECT_EQ(fixture.call("get_tray_status"), R"({"hostPresent":true})");
    bool present = false;
    // The variable is captured by reference, so changing it below changes the next answer without
    // a new hook. An answer remembered from the first call would fail the test.
    fixture.services->tray_host_present = [&present] { return present; };
    EXPECT_EQ(fixture.call("get_tray_status"), R"({"hostPresent":false})");
    present = true;
    EXPECT_EQ(fixture.call("get_tray_status"), R"({"hostPresent":true})");

    EXPECT_EQ(fixture.call("quit_app"), "null"); // nothing to end
    int quits = 0;
    fixture.services->quit = [&quits] { ++quits; };
    EXPECT_EQ(fixture.call("quit_app"), "null");
    EXPECT_EQ(quits, 1);
}

// Either variable is enough, and a display that is set wins even over "x11". The session type is
// compared without regard to case but as a whole word, so "waylandish" does not count, and an
// empty display counts as unset.
TEST(WaylandSession, IsToldFromEitherVariable)
{
    struct Case {
        const char* session_type;
        const char* wayland_display;
        bool wayland;
    };
    const Case cases[] = {
        { "wayland", nullptr, true }, { "Wayland", nullptr, true }, { nullptr, "wayland-0", true },
        { "x11", "wayland-0", true }, { "x11", nullptr, false },    { "x11", "", false },
        { nullptr, nullptr, false },  { "tty", nullptr, false },    { "waylandish", nullptr, false },
    };
    for (const auto& c : cases) {
        // A null pointer cannot be formatted as a string, so it is named "unset" in the trace.
        SCOPED_TRACE(fmt::format("{} / {}", c.session_type ? c.session_type : "unset",
                                 c.wayland_display ? c.wayland_display : "unset"));
        EXPECT_EQ(tobrin::app::commands::is_wayland_session(c.session_type, c.wayland_display), c.wayland);
    }
}

TEST(WaylandNotice, ShowsInAWaylandSessionUntilDismissedAndStaysDismissed)
{
    using tobrin::app::commands::WaylandSession;
    auto notice_due = [](CommandFixture& fixture) {
        auto answer = fixture.call("get_app_info");
        EXPECT_TRUE(answer.has_value());
        // A failed call gives a JSON null, which equals neither true nor false, so the comparison
        // at the caller fails as well.
        return answer ? nlohmann::json::parse(*answer)["waylandNotice"] : nlohmann::json();
    };
    CommandFixture x11;
    EXPECT_EQ(notice_due(x11), false);

    CommandFixture fixture;
    fixture.services->wayland_session = WaylandSession::Yes;
    EXPECT_EQ(notice_due(fixture), true);
    EXPECT_EQ(notice_due(fixture), true) << "asking again is not dismissing";
    EXPECT_EQ(fixture.call("dismiss_wayland_notice"), "null");
    EXPECT_EQ(notice_due(fixture), false);
    // The next start reads the same data folder.
    EXPECT_TRUE(std::filesystem::exists(fixture.test.core->data_dir() / "wayland-notice-dismissed"));

    // A data folder that cannot take the marker: the refusal says so, and the notice
    // is still due rather than silently gone.
    CommandFixture broken;
    broken.services->wayland_session = WaylandSession::Yes;
    // A folder with the name of the marker's temporary file makes the writing fail, whatever
    // rights the test runs with.
    std::filesystem::create_directory(broken.test.core->data_dir() / "wayland-notice-dismissed.tmp");
    auto refused = broken.call("dismiss_wayland_notice");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with("the notice could not be marked as read: "))
        << refused.error().message();
    EXPECT_EQ(notice_due(broken), true);
}
