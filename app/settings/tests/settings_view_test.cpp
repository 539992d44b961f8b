/*
 * Pins how stored settings are turned into the values the settings page shows. Each test starts
 * from store::default_settings(), may change some fields, passes the whole object through
 * to_ui_settings and compares the result with the page's own words. Stored enums come out as short
 * strings, and triggers are compared with values built by the combo and modifier helpers. Only the
 * direction from store to page is covered here.
 */
#include "app/settings/settings_view.h"
#include "app/settings/tests/ui_trigger_cases.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tobrin::app;
using tobrin::store::AudioRetention;
using tobrin::store::Settings;
using tobrin::store::Trigger;
using tobrin::testing::combo;
using tobrin::testing::modifier;
namespace store = tobrin::store;

TEST(ToUiSettings, DefaultsShowThePageWords)
{
    const UiSettings view = to_ui_settings(store::default_settings());
    EXPECT_EQ(view.shortcut, modifier("LeftCtrl")); // the side-less Ctrl under its left-hand name
    EXPECT_EQ(view.activation_mode, "holdLock");
    EXPECT_EQ(view.hold_delay_ms, 600u);
    EXPECT_EQ(view.lock_key, "Shift");
    EXPECT_EQ(view.cancel_key, "Escape");
    EXPECT_EQ(view.other_audio, "keep");
    EXPECT_EQ(view.accelerator, "auto");
    EXPECT_EQ(view.chinese_script, "none");
    EXPECT_EQ(view.insert_mode, "paste");
    EXPECT_EQ(view.auto_submit, "none");
    EXPECT_EQ(view.paste_key, "ctrlV");
    EXPECT_EQ(view.overlay_position, "bottom");
    EXPECT_EQ(view.overlay_style, "live");
    EXPECT_EQ(view.theme, "system");
    EXPECT_EQ(view.ui_language, "system");
    EXPECT_EQ(view.history_limit, 0u);
    EXPECT_TRUE(view.keep_audio);
    EXPECT_FALSE(view.paste_last_shortcut.has_value());
    EXPECT_TRUE(view.profiles.empty());
    EXPECT_EQ(view.custom_sounds, UiCustomSounds {});
    EXPECT_EQ(view.cleanup.active_prompt_id, "clean_up");
    EXPECT_EQ(view.cleanup.provider, "gemini");
    // Only the ids are compared, so the wording of a prompt can change without failing this test,
    // while an added, missing or reordered built-in fails it. The user prompt test below leans on
    // the same order, with professional at index 1 and the first extra prompt at index 4.
    std::vector<std::string> ids;
    for (const auto& prompt : view.cleanup.prompts)
        ids.push_back(prompt.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "clean_up", "professional", "casual", "bullets" }));
}

