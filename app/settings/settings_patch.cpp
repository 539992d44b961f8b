#include "app/settings/settings_patch.h"

#include "app/settings/settings_from_ui.h"
#include "app/settings/settings_view.h"
#include "app/settings/shortcut_conflicts.h"
#include "app/settings/ui_settings_json.h"
#include "app/text/cleanup_prompts.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-hotkeys/config.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cmath>
#include <optional>

namespace tobrin::app {

namespace {

using PatchOutcome = std::expected<void, UiSettingsError>;

UiSettingsError refused(std::string text)
{
    return UiSettingsError(UiSettingsErrorKind::Refused, std::move(text));
}

constexpr std::size_t kMaxProfiles = 2;
constexpr std::size_t kMaxUiLanguageBytes = 10;
constexpr std::size_t kMaxVersionBytes = 32;

// The stored value whose page word is `word`, among `values`.
template<class T, std::size_t N>
std::optional<T> from_ui_word(std::string_view word, const std::array<T, N>& values)
{
    for (const auto& value : values) {
        if (ui_word(value) == word)
            return value;
    }
    return std::nullopt;
}

template<class T, std::size_t N>
PatchOutcome convert_word(std::string_view key, std::string_view word, const std::array<T, N>& values, T& stored)
{
    auto value = from_ui_word(word, values);
    if (!value)
        return std::unexpected(invalid_value_error(key, word));
    stored = *value;
    return {};
}

std::optional<std::string> patch_none_if_empty(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

// A NaN volume is the same value as itself: a stored one the page did not touch is
// unchanged.
bool same_volume(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Writes the shortcut set: the main shortcut, its hold delay (within the listener's
// bounds), the lock key (Shift only), the cancel key (Escape, Backspace or F12), the
// activation mode, the extra shortcuts (at most kMaxProfiles) and the paste-last
// shortcut. A value is checked only when the patch changed it; a changed key that
// can make two shortcuts clash is then checked against all the others.
PatchOutcome apply_shortcut_keys(const UiSettings& old_view, const UiSettings& view, store::Settings& next)
{
    const bool shortcut_changed = !ui_triggers_equal(old_view.shortcut, view.shortcut);
    if (shortcut_changed)
        next.shortcut.trigger = trigger_from_ui(view.shortcut);

    if (view.hold_delay_ms != old_view.hold_delay_ms) {
        if (view.hold_delay_ms < hotkeys::kMinHoldMs || view.hold_delay_ms > hotkeys::kMaxHoldMs)
            return std::unexpected(invalid_value_error("holdDelayMs", fmt::format("{}", view.hold_delay_ms)));
        next.shortcut.hold_delay_ms = view.hold_delay_ms;
    }

    if (view.lock_key != old_view.lock_key) {
        if (view.lock_key != "Shift")
            return std::unexpected(invalid_value_error("lockKey", view.lock_key));
        next.shortcut.lock_key = view.lock_key;
    }

    const bool cancel_changed = view.cancel_key != old_view.cancel_key;
    if (cancel_changed) {
        if (view.cancel_key != "Escape" && view.cancel_key != "Backspace" && view.cancel_key != "F12")
            return std::unexpected(invalid_value_error("cancelKey", view.cancel_key));
        next.shortcut.cancel_key = view.cancel_key;
    }

    const bool activation_changed = view.activation_mode != old_view.activation_mode;
    if (activation_changed) {
        constexpr std::array kModes { store::ActivationMode::HoldLock, store::ActivationMode::Toggle,
                                      store::ActivationMode::HoldOnly };
        if (auto converted = convert_word("activationMode", view.activation_mode, kModes, next.shortcut.activation);
            !converted)
            return converted;
    }

    const bool profiles_changed = view.profiles.size() != old_view.profiles.size()
                                  || !ui_profiles_equal(view.profiles, old_view.profiles);
    if (profiles_changed) {
        if (view.profiles.size() > kMaxProfiles)
            return std::unexpected(refused(fmt::format("at most {} extra shortcuts", kMaxProfiles)));
        auto profiles = profiles_from_ui(view.profiles);
        if (!profiles)
            return std::unexpected(profiles.error());
        next.profiles = std::move(*profiles);
    }

    const bool paste_last_changed =
        old_view.paste_last_shortcut.has_value() != view.paste_last_shortcut.has_value()
        || (view.paste_last_shortcut && !ui_triggers_equal(*old_view.paste_last_shortcut, *view.paste_last_shortcut));
    if (paste_last_changed) {
        next.paste_last_shortcut.reset();
        if (view.paste_last_shortcut)
            next.paste_last_shortcut = trigger_from_ui(*view.paste_last_shortcut);
    }

    // The hold delay and the lock key alone cannot make two shortcuts clash.
    if (shortcut_changed || cancel_changed || activation_changed || profiles_changed || paste_last_changed)
        return check_shortcut_conflicts(next);
    return {};
}

PatchOutcome apply_cleanup(const UiCleanup& cleanup, store::Settings& next)
{
    if (cleanup.prompts.empty())
        return std::unexpected(refused("at least one clean-up prompt is needed"));
    if (!prompt_list_has_id(cleanup.prompts, cleanup.active_prompt_id))
        return std::unexpected(invalid_value_error("cleanup.activePromptId", cleanup.active_prompt_id));
    auto provider = parse_cloud_provider(cleanup.provider);
    if (!provider)
        return std::unexpected(refused(provider.error().detail()));
    next.cleanup = store::CleanupSettings {
        .enabled = cleanup.enabled,
        .provider = *provider,
        .base_url = base::trimmed(cleanup.base_url),
        .model = base::trimmed(cleanup.model),
        .prompt_id = cleanup.active_prompt_id,
        .custom_prompts = custom_prompts_from_ui(cleanup.prompts),
    };
    return {};
}

// Every other key, in the order the page lists them: microphone and sounds, languages
// and engine, insertion and the after-dictation command, the pill and the page,
// history and start-up, text rules, clean-up, and the last seen version. A check that
// can refuse a value looks at it only when the patch changed it; an unchanged key
// keeps the stored value, after the normalisations that cannot fail. The first
// refusal ends the patch with nothing applied.
PatchOutcome apply_other_keys(const UiSettings& old_view, const UiSettings& view, store::Settings& next)
{
    next.microphone_id = patch_none_if_empty(view.microphone_id);

    constexpr std::array kOtherAudio { store::OtherAudio::KeepPlaying, store::OtherAudio::PauseMedia,
                                       store::OtherAudio::Mute };
    if (auto converted = convert_word("otherAudio", view.other_audio, kOtherAudio, next.other_audio); !converted)
        return converted;

    next.keep_mic_ready = view.keep_mic_ready;
    next.sounds_enabled = view.sounds_enabled;

    if (!same_volume(view.sound_volume, old_view.sound_volume)) {
        if (!(view.sound_volume >= 0.0f && view.sound_volume <= 1.0f))
            return std::unexpected(invalid_value_error("soundVolume", plain_float_text(view.sound_volume)));
        next.sound_volume = view.sound_volume;
    }

    if (!ui_custom_sounds_equal(view.custom_sounds, old_view.custom_sounds))
        return std::unexpected(refused("customSounds is changed with set_custom_sound / reset_custom_sound"));

    if (view.spoken_languages != old_view.spoken_languages) {
        if (has_bad_language_code(view.spoken_languages))
            return std::unexpected(
                invalid_value_error("spokenLanguages", fmt::format("{}", fmt::join(view.spoken_languages, ","))));
        next.spoken_languages = view.spoken_languages;
    }

    next.translate_to_english = view.translate_to_english;

    constexpr std::array kEngines { store::EngineMode::Local, store::EngineMode::Gemini };
    if (auto converted = convert_word("engineMode", view.engine_mode, kEngines, next.engine_mode); !converted)
        return converted;

    next.selected_model_id = patch_none_if_empty(view.model_id);
    next.use_gpu = view.use_gpu;

    if (view.accelerator != old_view.accelerator) {
        // The accelerator names the GPU choice whole, so it wins over useGpu.
        auto choice = parse_accelerator(view.accelerator);
        if (!choice)
            return std::unexpected(choice.error());
        next.use_gpu = choice->use_gpu;
        next.gpu_device = choice->gpu_device;
    } else if (view.use_gpu != old_view.use_gpu) {
        next.gpu_device.reset();
    }

    auto script = parse_chinese_script(view.chinese_script);
    if (!script)
        return std::unexpected(script.error());
    next.chinese_script = *script;

    next.model_idle_unload_minutes = view.model_idle_unload_min;

    constexpr std::array kInsertModes { store::InsertMode::Paste, store::InsertMode::Type,
                                        store::InsertMode::CopyOnly };
    if (auto converted = convert_word("insertMode", view.insert_mode, kInsertModes, next.insert_mode); !converted)
        return converted;

    next.trailing_space = view.trailing_space;

    constexpr std::array kPasteKeys { store::PasteKey::CtrlV, store::PasteKey::ShiftInsert,
                                      store::PasteKey::CtrlShiftV };
    if (auto converted = convert_word("pasteKey", view.paste_key, kPasteKeys, next.paste_key); !converted)
        return converted;

    next.after_command_enabled = view.after_command_enabled;
    next.after_command = base::trimmed(view.after_command);

    if (view.auto_submit != old_view.auto_submit) {
        constexpr std::array<std::optional<store::AutoSubmit>, 4> kSubmits { std::nullopt, store::AutoSubmit::Enter,
                                                                             store::AutoSubmit::CtrlEnter,
                                                                             store::AutoSubmit::ShiftEnter };
        if (auto converted = convert_word("autoSubmit", view.auto_submit, kSubmits, next.auto_submit); !converted)
            return converted;
    }

    constexpr std::array kPositions { store::OverlayPosition::BottomCenter, store::OverlayPosition::TopCenter,
                                      store::OverlayPosition::Hidden };
    if (auto converted = convert_word("overlayPosition", view.overlay_position, kPositions, next.overlay_position);
        !converted)
        return converted;

    constexpr std::array kStyles { store::OverlayStyle::Full, store::OverlayStyle::Compact };
    if (auto converted = convert_word("overlayStyle", view.overlay_style, kStyles, next.overlay_style); !converted)
        return converted;

    constexpr std::array kThemes { store::Theme::System, store::Theme::Light, store::Theme::Dark };
    if (auto converted = convert_word("theme", view.theme, kThemes, next.theme); !converted)
        return converted;

    if (view.ui_language.empty() || view.ui_language == "system") {
        next.ui_language.reset();
    } else if (view.ui_language != old_view.ui_language) {
        if (view.ui_language.size() > kMaxUiLanguageBytes || has_bad_ui_language_char(view.ui_language))
            return std::unexpected(invalid_value_error("uiLanguage", view.ui_language));
        next.ui_language = view.ui_language;
    }

    next.history_limit.reset();
    if (view.history_limit != 0)
        next.history_limit = view.history_limit;

    next.start_at_login = view.start_at_login;
    next.start_hidden = view.start_hidden;
    next.show_tray_icon = view.show_tray_icon;
    next.check_updates = view.check_updates;

    // Unchanged, a stored number of days survives: the page shows only kept or not.
    if (view.keep_audio != old_view.keep_audio)
        next.audio_retention = view.keep_audio ? store::AudioRetention::forever() : store::AudioRetention::never();

    next.replacements = replacements_from_ui(view.replacements);
    next.snippets = snippets_from_ui(view.snippets);
    next.custom_words = custom_words_from_ui(view.custom_words);
    next.remove_fillers = view.remove_fillers;

    if (!ui_cleanup_equal(view.cleanup, old_view.cleanup)) {
        if (auto applied = apply_cleanup(view.cleanup, next); !applied)
            return applied;
    }

    next.gemini_model = base::trimmed(view.gemini_model);
    next.onboarding_done = view.onboarding_done;
    next.debug_mode = view.debug_mode;

    if (view.last_seen_version != old_view.last_seen_version) {
        if (!view.last_seen_version) {
            next.last_seen_version.reset();
        } else {
            const auto& version = *view.last_seen_version;
            if (version.empty() || version.size() > kMaxVersionBytes || has_bad_version_char(version))
                return std::unexpected(invalid_value_error("lastSeenVersion", version));
            next.last_seen_version = version;
        }
    }
    // schemaVersion is read by no rule: the stored format version is not the page's to set.
    return {};
}

} // namespace

std::expected<store::Settings, UiSettingsError> apply_settings_patch(const store::Settings& current,
                                                                     const nlohmann::json& patch)
{
    if (!patch.is_object())
        return std::unexpected(refused("patch must be an object"));

    const UiSettings old_view = to_ui_settings(current);
    nlohmann::json merged = ui_settings_to_value(old_view);
    // The tree holds its keys in ascending byte order, so the smallest unknown key is
    // the one reported, whatever order the page wrote them in.
    for (const auto& [key, value] : patch.items()) {
        auto slot = merged.find(key);
        if (slot == merged.end())
            return std::unexpected(refused(fmt::format("unknown setting `{}`", key)));
        *slot = value;
    }
    // The view writes a volume that is not finite as null, which would not read back.
    // Left untouched, it goes through as the number it is and is kept.
    if (!std::isfinite(old_view.sound_volume) && !patch.contains("soundVolume"))
        merged["soundVolume"] = static_cast<double>(old_view.sound_volume);

    auto view = decode_ui_settings(merged);
    if (!view)
        return std::unexpected(view.error());

    store::Settings next = store::clone_settings(current);
    if (auto applied = apply_shortcut_keys(old_view, *view, next); !applied)
        return std::unexpected(applied.error());
    if (auto applied = apply_other_keys(old_view, *view, next); !applied)
        return std::unexpected(applied.error());
    return next;
}

} // namespace tobrin::app
