#pragma once

#include "app/dictation/dictation_error.h"
#include "tobrin-audio/sound_player.h"
#include "tobrin-store/settings.h"
#include "tobrin-store/settings_state.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tobrin::app {

inline constexpr std::uintmax_t kMaxCustomSoundBytes = 2'097'152;
// The length check of a decoded sound, in the decoder's own limit.
inline constexpr float kMaxCustomSoundSeconds = std::chrono::duration<float>(audio::kMaxCustomSoundLength).count();

// The player's list of user sounds for the setting: start, stop, cancel, each that
// is set, as files in the data folder's "sounds".
std::vector<audio::CustomSoundSource> custom_sound_sources(const std::filesystem::path& data_dir,
                                                           const store::CustomSounds&);

// Removes "<kind>.wav/.mp3/.ogg/.flac" from "sounds"; a missing file is fine.
void remove_custom_sound_files(const std::filesystem::path& data_dir, audio::SoundKind);

// A file name as text, invalid sequences replaced by U+FFFD.
std::string file_name_text(const std::filesystem::path& name);

// What changing a custom sound needs of the running application.
class CustomSoundHost {
public:
    virtual ~CustomSoundHost() = default;
    virtual std::filesystem::path data_dir() = 0;
    // SettingsState::begin_change: waits for any other settings change to finish.
    virtual store::SettingsChange begin_settings_change() = 0;
    // save_and_apply_settings with the application's hooks; on failure (Save, with the
    // save's own message) nothing changed.
    virtual std::expected<void, DictationError> save_and_apply(store::SettingsChange,
                                                               const store::Settings& new_settings) = 0;
    virtual void send_sound_request(audio::SoundRequest) = 0;
};

// Installs `path` as the user's sound of `kind`, or with no path goes back to the
// built-in sound, and answers with the settings saved. Refusals are "unknown sound
// `x`", "unreadable", "too_large", "too_long", or the save's own error text.
//
// The new file is copied beside the old one under a name no other change uses, the
// settings are saved, and only then does the copy take the stored name: a failed save
// leaves the old file and the old settings as they were. Changes of custom sounds run
// one at a time from their snapshot to that swap, so each starts from the one before
// and the file under a name always belongs to the settings that name it.
std::expected<store::Settings, DictationError>
apply_custom_sound(CustomSoundHost&, std::string_view kind, const std::optional<std::filesystem::path>& path,
                   const audio::SoundDecoder& decode = audio::default_sound_decoder());

// Honours `sounds_enabled` and the stored volume.
void play_feedback_sound(const store::Settings&, audio::SoundChannel&, audio::SoundKind);

} // namespace tobrin::app
