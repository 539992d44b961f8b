#pragma once

// The whole user configuration as stored in settings.json. Every record here is a
// plain value: copying one copies every text and list in it, and equality compares
// field by field (texts byte for byte, lists in order). The records check no ranges;
// the settings bridge and the users of each value do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tobrin::store {

enum class ActivationMode { HoldLock, Toggle, HoldOnly };
enum class OtherAudio { KeepPlaying, PauseMedia, Mute };
enum class EngineMode { Local, Gemini };
enum class ChineseScript { Simplified, Traditional, TraditionalTaiwan, TraditionalHongKong };
enum class InsertMode { Paste, Type, CopyOnly };
enum class AutoSubmit { Enter, CtrlEnter, ShiftEnter };
enum class PasteKey { CtrlV, ShiftInsert, CtrlShiftV };
enum class OverlayPosition { BottomCenter, TopCenter, Hidden };
enum class OverlayStyle { Full, Compact };
enum class Theme { System, Light, Dark };
enum class CleanupProvider { Gemini, OpenAi, Anthropic, OpenAiCompatible };

// How long recordings stay on disk: forever, a number of days, or not at all.
class AudioRetention {
public:
    enum class Kind { Forever, Days, Never };

    static AudioRetention forever() { return AudioRetention(Kind::Forever, 0); }
    static AudioRetention days(std::uint32_t count) { return AudioRetention(Kind::Days, count); }
    static AudioRetention never() { return AudioRetention(Kind::Never, 0); }

    Kind kind() const { return m_kind; }
    // The day count; meaningful for Kind::Days only.
    std::uint32_t day_count() const { return m_days; }

    bool operator==(const AudioRetention& other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::Days || m_days == other.m_days);
    }

private:
    AudioRetention(Kind kind, std::uint32_t days)
        : m_kind(kind)
        , m_days(days)
    {
    }
    Kind m_kind;
    std::uint32_t m_days;
};

// The stored words of the enumerations ("hold_lock", "ctrl_shift_v", ...).
std::string_view to_word(ActivationMode);
std::string_view to_word(OtherAudio);
std::string_view to_word(EngineMode);
std::string_view to_word(ChineseScript);
std::string_view to_word(InsertMode);
std::string_view to_word(AutoSubmit);
std::string_view to_word(PasteKey);
std::string_view to_word(OverlayPosition);
std::string_view to_word(OverlayStyle);
std::string_view to_word(Theme);
std::string_view to_word(CleanupProvider);

// The keys of one shortcut: a single modifier key, or modifiers held with one main key.
// Key names are plain text here; the hotkeys subsystem interprets and validates them.
struct Trigger {
    struct Modifier {
        std::string key;
        bool operator==(const Modifier&) const = default;
    };
    struct Combo {
        std::vector<std::string> mods;
        std::string key;
        bool operator==(const Combo&) const = default;
    };

    std::variant<Modifier, Combo> keys {};

    static Trigger modifier(std::string key) { return Trigger { Modifier { std::move(key) } }; }
    static Trigger combo(std::vector<std::string> mods, std::string key)
    {
        return Trigger { Combo { std::move(mods), std::move(key) } };
    }
    bool operator==(const Trigger&) const = default;
};

// The main shortcut. Its activation, hold delay, lock key and cancel key govern every
// shortcut of the system, the profiles' and the paste-last shortcut included.
struct ShortcutSettings {
    Trigger trigger = Trigger::modifier("Ctrl");
    ActivationMode activation = ActivationMode::HoldLock;
    std::uint64_t hold_delay_ms = 600;
    std::string lock_key = "Shift";
    std::string cancel_key = "Escape";
    bool operator==(const ShortcutSettings&) const = default;
};

// An extra dictation shortcut; its place in the list, counted from 1, is its profile index.
struct Profile {
    std::string name {};
    std::optional<Trigger> trigger {};
    std::vector<std::string> spoken_languages {};
    EngineMode engine_mode = EngineMode::Local;
    std::optional<std::string> model_id {};
    // Set: the clean-up runs with this prompt; none: clean-up is off for the profile.
    std::optional<std::string> cleanup_prompt_id {};
    bool operator==(const Profile&) const = default;
};

// A user-chosen feedback sound: `file` is its copy in the sounds folder ("stop.wav"),
// `name` the name of the file the user chose, for display.
struct CustomSound {
    std::string file {};
    std::string name {};
    bool operator==(const CustomSound&) const = default;
};

struct CustomSounds {
    std::optional<CustomSound> start {};
    std::optional<CustomSound> stop {};
    std::optional<CustomSound> cancel {};
    bool operator==(const CustomSounds&) const = default;
};

struct Replacement {
    std::string from {};
    std::string to {};
    bool operator==(const Replacement&) const = default;
};

struct Snippet {
    std::string trigger {};
    std::string text {};
    bool operator==(const Snippet&) const = default;
};

// A user prompt for the clean-up; one whose id equals a built-in style replaces it.
struct PromptSetting {
    std::string id {};
    std::string name {};
    std::string prompt {};
    bool operator==(const PromptSetting&) const = default;
};

struct CleanupSettings {
    bool enabled = false;
    CleanupProvider provider = CleanupProvider::Gemini;
    std::string base_url {};
    std::string model {};
    std::string prompt_id = "clean_up";
    std::vector<PromptSetting> custom_prompts {};
    bool operator==(const CleanupSettings&) const = default;
};

// The 45 keys of settings.json, in the order they are written.
struct Settings {
    std::uint32_t schema_version = 1;
    ShortcutSettings shortcut;
    std::vector<Profile> profiles {};
    std::optional<Trigger> paste_last_shortcut {};
    std::optional<std::string> microphone_id {};
    OtherAudio other_audio = OtherAudio::KeepPlaying;
    bool keep_mic_ready = true;
    bool sounds_enabled = true;
    float sound_volume = 0.5f;
    CustomSounds custom_sounds;
    std::vector<std::string> spoken_languages {};
    std::optional<std::string> selected_model_id {};
    EngineMode engine_mode = EngineMode::Local;
    std::string gemini_model = "gemini-flash-latest";
    bool translate_to_english = false;
    bool use_gpu = true;
    std::optional<std::uint32_t> gpu_device {};
    std::optional<ChineseScript> chinese_script {};
    std::uint32_t model_idle_unload_minutes = 10;
    InsertMode insert_mode = InsertMode::Paste;
    bool trailing_space = true;
    std::optional<AutoSubmit> auto_submit {};
    std::uint64_t clipboard_restore_delay_ms = 150;
    PasteKey paste_key = PasteKey::CtrlV;
    bool after_command_enabled = false;
    std::string after_command {};
    OverlayPosition overlay_position = OverlayPosition::BottomCenter;
    OverlayStyle overlay_style = OverlayStyle::Full;
    Theme theme = Theme::System;
    std::optional<std::string> ui_language {};
    bool start_at_login = false;
    bool start_hidden = false;
    bool show_tray_icon = true;
    bool check_updates = true;
    bool debug_mode = false;
    std::optional<std::uint32_t> history_limit {};
    AudioRetention audio_retention = AudioRetention::days(7);
    std::vector<std::string> custom_words {};
    std::vector<Replacement> replacements {};
    std::vector<Snippet> snippets {};
    bool remove_fillers = true;
    CleanupSettings cleanup;
    bool onboarding_done = false;
    bool mossline_import_done = false;
    std::optional<std::string> last_seen_version {};

    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// A deep, independent copy (every text and list copied); what leaves the settings lock.
Settings clone_settings(const Settings&);

} // namespace tobrin::store