// Each row changes stored fields and names the page field it must show.
TEST(ToUiSettings, EveryStoredValueHasItsPageForm)
{
    // The two functions let one table cover fields of different types: change may edit several
    // parts of Settings, and shown renders the chosen page field as a string, so a number goes
    // through std::to_string and the keep_audio flag becomes kept or dropped.
    struct Case {
        std::string name;
        std::function<void(Settings&)> change;
        std::function<std::string(const UiSettings&)> shown;
        std::string expected;
    };
    // The last three rows cover a mapping that loses detail: 30 days and forever both turn
    // keep_audio on, and never turns it off. The page flag alone cannot tell which period is
    // stored.
    const std::vector<Case> cases = {
        { "gpu off, device kept",
          [](Settings& s) {
              // The accelerator word joins two stored fields, and a disabled GPU wins over the
              // device number: this row shows cpu, not gpu:2. The next two rows set only the
              // device and leave use_gpu at its default, so device 0 shows as gpu:0 and stays
              // distinct from the auto of the defaults.
              s.use_gpu = false;
              s.gpu_device = 2;
          },
          [](const UiSettings& v) { return v.accelerator; }, "cpu" },
        { "gpu 0", [](Settings& s) { s.gpu_device = 0; }, [](const UiSettings& v) { return v.accelerator; }, "gpu:0" },
        { "gpu 12", [](Settings& s) { s.gpu_device = 12; }, [](const UiSettings& v) { return v.accelerator; },
          "gpu:12" },
        { "toggle", [](Settings& s) { s.shortcut.activation = store::ActivationMode::Toggle; },
          [](const UiSettings& v) { return v.activation_mode; }, "toggle" },
        { "hold only", [](Settings& s) { s.shortcut.activation = store::ActivationMode::HoldOnly; },
          [](const UiSettings& v) { return v.activation_mode; }, "holdOnly" },
        { "pause", [](Settings& s) { s.other_audio = store::OtherAudio::PauseMedia; },
          [](const UiSettings& v) { return v.other_audio; }, "pause" },
        { "mute", [](Settings& s) { s.other_audio = store::OtherAudio::Mute; },
          [](const UiSettings& v) { return v.other_audio; }, "mute" },
        { "taiwan", [](Settings& s) { s.chinese_script = store::ChineseScript::TraditionalTaiwan; },
          [](const UiSettings& v) { return v.chinese_script; }, "traditionalTw" },
        { "hong kong", [](Settings& s) { s.chinese_script = store::ChineseScript::TraditionalHongKong; },
          [](const UiSettings& v) { return v.chinese_script; }, "traditionalHk" },
        { "copy only", [](Settings& s) { s.insert_mode = store::InsertMode::CopyOnly; },
          [](const UiSettings& v) { return v.insert_mode; }, "copy" },
        { "ctrl enter", [](Settings& s) { s.auto_submit = store::AutoSubmit::CtrlEnter; },
          [](const UiSettings& v) { return v.auto_submit; }, "ctrlEnter" },
        // The delivery presses Shift+Enter for it: the page must not say Enter.
        { "shift enter", [](Settings& s) { s.auto_submit = store::AutoSubmit::ShiftEnter; },
          [](const UiSettings& v) { return v.auto_submit; }, "shiftEnter" },
        { "shift insert", [](Settings& s) { s.paste_key = store::PasteKey::ShiftInsert; },
          [](const UiSettings& v) { return v.paste_key; }, "shiftInsert" },
        { "top", [](Settings& s) { s.overlay_position = store::OverlayPosition::TopCenter; },
          [](const UiSettings& v) { return v.overlay_position; }, "top" },
        { "compact", [](Settings& s) { s.overlay_style = store::OverlayStyle::Compact; },
          [](const UiSettings& v) { return v.overlay_style; }, "compact" },
        { "openai compatible", [](Settings& s) { s.cleanup.provider = store::CleanupProvider::OpenAiCompatible; },
          [](const UiSettings& v) { return v.cleanup.provider; }, "openaiCompatible" },
        { "ui language", [](Settings& s) { s.ui_language = "pt-BR"; },
          [](const UiSettings& v) { return v.ui_language; }, "pt-BR" },
        { "history limit", [](Settings& s) { s.history_limit = 0; },
          [](const UiSettings& v) { return std::to_string(v.history_limit); }, "0" },
        { "days kept", [](Settings& s) { s.audio_retention = AudioRetention::days(30); },
          [](const UiSettings& v) { return std::string(v.keep_audio ? "kept" : "dropped"); }, "kept" },
        { "forever", [](Settings& s) { s.audio_retention = AudioRetention::forever(); },
          [](const UiSettings& v) { return std::string(v.keep_audio ? "kept" : "dropped"); }, "kept" },
        { "never", [](Settings& s) { s.audio_retention = AudioRetention::never(); },
          [](const UiSettings& v) { return std::string(v.keep_audio ? "kept" : "dropped"); }, "dropped" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh defaults for each row keep one row's change from leaking into the next, so the
        // order of the table does not matter.
        Settings settings = store::default_settings();
        c.change(settings);
        EXPECT_EQ(c.shown(to_ui_settings(settings)), c.expected);
    }
}

TEST(ToUiSettings, ShortcutsProfilesAndSoundsKeepTheirPlaces)
{
    Settings settings = store::default_settings();
    // A side-less modifier is shown under its left-hand name in a combination too: Ctrl and Shift
    // become LeftCtrl and LeftShift, in the stored order.
    settings.shortcut.trigger = Trigger::combo({ "Ctrl", "Shift" }, "K");
    settings.paste_last_shortcut = Trigger::modifier("RightCmd");
    // The first profile fills every field and the second leaves its optional ones empty, so both
    // the copied values and the preserved gaps are checked.
    settings.profiles = {
        { "  Work  ",
          Trigger::combo({ "Cmd", "RightAlt", "Fn" }, "F1"),
          { "en" },
          store::EngineMode::Gemini,
          "m",
          "p" },
        { "Bare", std::nullopt, {}, store::EngineMode::Local, std::nullopt, std::nullopt },
    };
    // Of the two strings, the page gets the second, Bell.mp3, and not stop.wav. The other sounds
    // stay unset and must come out as nullopt in their own slots.
    settings.custom_sounds.stop = store::CustomSound { "stop.wav", "Bell.mp3" };
    const UiSettings view = to_ui_settings(settings);
    EXPECT_EQ(view.shortcut, combo({ "LeftCtrl", "LeftShift" }, "K"));
    EXPECT_EQ(view.paste_last_shortcut, modifier("RightMeta"));
    // ASSERT stops the test here on a wrong size, because the lines below index into the vector.
    ASSERT_EQ(view.profiles.size(), 2u);
    // The spaces around the name survive, so the view does no trimming. Cmd gains a side and the
    // page's name, LeftMeta, while RightAlt keeps its side and Fn has none to gain.
    EXPECT_EQ(view.profiles[0],
              (UiProfile { "  Work  ", combo({ "LeftMeta", "RightAlt", "Fn" }, "F1"), { "en" }, "gemini", "m", "p" }));
    EXPECT_EQ(view.profiles[1], (UiProfile { "Bare", std::nullopt, {}, "local", std::nullopt, std::nullopt }));
    EXPECT_EQ(view.custom_sounds, (UiCustomSounds { std::nullopt, "Bell.mp3", std::nullopt }));
}

TEST(ToUiSettings, UserPromptsTakeTheBuiltInPlaceOrFollowIt)
{
    Settings settings = store::default_settings();
    // Starting from the four built-ins, the first mine matches no id and is appended at index 4,
    // professional replaces the built-in at index 1, and the second mine replaces the first one in
    // place. That makes 4 + 1 = 5 prompts, with the later entry winning for a repeated id.
    settings.cleanup.custom_prompts = {
        { "mine", "Mine", "first" },
        { "professional", "Office", "formal" },
        { "mine", "Mine again", "second" },
    };
    settings.cleanup.prompt_id = "gone";
    const UiCleanup cleanup = to_ui_settings(settings).cleanup;
    ASSERT_EQ(cleanup.prompts.size(), 5u);
    EXPECT_EQ(cleanup.prompts[1], (UiPrompt { "professional", "Office", "formal" }));
    EXPECT_EQ(cleanup.prompts[4], (UiPrompt { "mine", "Mine again", "second" }));
    EXPECT_EQ(cleanup.active_prompt_id, "gone"); // shown even when no prompt has it
}
