/*
 * Ties the JSON names of the settings records to their C++ members through overloads of
 * for_each_field, picked by record type. Each overload hands a callback one name and one member
 * reference at a time, so the callback decides whether the member is written, converted or filled.
 * RecordNames holds the words for a reader's messages, and having a specialization of it is also
 * what makes a type a Record. A new member therefore touches two places, the record's list and the
 * count in its array text.
 */
#pragma once

// The members of each page record, in the order the page receives them. One list per
// record serves the text writer, the value form and both reading forms, so they cannot
// drift apart. Private to the JSON forms of the page's settings.

#include "app/settings/ui_settings.h"

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tobrin::app::ui_fields {

// R is deduced as const UiSettings for a const record and as UiSettings otherwise, and
// remove_const_t lets both pass. One list can so hand out const references for writing and mutable
// ones for filling. The callback has to accept all the member types it meets, including lists and
// nested records, which in practice means a generic lambda.
template<class R, class F>
requires std::same_as<std::remove_const_t<R>, UiSettings>
void for_each_field(R& r, F&& f)
{
    // The order of these calls is the key order of the text form and the position of each value in
    // the array form. Moving a line changes both; the first element of an array is the schema
    // version.
    f("schemaVersion", r.schema_version);
    f("shortcut", r.shortcut);
    f("activationMode", r.activation_mode);
    f("profiles", r.profiles);
    f("pasteLastShortcut", r.paste_last_shortcut);
    f("holdDelayMs", r.hold_delay_ms);
    f("lockKey", r.lock_key);
    f("cancelKey", r.cancel_key);
    f("microphoneId", r.microphone_id);
    f("otherAudio", r.other_audio);
    f("keepMicReady", r.keep_mic_ready);
    f("soundsEnabled", r.sounds_enabled);
    f("soundVolume", r.sound_volume);
    f("customSounds", r.custom_sounds);
    f("spokenLanguages", r.spoken_languages);
    f("translateToEnglish", r.translate_to_english);
    f("engineMode", r.engine_mode);
    f("modelId", r.model_id);
    f("useGpu", r.use_gpu);
    f("accelerator", r.accelerator);
    f("chineseScript", r.chinese_script);
    f("modelIdleUnloadMin", r.model_idle_unload_min);
    f("insertMode", r.insert_mode);
    f("trailingSpace", r.trailing_space);
    f("autoSubmit", r.auto_submit);
    f("pasteKey", r.paste_key);
    f("afterCommandEnabled", r.after_command_enabled);
    f("afterCommand", r.after_command);
    f("overlayPosition", r.overlay_position);
    f("overlayStyle", r.overlay_style);
    f("theme", r.theme);
    f("uiLanguage", r.ui_language);
    f("startAtLogin", r.start_at_login);
    f("startHidden", r.start_hidden);
    f("showTrayIcon", r.show_tray_icon);
    f("checkUpdates", r.check_updates);
    f("historyLimit", r.history_limit);
    f("keepAudio", r.keep_audio);
    f("customWords", r.custom_words);
    f("replacements", r.replacements);
    f("snippets", r.snippets);
    f("removeFillers", r.remove_fillers);
    f("cleanup", r.cleanup);
    f("geminiModel", r.gemini_model);
    f("onboardingDone", r.onboarding_done);
    f("debugMode", r.debug_mode);
    f("lastSeenVersion", r.last_seen_version);
}

// A profile's six members are also its array positions, from the name at 0 to the cleanup prompt
// id at 5.
template<class R, class F>
requires std::same_as<std::remove_const_t<R>, UiProfile>
void for_each_field(R& r, F&& f)
{
    f("name", r.name);
    f("shortcut", r.shortcut);
    f("spokenLanguages", r.spoken_languages);
    f("engineMode", r.engine_mode);
    f("modelId", r.model_id);
    f("cleanupPromptId", r.cleanup_prompt_id);
}

template<class R, class F>
requires std::same_as<std::remove_const_t<R>, UiCustomSounds>
void for_each_field(R& r, F&& f)
{
    f("start", r.start);
    f("stop", r.stop);
    f("cancel", r.cancel);
}

template<class R, class F>
requires std::same_as<std::remove_const_t<R>, UiReplacement>
void for_each_field(R& r, F&& f)
{
    f("from", r.from);
    f("to", r.to);
}

template<class R, class F>
requires std::same_as<std::remove_const_t<R>, UiSnippet>
void for_each_field(R& r, F&& f)
{
    f("trigger", r.trigger);
    f("text", r.text);
}

template<class R, class F>
requires std::same_as<std::remove_const_t<R>, UiCleanup>
void for_each_field(R& r, F&& f)
{
    f("enabled", r.enabled);
    f("provider", r.provider);
    f("model", r.model);
    f("baseUrl", r.base_url);
    f("activePromptId", r.active_prompt_id);
    // A list of records inside a record: the callback meets a vector here and has to walk it with
    // the UiPrompt overload for each element.
    f("prompts", r.prompts);
}

template<class R, class F>
requires std::same_as<std::remove_const_t<R>, UiPrompt>
void for_each_field(R& r, F&& f)
{
    f("id", r.id);
    f("name", r.name);
    f("prompt", r.prompt);
}

// The trigger's variants after the tag.
template<class R, class F>
requires std::same_as<std::remove_const_t<R>, UiTrigger::Modifier>
void for_each_field(R& r, F&& f)
{
    // The "kind" tag is not listed, since it is no member of the variant. The trigger's own
    // writers add it around this list.
    f("key", r.key);
}

template<class R, class F>
requires std::same_as<std::remove_const_t<R>, UiTrigger::Combo>
void for_each_field(R& r, F&& f)
{
    // The modifiers come before the key, which gives
    // {"kind":"combo","mods":["LeftCtrl"],"key":"F5"} once the tag is put in front.
    f("mods", r.mods);
    f("key", r.key);
}

// What a reader names when a record has the wrong JSON type or an array of the wrong
// length.
template<class R>
struct RecordNames;
// The count in the array text is typed by hand and equals the number of f calls in the record's
// list, 47 here. No compile-time check links the two, so they have to be changed together.
template<>
struct RecordNames<UiSettings> {
    static constexpr std::string_view type = "struct UiSettings";
    static constexpr std::string_view array = "struct UiSettings with 47 elements";
};
template<>
struct RecordNames<UiProfile> {
    static constexpr std::string_view type = "struct UiProfile";
    static constexpr std::string_view array = "struct UiProfile with 6 elements";
};
template<>
struct RecordNames<UiCustomSounds> {
    static constexpr std::string_view type = "struct UiCustomSounds";
    static constexpr std::string_view array = "struct UiCustomSounds with 3 elements";
};
template<>
struct RecordNames<UiReplacement> {
    static constexpr std::string_view type = "struct UiReplacement";
    static constexpr std::string_view array = "struct UiReplacement with 2 elements";
};
template<>
struct RecordNames<UiSnippet> {
    static constexpr std::string_view type = "struct UiSnippet";
    static constexpr std::string_view array = "struct UiSnippet with 2 elements";
};
template<>
struct RecordNames<UiCleanup> {
    static constexpr std::string_view type = "struct UiCleanup";
    static constexpr std::string_view array = "struct UiCleanup with 6 elements";
};
template<>
struct RecordNames<UiPrompt> {
    static constexpr std::string_view type = "struct UiPrompt";
    static constexpr std::string_view array = "struct UiPrompt with 3 elements";
};
// The variants are named one by one. UiTrigger itself has no specialization, so it is not a Record
// and takes its own overloads, which deal with the tag.
template<>
struct RecordNames<UiTrigger::Modifier> {
    static constexpr std::string_view type = "struct variant UiTrigger::Modifier";
    static constexpr std::string_view array = "struct variant UiTrigger::Modifier with 1 element";
};
template<>
struct RecordNames<UiTrigger::Combo> {
    static constexpr std::string_view type = "struct variant UiTrigger::Combo";
    static constexpr std::string_view array = "struct variant UiTrigger::Combo with 2 elements";
};

// The primary RecordNames is declared but not defined, so asking for its type member fails quietly
// and the concept is false. Strings, numbers, vectors and optionals thus stay out of the record
// overloads.
template<class T>
concept Record = requires
{
    RecordNames<T>::type;
};

// Matches the bare std::optional only. A const or reference-qualified optional falls to this false
// case, so strip the qualifiers before asking.
template<class T>
struct IsOptional : std::false_type {
};
template<class T>
struct IsOptional<std::optional<T>> : std::true_type {
};

// A JSON string with the escapes the page's texts use: quote, backslash, the short
// forms of five controls, \u00XX for the other controls; everything else as its bytes.
void append_json_string(std::string& out, std::string_view text);

} // namespace tobrin::app::ui_fields
