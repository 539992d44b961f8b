#include "app/program/setup.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tobrin::app;

namespace {

// Records each step by name; a step named in `failing` fails.
class RecordingSteps final : public SetupSteps {
public:
    std::vector<std::string> steps;
    std::string failing;
    // Answers start_hidden_setting(), which leaves no record, so the expected lists do not show
    // when the setting is read.
    bool hidden_setting { false };

    // Shared by the steps that can fail. The others append their names directly, so putting one of
    // those names in `failing` has no effect.
    std::expected<void, ProgramError> step(const std::string& name)
    {
        // Recorded before the failure check, so a failing step is still the last entry;
        // StopsAtTheFirstFailingStep relies on that.
        steps.push_back(name);
        if (name == failing)
            return std::unexpected(ProgramError(ProgramErrorKind::Thread, name + " failed"));
        return {};
    }

    std::expected<void, ProgramError> resolve_folders() override { return step("folders"); }
    void load_settings() override { steps.push_back("settings"); }
    bool start_hidden_setting() override { return hidden_setting; }
    void set_log_level() override { steps.push_back("log level"); }
    void log_start_line() override { steps.push_back("start line"); }
    std::expected<void, ProgramError> start_unmute_thread() override { return step("unmute"); }
    std::expected<void, ProgramError> open_history() override { return step("history"); }
    void allow_recordings_in_asset_scope() override { steps.push_back("asset scope"); }
    std::expected<void, ProgramError> create_speech_back_end() override { return step("speech"); }
    std::expected<void, ProgramError> start_sound_thread() override { return step("sounds"); }
    void create_core() override { steps.push_back("core"); }
    void start_mossline_import(ImportLaunch launch) override
    {
        steps.push_back(launch == ImportLaunch::StartFromBridge ? "import from the bridge" : "import");
    }
    void ensure_language_id_model() override { steps.push_back("language id"); }
    std::expected<void, ProgramError> open_windows(MainWindowAtStart main) override
    {
        // The two names differ, so a `failing` of "windows" only matches when the main window is
        // to be opened.
        return step(main == MainWindowAtStart::Open ? "windows" : "windows without main");
    }
    std::expected<void, ProgramError> build_tray() override { return step("tray"); }
    std::expected<void, ProgramError> start_dictation_thread() override { return step("dictation"); }
    void apply_shortcuts() override { steps.push_back("shortcuts"); }
    void send_dictation_command(const DictationCommand& command) override
    {
        steps.push_back("send " + debug_form(command));
    }
    void listen_for_second_launches() override { steps.push_back("second launches"); }
};

// The windows come right after the settings: their web process starts while the rest
// of the program is set up.
const std::vector<std::string> kFullStart { "folders",   "settings",       "log level",   "start line", "windows",
                                            "unmute",    "history",        "asset scope", "speech",     "sounds",
                                            "core",      "import",         "language id", "tray",       "dictation",
                                            "shortcuts", "second launches" };

} // namespace

TEST(RunSetup, RunsTheStepsInTheirOrder)
{
    RecordingSteps steps;
    // Default flags and a false hidden setting give the plain start: the main window opens and no
    // "send" entry appears.
    ASSERT_TRUE(run_setup(steps, {}));
    EXPECT_EQ(steps.steps, kFullStart);
}

TEST(RunSetup, ActsOnTheLaunchFlagsAtTheirPlace)
{
    LaunchFlags bridge;
    bridge.from_mossline = true;
    bridge.start_hidden = true;
    bridge.cancel = true;
    RecordingSteps steps;
    // Flag and setting both ask for a hidden start, yet the expected list keeps "windows" rather
    // than "windows without main", because the bridge overrides both.
    steps.hidden_setting = true;
    ASSERT_TRUE(run_setup(steps, bridge));
    std::vector<std::string> expected = kFullStart;
    // The import knows the bridge started it (its removal question follows the import);
    // its window opens anyway; the command goes out once the dictation thread and the
    // shortcuts are there.
    *std::find(expected.begin(), expected.end(), "import") = "import from the bridge";
    // Inserting before the last element puts the command between "shortcuts" and "second
    // launches": the 17 entries become 18, with "send Cancel" at index 16.
    expected.insert(expected.end() - 1, "send Cancel");
    EXPECT_EQ(steps.steps, expected);
}

TEST(RunSetup, StopsAtTheFirstFailingStep)
{
    // Each name must match a string passed to step() exactly, or nothing fails and the
    // ASSERT_FALSE below trips.
    for (std::string failing : { "folders", "history", "speech", "sounds", "windows", "tray", "dictation" }) {
        SCOPED_TRACE(failing);
        RecordingSteps steps;
        steps.failing = failing;
        auto done = run_setup(steps, {});
        // Must be fatal: error() may only be read when the result holds no value.
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message(), failing + " failed");
        EXPECT_EQ(steps.steps.back(), failing);
        // Second launches are never taken by a program that did not start.
        EXPECT_EQ(std::count(steps.steps.begin(), steps.steps.end(), "second launches"), 0);
    }
}

TEST(MainWindowAtStart, IsHeldBackOnlyForAHiddenStartOutsideTheBridge)
{
    struct Case {
        bool hidden_flag;
        bool hidden_setting;
        bool bridge;
        MainWindowAtStart expected;
    };
    using M = MainWindowAtStart;
    const Case cases[] = {
        { false, false, false, M::Open },   { true, false, false, M::HeldBack }, { false, true, false, M::HeldBack },
        { true, true, false, M::HeldBack }, { true, false, true, M::Open },      { false, true, true, M::Open },
        { true, true, true, M::Open },
    };
    for (const auto& c : cases) {
        LaunchFlags flags;
        flags.start_hidden = c.hidden_flag;
        flags.from_mossline = c.bridge;
        // On a mismatch the three inputs print as digits, so "101" means hidden flag, no hidden
        // setting, bridge.
        EXPECT_EQ(main_window_at_start(flags, c.hidden_setting), c.expected)
            << c.hidden_flag << c.hidden_setting << c.bridge;
    }
    // Toggle and cancel play no part in it.
    LaunchFlags toggle;
    toggle.toggle = 1;
    toggle.cancel = true;
    EXPECT_EQ(main_window_at_start(toggle, false), MainWindowAtStart::Open);
}

TEST(LaunchCommand, ToggleWinsOverCancel)
{
    LaunchFlags both;
    // A profile of 1 rather than 0 shows that the number is carried into the command and not
    // replaced by a default.
    both.toggle = 1;
    both.cancel = true;
    EXPECT_EQ(launch_command(both), DictationCommand(ToggleDictation { 1 }));
    LaunchFlags cancel;
    cancel.cancel = true;
    EXPECT_EQ(launch_command(cancel), DictationCommand(CancelDictation {}));
    EXPECT_EQ(launch_command({}), std::nullopt);
}
