#pragma once

// Audio files in (any of WAV, MP3, FLAC, Ogg Vorbis/FLAC, MP4/M4A AAC, ADTS AAC) and
// 16-bit mono WAV files out.

#include "tobrin-audio/audio_error.h"
#include "tobrin-audio/dsp.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

namespace tobrin::audio {

struct DecodedAudio {
    std::vector<float> samples;   // mono, in decoding order, not clamped
    std::uint32_t sample_rate { 0 };
};

// The whole file at its own rate, channels mixed to mono. Never part of a file: a
// failure returns only the error.
std::expected<DecodedAudio, AudioError> decode_audio_file(const std::filesystem::path&);

// decode_audio_file, then 16 kHz and the clip's measures.
std::expected<AudioClip, AudioError> load_audio_file(const std::filesystem::path&);

// Creates or truncates the file. On failure nothing of it is left behind.
std::expected<void, AudioError> write_wav(const std::filesystem::path&, const AudioClip&);

AudioError decode_error_text(int ffmpeg_error);
AudioError no_audio_decoded_error();

} // namespace tobrin::audio
