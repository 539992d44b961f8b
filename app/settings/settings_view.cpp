/*
 * Builds the page's settings from a stored record without changing it. to_ui_settings copies the
 * plain fields, sends enumerations through the ui_word overloads, and leaves triggers, profiles,
 * sounds and clean-up to the small helpers before it. A patch is later laid over this view and
 * compared with it, so a word changed here must also change where page words are parsed. Several
 * stored details are folded together on the way, so the view alone cannot rebuild the record.
 */
#include "app/settings/settings_view.h"

#include "app/text/cleanup_prompts.h"
#include "tobrin-engine/gpu.h"

namespace tobrin::app {

std::string_view ui_word(store::ActivationMode mode)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when one is added.
    switch (mode) {
    case store::ActivationMode::HoldLock: return "holdLock";
    case store::ActivationMode::Toggle: return "toggle";
    case store::ActivationMode::HoldOnly: return "holdOnly";
    }
    // Reached only for a value without a case above, such as one cast from a number; the page then
    // gets an empty word.
    return {};
}

std::string_view ui_word(store::OtherAudio audio)
{
    // These words differ from the stored spelling: a patch that sends `keep_playing` instead of
    // `keep` is refused.
    switch (audio) {
    case store::OtherAudio::KeepPlaying: return "keep";
    case store::OtherAudio::PauseMedia: return "pause";
    case store::OtherAudio::Mute: return "mute";
    }
    return {};
}

std::string_view ui_word(store::EngineMode mode)
{
    switch (mode) {
    case store::EngineMode::Local: return "local";
    case store::EngineMode::Gemini: return "gemini";
    }
    return {};
}

std::string_view ui_word(std::optional<store::ChineseScript> script)
{
    // An unset script is a word on the page, so it has to be answered before the optional is
    // dereferenced below.
    if (!script)
        return "none";
    switch (*script) {
    case store::ChineseScript::Simplified: return "simplified";
    case store::ChineseScript::Traditional: return "traditional";
    case store::ChineseScript::TraditionalTaiwan: return "traditionalTw";
    case store::ChineseScript::TraditionalHongKong: return "traditionalHk";
    }
    return {};
}

std::string_view ui_word(store::InsertMode mode)
{
    // CopyOnly becomes `copy`; the longer `copy_only` is refused when the page sends it.
    switch (mode) {
    case store::InsertMode::Paste: return "paste";
    case store::InsertMode::Type: return "type";
    case store::InsertMode::CopyOnly: return "copy";
    }
    return {};
}

std::string_view ui_word(std::optional<store::AutoSubmit> submit)
{
    // Unset must be handled first, as the switch dereferences the optional.
    if (!submit)
        return "none";
    switch (*submit) {
    case store::AutoSubmit::Enter: return "enter";
    case store::AutoSubmit::CtrlEnter: return "ctrlEnter";
    case store::AutoSubmit::ShiftEnter:
        // The delivery presses Shift+Enter for it; showing "enter" would tell the user
        // that messages are sent when they get a new line.
        return "shiftEnter";
    }
    return {};
}

std::string_view ui_word(store::PasteKey key)
{
    switch (key) {
    case store::PasteKey::CtrlV: return "ctrlV";
    case store::PasteKey::ShiftInsert: return "shiftInsert";
    case store::PasteKey::CtrlShiftV: return "ctrlShiftV";
    }
    return {};
}

std::string_view ui_word(store::OverlayPosition position)
{
    switch (position) {
    case store::OverlayPosition::BottomCenter: return "bottom";
    case store::OverlayPosition::TopCenter: return "top";
    case store::OverlayPosition::Hidden: return "hidden";
    }
    return {};
}

std::string_view ui_word(store::OverlayStyle style)
{
    // Full is shown as `live`, and a patch with `full` is refused, so the enumerator's name is no
    // guide to the page's word.
    switch (style) {
    case store::OverlayStyle::Full: return "live";
    case store::OverlayStyle::Compact: return "compact";
    }
    return {};
}

std::string_view ui_word(store::Theme theme)
{
    switch (theme) {
    case store::Theme::System: return "system";
    case store::Theme::Light: return "light";
    case store::Theme::Dark: return "dark";
    }
    return {};
}

std::string_view ui_word(store::CleanupProvider provider)
{
    switch (provider) {
    case store::CleanupProvider::Gemini: return "gemini";
    case store::CleanupProvider::OpenAi: return "openai";
    case store::CleanupProvider::Anthropic: return "anthropic";
    case store::CleanupProvider::OpenAiCompatible: return "openaiCompatible";
    }
    return {};
}

