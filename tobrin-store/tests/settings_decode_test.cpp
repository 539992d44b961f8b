/*
 * Fixes which JSON texts the strict settings decoder takes and what they turn into. One table
 * holds texts that must give no value; the other pairs each text with the change it makes to the
 * default settings, and the whole decoded record is compared with that. Both lean on the equality
 * of the settings types, so the last test checks that equality tells apart values that differ only
 * in order, kind or a single field.
 */
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tobrin::store;
using tobrin::store::testing::decode_text;

namespace {

// Each row is a settings object that some rule of the format refuses; any one of them
// must fail the whole record, not just its own key.
constexpr std::string_view kRefused[] = {
    // integer widths and kinds
    R"({"clipboard_restore_delay_ms": 150.0})",
    R"({"clipboard_restore_delay_ms": 1.5e2})",
    R"({"model_idle_unload_minutes": -1})",
    R"({"model_idle_unload_minutes": -0})",
    R"({"gpu_device": 4294967296})",
    R"({"schema_version": "1"})",
    R"({"shortcut": {"hold_delay_ms": 600.0}})",
    R"({"shortcut": {"hold_delay_ms": -1}})",
    R"({"shortcut": {"hold_delay_ms": "600"}})",
    R"({"shortcut": {"hold_delay_ms": 18446744073709551616}})",
    // null where the key is not optional
    R"({"gemini_model": null})",
    R"({"custom_words": null})",
    R"({"shortcut": null})",
    R"({"cleanup": null})",
    R"({"profiles": null})",
    R"({"custom_sounds": null})",
    R"({"insert_mode": null})",
    R"({"keep_mic_ready": null})",
    R"({"shortcut": {"lock_key": null}})",
    R"({"profiles": [{"name": null}]})",
    R"({"cleanup": {"provider": null}})",
    // wrong kinds
    R"({"sound_volume": "1"})",
    R"({"keep_mic_ready": 1})",
    R"({"profiles": {}})",
    R"({"custom_words": ["a", 1]})",
    R"({"spoken_languages": "en"})",
    // triggers
    R"({"shortcut": {"trigger": {"key": "Ctrl"}}})",
    R"({"shortcut": {"trigger": {"type": "Modifier", "key": "Ctrl"}}})",
    R"({"shortcut": {"trigger": {"type": "modifier"}}})",
    R"({"shortcut": {"trigger": {"type": "combo", "key": "K"}}})",
    R"({"shortcut": {"trigger": {"type": "combo", "mods": ["Ctrl", 1], "key": "K"}}})",
    R"({"shortcut": {"trigger": {"type": 1, "key": "K"}}})",
    R"({"shortcut": {"trigger": ["modifier"]}})",
    R"({"shortcut": {"trigger": ["modifier", "Ctrl", "x"]}})",
    R"({"shortcut": {"trigger": ["combo", "K"]}})",
    R"({"shortcut": {"trigger": []}})",
    R"({"shortcut": {"trigger": "Ctrl"}})",
    R"({"paste_last_shortcut": {"type": "combo", "mods": [], "key": null}})",
    // record arrays longer than the record
    R"({"shortcut": [{"type": "modifier", "key": "Ctrl"}, "toggle", 600, "Shift", "Escape", "x"]})",
    R"({"replacements": [["a", "b", "c"]]})",
    R"({"replacements": [{"from": null}]})",
    // required fields
    R"({"custom_sounds": {"start": {"file": "start.wav"}}})",
    R"({"custom_sounds": {"start": ["start.wav"]}})",
    R"({"cleanup": {"custom_prompts": [{"id": "a", "name": "A"}]}})",
    R"({"cleanup": {"custom_prompts": [["a", "A"]]}})",
    // enumeration words
    R"({"theme": "Dark"})",
    R"({"theme": " dark"})",
    R"({"theme": {"dark": 0}})",
    R"({"theme": {}})",
    R"({"theme": {"dark": null, "light": null}})",
    R"({"paste_key": 1})",
    R"({"overlay_style": ["full"]})",
    R"({"shortcut": {"activation": "hold"}})",
    // audio retention
    R"({"audio_retention": {"days": 4294967296}})",
    R"({"audio_retention": {"days": -1}})",
    R"({"audio_retention": {"days": 7.5}})",
    R"({"audio_retention": {"days": 7.0}})",
    R"({"audio_retention": {"days": null}})",
    R"({"audio_retention": {"days": "7"}})",
    R"({"audio_retention": "days"})",
    R"({"audio_retention": {"days": 7, "weeks": 1}})",
    R"({"audio_retention": {"forever": 1}})",
    R"({"audio_retention": "Forever"})",
};

// Integers must be written as plain digits: 150.0 and 1.5e2 are refused although both equal 150,
// and so is -0. The too-large rows sit one past the limit: 4294967296 is 2^32 for the 32-bit
// fields, 18446744073709551616 is 2^64 for the hold delay. A trigger is not completed from the
// default one, so a missing type, key or mods fails. Enumeration words match exactly, and their
// object form needs one known key with null as its value.
TEST(SettingsDecode, RefusesEveryMalformedValueAsAWhole)
{
    for (auto text : kRefused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decode_text(text).has_value());
    }
}

