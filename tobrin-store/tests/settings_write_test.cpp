/*
 * Pins down the JSON text that write_settings_json() produces, byte for byte where the layout
 * matters, and then decodes it to show that no value is lost. The default record is compared as a
 * whole, while nested lists, floats and escapes are looked up as fragments of a larger text. The
 * last test uses render_settings_json(), which also reports whether it had to replace bytes that
 * are not UTF-8.
 */
#include "settings_test_support.h"
#include "tobrin-store/settings_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tobrin::store;
using tobrin::store::testing::decode_text;
using tobrin::store::testing::populated_settings;

namespace {

// The text starts right at the brace and ends right after the last one, with no final newline.
// Field order, two-space indents and the short form of empty lists all count, so a new or moved
// field in the settings has to be entered here as well.
constexpr std::string_view kDefaultText = R"({
  "schema_version": 1,
  "shortcut": {
    "trigger": {
      "type": "modifier",
      "key": "Ctrl"
    },
    "activation": "hold_lock",
    "hold_delay_ms": 600,
    "lock_key": "Shift",
    "cancel_key": "Escape"
  },
  "profiles": [],
  "paste_last_shortcut": null,
  "microphone_id": null,
  "other_audio": "keep_playing",
  "keep_mic_ready": true,
  "sounds_enabled": true,
  "sound_volume": 0.5,
  "custom_sounds": {
    "start": null,
    "stop": null,
    "cancel": null
  },
  "spoken_languages": [],
  "selected_model_id": null,
  "engine_mode": "local",
  "gemini_model": "gemini-flash-latest",
  "translate_to_english": false,
  "use_gpu": true,
  "gpu_device": null,
  "chinese_script": null,
  "model_idle_unload_minutes": 10,
  "insert_mode": "paste",
  "trailing_space": true,
  "auto_submit": null,
  "clipboard_restore_delay_ms": 150,
  "paste_key": "ctrl_v",
  "after_command_enabled": false,
  "after_command": "",
  "overlay_position": "bottom_center",
  "overlay_style": "full",
  "theme": "system",
  "ui_language": null,
  "start_at_login": false,
  "start_hidden": false,
  "show_tray_icon": true,
  "check_updates": true,
  "debug_mode": false,
  "history_limit": null,
  "audio_retention": {
    "days": 7
  },
  "custom_words": [],
  "replacements": [],
  "snippets": [],
  "remove_fillers": true,
  "cleanup": {
    "enabled": false,
    "provider": "gemini",
    "base_url": "",
    "model": "",
    "prompt_id": "clean_up",
    "custom_prompts": []
  },
  "onboarding_done": false,
  "mossline_import_done": false,
  "last_seen_version": null
})";

TEST(SettingsWrite, WritesTheDefaultsInTheExactFileLayout)
{
    EXPECT_EQ(write_settings_json(default_settings()), kDefaultText);
}

TEST(SettingsWrite, WritesNestedListsAndRecordsOneItemPerLine)
{
    Settings s;
    s.profiles = { Profile { "Work", std::nullopt, { "de", "en" }, EngineMode::Gemini, std::nullopt, std::nullopt } };
    s.shortcut.trigger = Trigger::combo({ "Shift", "Ctrl" }, "K");
    s.audio_retention = AudioRetention::forever();
    std::string text = write_settings_json(s);
    // The fragment includes the leading spaces and the closing comma, so it checks the indent at
    // each depth while the rest of the file may change. Empty optionals are written as null and
    // not left out.
    EXPECT_NE(text.find(R"(  "profiles": [
    {
      "name": "Work",
      "trigger": null,
      "spoken_languages": [
        "de",
        "en"
      ],
      "engine_mode": "gemini",
      "model_id": null,
      "cleanup_prompt_id": null
    }
  ],
)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(    "trigger": {
      "type": "combo",
      "mods": [
        "Shift",
        "Ctrl"
      ],
      "key": "K"
    },
)"),
              std::string::npos)
        << text;
    // This retention is a bare string, whereas a number of days is an object such as {"days": 7}.
    EXPECT_NE(text.find("  \"audio_retention\": \"forever\",\n"), std::string::npos);
}

