#pragma once

#include "platform/sound_output.h"
#include "tobrin-audio/audio_error.h"
#include "tobrin-base/channel.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tobrin::audio {

enum class SoundKind : std::uint8_t { Start, Stop, Cancel, Error };

// "start", "stop", "cancel"; the error sound has no name the page may use.
std::optional<SoundKind> replaceable_sound_kind(std::string_view name);
std::string_view sound_kind_name(SoundKind);
std::string_view builtin_sound_file(SoundKind);

struct CustomSoundSource {
    SoundKind kind;
    std::filesystem::path path;
    bool operator==(const CustomSoundSource&) const = default;
};

struct PlaySound {
    SoundKind kind;
    float volume; // 0.0 to 1.0, clamped by the sender
};
struct SetCustomSounds {
    std::vector<CustomSoundSource> sources;
};
using SoundRequest = std::variant<PlaySound, SetCustomSounds>;
using SoundChannel = base::Channel<SoundRequest>;

struct LoadedSound {
    SoundKind kind { SoundKind::Start };
    std::vector<float> samples; // interleaved when channels > 1
    std::uint32_t sample_rate { 0 };
    std::uint16_t channels { 0 };
};

// The largest sound file read whole: kMaxCustomSoundLength of 8 channels of 32-bit
// samples at 96 kHz, and far more than any sound we ship.
inline constexpr std::size_t kMaxSoundFileBytes = 16 * 1024 * 1024;

// Integer PCM of 8, 16, 24 or 32 bits or 32-bit float, plain or extensible format
// block. Unreadable samples at the end are skipped. The decoder's bounds hold: a rate
// outside kMinFileSampleRate..kMaxFileSampleRate is refused (Decode), and so is a
// sound longer than kMaxCustomSoundLength (TooLong) or a file larger than
// kMaxSoundFileBytes.
std::expected<LoadedSound, AudioError> read_wav_sound(const std::filesystem::path&);

// Clamps the volume and queues the request; never blocks, ignores an ended player.
void send_play_sound(SoundChannel&, SoundKind, float volume);

// The longest sound the user may choose. The decoder stops (TooLong) as soon as a file
// is found to hold more, so a small file that expands to hours costs nothing.
inline constexpr std::chrono::milliseconds kMaxCustomSoundLength { 3000 };

// Decodes a user sound to mono at its own rate; the player's way to read the files
// the user chose (any format the audio decoder reads).
using SoundDecoder = std::function<std::expected<LoadedSound, AudioError>(const std::filesystem::path&)>;
// Decodes at most kMaxCustomSoundLength of audio.
SoundDecoder default_sound_decoder();

std::vector<LoadedSound> decode_custom_sounds(const std::vector<CustomSoundSource>&, const SoundDecoder&);

struct SoundPlayerOptions {
    std::filesystem::path builtin_folder;
    std::vector<CustomSoundSource> initial_sources;
    platform::AudioOutput* output { nullptr };
    SoundDecoder decoder = default_sound_decoder();
    // How the player waits while a sound plays; tests count instead of sleeping.
    std::function<void(std::chrono::microseconds)> wait = [](std::chrono::microseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// The body of `tobrin-sounds`: plays requests one at a time until the channel closes.
void run_sound_player(SoundChannel&, SoundPlayerOptions);

// The resources' sounds folder when it holds start.wav, else none (empty).
std::filesystem::path choose_builtin_sound_folder(const std::optional<std::filesystem::path>& resources_folder);

} // namespace tobrin::audio