// A row states just its difference from the defaults, so a new settings field needs no edit here
// unless a row sets it. An empty function means the text must decode to exactly the defaults.
struct Accepted {
    std::string_view text;
    std::function<void(Settings&)> expected_change; // applied to the defaults
};

// A record may come as an object, where absent keys keep their defaults and unknown ones are
// ignored, or as an array read by position, which may stop early if what is left out is not
// required. The limits refused above are met from below here: 4294967295 and 18446744073709551615
// both pass. The volume is a float, so whole numbers and exponents are fine, and -2.5e1 arrives as
// -25 without being clamped.
TEST(SettingsDecode, AcceptsEveryFormTheFormatAllows)
{
    const Accepted cases[] = {
        { "{}", [](Settings&) {} },
        { R"({"sound_volume": 1})", [](Settings& s) { s.sound_volume = 1.0f; } },
        { R"({"sound_volume": -2.5e1})", [](Settings& s) { s.sound_volume = -25.0f; } },
        { R"({"sound_volume": 0.1})", [](Settings& s) { s.sound_volume = 0.1f; } },
        { R"({"history_limit": null, "gpu_device": 4294967295})", [](Settings& s) { s.gpu_device = 4294967295u; } },
        { R"({"history_limit": 0})", [](Settings& s) { s.history_limit = 0u; } },
        // keys match byte for byte; the old key is migrated by loading, not here
        { R"({"Theme": "dark", "theme ": "dark", "mute_while_recording": true})", [](Settings&) {} },
        { R"({"shortcut": {}})", [](Settings&) {} },
        { R"({"shortcut": {"hold_delay_ms": 800}})", [](Settings& s) { s.shortcut.hold_delay_ms = 800; } },
        { R"({"shortcut": {"hold_delay_ms": 0}})", [](Settings& s) { s.shortcut.hold_delay_ms = 0; } },
        { R"({"shortcut": {"hold_delay_ms": 18446744073709551615}})",
          [](Settings& s) { s.shortcut.hold_delay_ms = 18446744073709551615ull; } },
        { R"({"shortcut": {"lock_key": "", "unknown": [1, {}]}})", [](Settings& s) { s.shortcut.lock_key = ""; } },
        { R"({"shortcut": [["combo", ["Ctrl"], "K"], "toggle"]})",
          [](Settings& s) {
              // The outer array gives the first two positions of the shortcut, trigger and
              // activation; the hold delay and what follows keep their defaults. The trigger is
              // itself an array: type, mods, key.
              s.shortcut.trigger = Trigger::combo({ "Ctrl" }, "K");
              s.shortcut.activation = ActivationMode::Toggle;
          } },
        { R"({"shortcut": {"trigger": {"key": "Alt", "mods": ["Ctrl"], "type": "modifier"}}})",
          [](Settings& s) { s.shortcut.trigger = Trigger::modifier("Alt"); } },
        { R"({"shortcut": {"trigger": {"type": "combo", "mods": [], "key": "F9", "extra": null}}})",
          [](Settings& s) { s.shortcut.trigger = Trigger::combo({}, "F9"); } },
        { R"({"paste_last_shortcut": ["modifier", "Ctrl"]})",
          [](Settings& s) { s.paste_last_shortcut = Trigger::modifier("Ctrl"); } },
        { R"({"paste_last_shortcut": ["combo", ["Shift", "Ctrl"], "K"]})",
          [](Settings& s) {
              // The modifiers keep the order of the text. Sorting them while decoding would fail
              // this row, since equality compares them in order.
              s.paste_last_shortcut = Trigger::combo({ "Shift", "Ctrl" }, "K");
          } },
        { R"({"paste_last_shortcut": null})", [](Settings&) {} },
        { R"({"profiles": [{}, {"trigger": null, "model_id": null, "engine_mode": {"gemini": null}}]})",
          [](Settings& s) {
              // The first profile comes from an empty object and the second has null for its
              // trigger and model, so both equal a default profile until the engine mode is set.
              s.profiles.resize(2);
              s.profiles[1].engine_mode = EngineMode::Gemini;
          } },
        { R"({"profiles": [["Work", ["modifier", "Alt"], ["de"], "gemini", "m"]]})",
          [](Settings& s) {
              // The initialisers follow the order of the array text. The text has five items, so
              // the sixth field stays empty; a field inserted before it would shift the meaning of
              // array records already written.
              s.profiles = { Profile {
                  "Work", Trigger::modifier("Alt"), { "de" }, EngineMode::Gemini, "m", std::nullopt } };
          } },
        { R"({"custom_sounds": {"stop": null}})", [](Settings&) {} },
        { R"({"custom_sounds": [null, ["stop.ogg", "Bell"]]})",
          [](Settings& s) {
              // The null in the first position leaves the start sound unset. The stop sound needs
              // both its parts, as one with the file name alone is refused.
              s.custom_sounds.stop = CustomSound { "stop.ogg", "Bell" };
          } },
        { R"({"theme": {"dark": null}})", [](Settings& s) { s.theme = Theme::Dark; } },
        { R"({"chinese_script": null, "auto_submit": null})", [](Settings&) {} },
        { R"({"chinese_script": "traditional_taiwan", "auto_submit": {"ctrl_enter": null}})",
          [](Settings& s) {
              // The two enumeration forms side by side: a bare word here, an object with a null
              // value for the next field.
              s.chinese_script = ChineseScript::TraditionalTaiwan;
              s.auto_submit = AutoSubmit::CtrlEnter;
          } },
        { R"({"audio_retention": {"days": 0}})", [](Settings& s) { s.audio_retention = AudioRetention::days(0); } },
        { R"({"audio_retention": {"days": 4294967295}})",
          [](Settings& s) { s.audio_retention = AudioRetention::days(4294967295u); } },
        { R"({"audio_retention": {"forever": null}})",
          [](Settings& s) { s.audio_retention = AudioRetention::forever(); } },
        { R"({"audio_retention": "never"})", [](Settings& s) { s.audio_retention = AudioRetention::never(); } },
        { R"({"cleanup": {}})", [](Settings&) {} },
        { R"({"cleanup": [true]})", [](Settings& s) { s.cleanup.enabled = true; } },
        { R"({"cleanup": {"model": "m", "temperature": 3}})", [](Settings& s) { s.cleanup.model = "m"; } },
        { R"({"cleanup": {"custom_prompts": [["a", "A", "do"]]}})",
          [](Settings& s) {
              s.cleanup.custom_prompts = { { "a", "A", "do" } };
          } },
        { R"({"replacements": [{}, ["x"]], "snippets": [{"text": "t"}]})",
          [](Settings& s) {
              // Unlike a custom prompt, a replacement has no required part: the empty object gives
              // two empty texts, and the one-item array fills the first and leaves the second
              // empty.
              s.replacements = { { "", "" }, { "x", "" } };
              s.snippets = { { "", "t" } };
          } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Made afresh for each row so that no change carries over to the next. Comparing whole
        // records also catches a key that disturbs a field the row does not mention.
        Settings expected = default_settings();
        c.expected_change(expected);
        auto decoded = decode_text(c.text);
        // Must stop the test on failure, because the next line dereferences the result.
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, expected);
    }
}

// If equality skipped a field, the table above could pass with that field decoded wrongly.
TEST(SettingsRecords, CompareFieldByFieldAndInOrder)
{
    EXPECT_NE(Trigger::combo({ "Ctrl", "Shift" }, "K"), Trigger::combo({ "Shift", "Ctrl" }, "K"));
    // Same key and no modifiers on either side: the kind alone must make them differ.
    EXPECT_NE(Trigger::modifier("K"), Trigger::combo({}, "K"));
    // Only the day count of the days form matters.
    EXPECT_EQ(AudioRetention::never(), AudioRetention::never());
    EXPECT_NE(AudioRetention::days(7), AudioRetention::days(30));
    // Zero days is a limit in its own right, not another way to say that there is none.
    EXPECT_NE(AudioRetention::days(0), AudioRetention::forever());
    Profile renamed;
    renamed.name = "x";
    EXPECT_NE(renamed, Profile {});
}

} // namespace