namespace {

std::optional<UiTrigger> ui_trigger_from(const std::optional<store::Trigger>& trigger)
{
    if (!trigger)
        return std::nullopt;
    return ui_trigger_from_trigger(*trigger);
}

// Passes on the name alone and drops the file: { "stop.wav", "Bell" } is seen as `Bell`. The page
// therefore cannot send a complete sound back, and a patch may only repeat these names.
std::optional<std::string> display_name(const std::optional<store::CustomSound>& sound)
{
    if (!sound)
        return std::nullopt;
    return sound->name;
}

UiProfile ui_profile(const store::Profile& profile)
{
    // Designated initializers must follow the declaration order of UiProfile, so reordering its
    // fields breaks this list.
    return {
        .name = profile.name,
        .shortcut = ui_trigger_from(profile.trigger),
        .spoken_languages = profile.spoken_languages,
        .engine_mode = std::string(ui_word(profile.engine_mode)),
        .model_id = profile.model_id,
        .cleanup_prompt_id = profile.cleanup_prompt_id,
    };
}

UiCleanup ui_cleanup(const store::CleanupSettings& cleanup)
{
    UiCleanup view {
        .enabled = cleanup.enabled,
        .provider = std::string(ui_word(cleanup.provider)),
        .model = cleanup.model,
        .base_url = cleanup.base_url,
        .active_prompt_id = cleanup.prompt_id,
        .prompts = {},
    };
    // The strings are moved out of the merged list, so cleanup_prompts must go on returning a list
    // made for this call.
    for (auto& prompt : cleanup_prompts(cleanup.custom_prompts))
        view.prompts.push_back({ std::move(prompt.id), std::move(prompt.name), std::move(prompt.prompt) });
    return view;
}

} // namespace

UiSettings to_ui_settings(const store::Settings& s)
{
    UiSettings view;
    // Shown for information: a patch may carry another number, but the stored one is kept.
    view.schema_version = s.schema_version;
    // A stored side-less `Ctrl` appears as `LeftCtrl`. When the page sends that back, the stored
    // trigger stays `Ctrl`.
    view.shortcut = ui_trigger_from_trigger(s.shortcut.trigger);
    view.activation_mode = ui_word(s.shortcut.activation);
    for (const auto& profile : s.profiles)
        view.profiles.push_back(ui_profile(profile));
    view.paste_last_shortcut = ui_trigger_from(s.paste_last_shortcut);
    view.hold_delay_ms = s.shortcut.hold_delay_ms;
    view.lock_key = s.shortcut.lock_key;
    view.cancel_key = s.shortcut.cancel_key;
    view.microphone_id = s.microphone_id;
    view.other_audio = ui_word(s.other_audio);
    view.keep_mic_ready = s.keep_mic_ready;
    view.sounds_enabled = s.sounds_enabled;
    view.sound_volume = s.sound_volume;
    // The three names are placed by position, so their order must match the view's fields.
    view.custom_sounds = {
        display_name(s.custom_sounds.start),
        display_name(s.custom_sounds.stop),
        display_name(s.custom_sounds.cancel),
    };
    view.spoken_languages = s.spoken_languages;
    view.translate_to_english = s.translate_to_english;
    view.engine_mode = ui_word(s.engine_mode);
    view.model_id = s.selected_model_id;
    view.use_gpu = s.use_gpu;
    // Two stored fields become one text. In the other direction `gpu:2` turns the GPU on and sets
    // device 2.
    view.accelerator = engine::accelerator_page_text(engine::accelerator_from_settings(s.use_gpu, s.gpu_device));
    view.chinese_script = ui_word(s.chinese_script);
    view.model_idle_unload_min = s.model_idle_unload_minutes;
    view.insert_mode = ui_word(s.insert_mode);
    view.trailing_space = s.trailing_space;
    view.auto_submit = ui_word(s.auto_submit);
    view.paste_key = ui_word(s.paste_key);
    view.after_command_enabled = s.after_command_enabled;
    view.after_command = s.after_command;
    view.overlay_position = ui_word(s.overlay_position);
    view.overlay_style = ui_word(s.overlay_style);
    view.theme = ui_word(s.theme);
    // An unset language is shown as `system`; a patch with `system` or an empty text unsets it
    // again.
    view.ui_language = s.ui_language.value_or("system");
    view.start_at_login = s.start_at_login;
    view.start_hidden = s.start_hidden;
    view.show_tray_icon = s.show_tray_icon;
    view.check_updates = s.check_updates;
    // A stored 0 and an unset limit look the same here, and rebuilding the record stores both as
    // unset.
    view.history_limit = s.history_limit.value_or(0);
    // Retention shrinks to yes or no: 30 days and forever both give true. The day count is lost to
    // the page, so an unchanged keepAudio must leave the stored retention alone, or 30 days would
    // turn into forever.
    view.keep_audio = s.audio_retention.kind() != store::AudioRetention::Kind::Never;
    view.custom_words = s.custom_words;
    for (const auto& rule : s.replacements)
        view.replacements.push_back({ rule.from, rule.to });
    for (const auto& snippet : s.snippets)
        view.snippets.push_back({ snippet.trigger, snippet.text });
    view.remove_fillers = s.remove_fillers;
    view.cleanup = ui_cleanup(s.cleanup);
    view.gemini_model = s.gemini_model;
    view.onboarding_done = s.onboarding_done;
    view.debug_mode = s.debug_mode;
    view.last_seen_version = s.last_seen_version;
    return view;
}

} // namespace tobrin::app
