#pragma once

// The page's view of the settings. The page never reads settings.json: it is shown a
// UiSettings (camelCase keys and words, the main shortcut's fields lifted to the top,
// the merged prompt list) and sends back patches named and shaped the same way.
// Enumerations are plain texts here; the page may send any text and the patch
// validates it.

#include "app/core/app_error.h"
#include "app/settings/ui_trigger.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::app {

// Why a page record or a settings change was refused. The message is one line of
// English that reaches the page unchanged.
enum class UiSettingsErrorKind {
    Json,    // the JSON shape is wrong: a type, a missing member, a length, a tag
    Refused, // the shape is right but the settings do not take the value
};
using UiSettingsError = AppError<UiSettingsErrorKind>;

struct UiProfile {
    std::string name;
    std::optional<UiTrigger> shortcut;
    std::vector<std::string> spoken_languages;
    std::string engine_mode; // "local", "gemini"
    std::optional<std::string> model_id;
    std::optional<std::string> cleanup_prompt_id;
    bool operator==(const UiProfile&) const = default;
};

// Display names of the user's own sounds; none where the built-in sound plays.
struct UiCustomSounds {
    std::optional<std::string> start;
    std::optional<std::string> stop;
    std::optional<std::string> cancel;
    bool operator==(const UiCustomSounds&) const = default;
};

struct UiReplacement {
    std::string from;
    std::string to;
    bool operator==(const UiReplacement&) const = default;
};

struct UiSnippet {
    std::string trigger;
    std::string text;
    bool operator==(const UiSnippet&) const = default;
};

struct UiPrompt {
    std::string id;
    std::string name;
    std::string prompt;
    bool operator==(const UiPrompt&) const = default;
};

struct UiCleanup {
    bool enabled { false };
    std::string provider; // "gemini", "openai", "anthropic", "openaiCompatible"
    std::string model;
    std::string base_url;
    std::string active_prompt_id;
    std::vector<UiPrompt> prompts; // built-in and the user's own, merged
    bool operator==(const UiCleanup&) const = default;
};

// The 47 keys in the order the page receives them. The words each text field takes
// are listed beside it.
struct UiSettings {
    std::uint32_t schema_version { 0 };
    UiTrigger shortcut;
    std::string activation_mode; // "holdLock", "toggle", "holdOnly"
    std::vector<UiProfile> profiles;
    std::optional<UiTrigger> paste_last_shortcut;
    std::uint64_t hold_delay_ms { 0 };
    std::string lock_key;
    std::string cancel_key;
    std::optional<std::string> microphone_id;
    std::string other_audio; // "keep", "pause", "mute"
    bool keep_mic_ready { false };
    bool sounds_enabled { false };
    float sound_volume { 0 };
    UiCustomSounds custom_sounds;
    std::vector<std::string> spoken_languages;
    bool translate_to_english { false };
    std::string engine_mode; // "local", "gemini"
    std::optional<std::string> model_id;
    bool use_gpu { false };
    std::string accelerator;    // "cpu", "auto", "gpu:N"
    std::string chinese_script; // "none", "simplified", "traditional", "traditionalTw", "traditionalHk"
    std::uint32_t model_idle_unload_min { 0 };
    std::string insert_mode; // "paste", "type", "copy"
    bool trailing_space { false };
    std::string auto_submit; // "none", "enter", "ctrlEnter", "shiftEnter"
    std::string paste_key;   // "ctrlV", "shiftInsert", "ctrlShiftV"
    bool after_command_enabled { false };
    std::string after_command;
    std::string overlay_position; // "bottom", "top", "hidden"
    std::string overlay_style;    // "live", "compact"
    std::string theme;            // "system", "light", "dark"
    std::string ui_language;      // "system" or a language tag
    bool start_at_login { false };
    bool start_hidden { false };
    bool show_tray_icon { false };
    bool check_updates { false };
    std::uint32_t history_limit { 0 }; // 0: no limit
    bool keep_audio { false };
    std::vector<std::string> custom_words;
    std::vector<UiReplacement> replacements;
    std::vector<UiSnippet> snippets;
    bool remove_fillers { false };
    UiCleanup cleanup;
    std::string gemini_model;
    bool onboarding_done { false };
    bool debug_mode { false };
    std::optional<std::string> last_seen_version;
    bool operator==(const UiSettings&) const = default;
};

} // namespace tobrin::app