TEST(SettingsWrite, EveryValueReadsBackEqualAndWritesTheSameText)
{
    Settings s = populated_settings();
    std::string text = write_settings_json(s);
    auto decoded = decode_text(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, s);
    // Comparing the text a second time also catches a difference that the equality of the records
    // would not notice.
    EXPECT_EQ(write_settings_json(*decoded), text);
    EXPECT_EQ(*decode_text(write_settings_json(default_settings())), default_settings());
}

TEST(SettingsWrite, WritesTheVolumeAsTheShortestFloatThatReadsBack)
{
    struct Case {
        float volume;
        std::string_view written;
    };
    // 1.0 is written "1.0": a whole volume keeps its fraction so the file shows a float.
    const Case cases[] = {
        { 0.5f, "0.5" },
        { 1.0f, "1.0" },
        { 0.0f, "0.0" },
        { 0.1f, "0.1" },
        { 0.7f, "0.7" },
        { 7.0f, "7.0" },
        { -0.25f, "-0.25" },
        { 1e-7f, "1e-7" },
        { 3.0e20f, "3e20" },
        { 16777216.0f, "16777216.0" },
        { std::numeric_limits<float>::infinity(), "null" },
        { std::numeric_limits<float>::quiet_NaN(), "null" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        Settings s;
        s.sound_volume = c.volume;
        std::string text = write_settings_json(s);
        // The newline before the name and the comma after the number fence the value in: a search
        // for 0.1 alone would also accept 0.10000000149.
        EXPECT_NE(text.find(fmt::format("\n  \"sound_volume\": {},\n", c.written)), std::string::npos) << text;
        if (std::isfinite(c.volume)) {
            auto back = decode_text(text);
            ASSERT_TRUE(back.has_value());
            // Compared exactly and not within a tolerance, because the shortest text must still
            // lead back to the very same float.
            EXPECT_EQ(back->sound_volume, c.volume);
        } else {
            // null is not a volume: the strict decode refuses it (loading salvages 0.5).
            EXPECT_FALSE(decode_text(text).has_value());
        }
    }
}

TEST(SettingsWrite, EscapesOnlyWhatJsonRequires)
{
    Settings s;
    s.after_command = "say \"hi\" \\ and/or\b\f\n\r\t\x01\x1f\x7f é 東";
    std::string text = write_settings_json(s);
    EXPECT_NE(text.find(R"("after_command": "say \"hi\" \\ and/or\b\f\n\r\t\u0001\u001f)"
                        "\x7f é 東\""),
              std::string::npos)
        << text;
    EXPECT_EQ(decode_text(text)->after_command, s.after_command);
}

TEST(SettingsWrite, MendsBytesThatAreNotUtf8AndSaysSo)
{
    Settings s;
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape; the d further down is split off for the same reason.
    s.after_command = "a\xff"
                      "b";
    auto rendered = render_settings_json(s);
    EXPECT_TRUE(rendered.replaced_invalid_utf8);
    // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8, and its neighbours stay. The output
    // is therefore valid JSON, but it no longer equals the input, which is what the flag tells the
    // caller.
    EXPECT_EQ(decode_text(rendered.text)->after_command, "a\xEF\xBF\xBD"
                                                         "b");
    // Umlauts, Chinese characters and control bytes are valid UTF-8 and must not raise the flag.
    EXPECT_FALSE(render_settings_json(populated_settings()).replaced_invalid_utf8);
    // One replacement per maximal ill-formed part: a character cut after two of its
    // three bytes is one U+FFFD, not two.
    s.after_command = "c\xE2\x82"
                      "d";
    EXPECT_EQ(decode_text(render_settings_json(s).text)->after_command, "c\xEF\xBF\xBD"
                                                                        "d");
}

} // namespace
