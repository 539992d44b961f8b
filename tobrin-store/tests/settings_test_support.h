/*
 * Supplies the settings tests with a strict reader and a record full of awkward values. Together
 * they make a round trip: populated_settings() is written as JSON, decode_text() reads it back,
 * and the result must equal the original. The strict reader gives no value on bad input instead of
 * repairing it, so a writer mistake cannot hide behind a fallback.
 */
#pragma once

#include "tobrin-store/settings_decode.h"

#include <optional>
#include <string_view>

namespace tobrin::store::testing {

// The strict road of loading: parse, then decode; none when either step refuses.
inline std::optional<Settings> decode_text(std::string_view text)
{
    auto tree = base::read_json(text, kSettingsJsonPolicy);
    if (!tree)
        return std::nullopt;
    auto decoded = decode_settings_value(*tree);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// A record with every optional value set and every list filled, so that a round trip
// goes through every writer and reader.
inline Settings populated_settings()
{
    Settings s;
    s.schema_version = 3;
    s.shortcut.trigger = Trigger::combo({ "Shift", "Ctrl" }, "K");
    s.shortcut.activation = ActivationMode::Toggle;
    // The largest 64-bit unsigned value; a reader that went through a double would round it to
    // 2^64 and lose it.
    s.shortcut.hold_delay_ms = 18446744073709551615ull;
    // Present but empty, which must not come back as null; gemini_model below does the same.
    s.shortcut.lock_key = "";
    // The second profile is left at its defaults, so the list holds a filled and an unfilled
    // record side by side.
    s.profiles = {
        Profile { "Work", Trigger::modifier("Alt"), { "de", "en" }, EngineMode::Gemini, "small", "casual" },
        Profile {},
    };
    s.paste_last_shortcut = Trigger::combo({}, "F9");
    s.microphone_id = "pulse:alsa_input.usb";
    s.other_audio = OtherAudio::Mute;
    s.keep_mic_ready = false;
    // 0.1 has no exact binary form, so it shows whether the written digits lead back to the same
    // float.
    s.sound_volume = 0.1f;
    s.custom_sounds.stop = CustomSound { "stop.wav", "ding \"loud\".wav" };
    s.spoken_languages = { "en", "zh" };
    s.selected_model_id = "whisper-base";
    s.engine_mode = EngineMode::Gemini;
    s.gemini_model = "";
    s.gpu_device = 4294967295u;
    s.chinese_script = ChineseScript::TraditionalHongKong;
    s.model_idle_unload_minutes = 0;
    s.insert_mode = InsertMode::CopyOnly;
    s.auto_submit = AutoSubmit::ShiftEnter;
    s.paste_key = PasteKey::CtrlShiftV;
    // Mixes quotes, a newline, a tab and a bare control byte, each of which JSON must escape.
    s.after_command = "notify-send \"$TOBRIN_TEXT\"\n\ttail\x01";
    s.overlay_position = OverlayPosition::Hidden;
    s.overlay_style = OverlayStyle::Compact;
    s.theme = Theme::Dark;
    s.ui_language = "pt-BR";
    s.history_limit = 0;
    s.audio_retention = AudioRetention::days(4294967295u);
    s.custom_words = { "Tobrin", "Käsespätzle", "東京" };
    s.replacements = { { "colon", ":" }, { "", "" } };
    s.snippets = { { "my address", "1 Main St\nSpringfield" } };
    s.cleanup = CleanupSettings { true,   CleanupProvider::OpenAiCompatible,        "http://127.0.0.1:8080/v1", "llama",
                                  "mine", { { "mine", "Mine", "Fix \\ it / now" } } };
    s.onboarding_done = true;
    s.mossline_import_done = true;
    s.last_seen_version = "1.2.3";
    return s;
}

} // namespace tobrin::store::testing
