#pragma once

// Audio files in (any of WAV, MP3, FLAC, Ogg Vorbis/FLAC, MP4/M4A AAC, ADTS AAC) and
// 16-bit mono WAV files out.

#include "tobrin-audio/audio_error.h"
#include "tobrin-audio/dsp.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tobrin::audio {

struct DecodedAudio {
    std::vector<float> samples; // mono, in decoding order, not clamped
    std::uint32_t sample_rate { 0 };
};

// Rates outside this range are refused (Decode): no recording uses them, and at 1 Hz a
// few kilobytes of file claim hours of audio.
inline constexpr std::uint32_t kMinFileSampleRate = 1000;
inline constexpr std::uint32_t kMaxFileSampleRate = 768000;

// The most a file the user chooses to transcribe may hold: 3 hours are 691 MB of
// 16 kHz samples.
inline constexpr std::chrono::milliseconds kMaxTranscribedFileLength = std::chrono::hours(3);

// The whole file at its own rate, channels mixed to mono. A file holding more than
// `max_length` of audio is refused with TooLong: before anything is decoded when its
// header announces such a length, else as soon as decoding reaches that point, before
// the excess is stored. Never part of a file: a failure returns only the error.
// FFmpeg is opened by the first call; where it cannot be, every call is a Decode error
// that names the missing library.
std::expected<DecodedAudio, AudioError> decode_audio_file(const std::filesystem::path&,
                                                          std::chrono::milliseconds max_length);

// The same decoding, converted to 16 kHz with the clip's measures. Equal to
// resample_to_16k of decode_audio_file's samples, without holding those: each frame is
// converted straight into the clip's buffer, which is allocated once when the header
// announces the length.
std::expected<AudioClip, AudioError> load_audio_file(const std::filesystem::path&,
                                                     std::chrono::milliseconds max_length);

// Creates or truncates the file. On failure nothing of it is left behind.
std::expected<void, AudioError> write_wav(const std::filesystem::path&, const AudioClip&);

// The bytes write_wav would put in a file, for a request that sends them on.
std::expected<std::string, AudioError> wav_bytes(std::span<const float> samples, std::uint32_t sample_rate);

AudioError decode_error_text(int ffmpeg_error);
AudioError no_audio_decoded_error();

// The bounds every reader of sound files applies: a rate outside
// kMinFileSampleRate..kMaxFileSampleRate is refused (Decode), and so is more audio than
// the caller accepts (TooLong).
bool is_supported_file_rate(std::int64_t rate);
AudioError unsupported_rate_error(std::int64_t rate);
AudioError too_long_error(std::chrono::milliseconds max_length);

} // namespace tobrin::audio
