#pragma once

// The offline engine over a whisper.cpp model: greedy decoding without timestamps
// or carried context, the user's custom words as the initial prompt, the language
// chosen among the user's languages when none is fixed.

#include "tobrin-engine/engine.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tobrin::engine {

// Shorter clips are padded with silence to this length (1.1 s) before anything else.
inline constexpr std::size_t kMinWhisperSamples = 17600;
// detect_language looks at no more than the first 30 s (padded like a transcription
// when shorter than kMinWhisperSamples).
inline constexpr std::size_t kLanguageWindowSamples = 480000;

class WhisperEngine final : public Engine {
public:
    // Validates the file, then opens it on `gpu` (the CPU when none).
    static std::expected<std::unique_ptr<WhisperEngine>, EngineError> open(const std::filesystem::path& file,
                                                                           const std::optional<GpuDevice>& gpu);
    ~WhisperEngine() override;
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    std::expected<Transcript, EngineError> transcribe(std::span<const float> samples,
                                                      const TranscribeRequest&) override;
    std::expected<std::optional<std::string>, EngineError>
    detect_language(std::span<const float> samples, std::span<const std::string> candidates) override;

    bool uses_gpu() const;
    // One transcription of 1.1 s of silence: the state's compute buffers are touched
    // for the first time (and on a GPU the shaders compiled), so that the first real
    // request does not pay for it. A short dictation's window is the same size.
    std::expected<void, EngineError> warm_up() override;

private:
    struct Impl;
    explicit WhisperEngine(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

// Installs the whisper.cpp and ggml log hooks into our log facade; once per process.
void route_whisper_logs();

// The encoder window for a padded clip of `samples`: the clip plus 2 s in 20 ms
// frames, rounded up to 64; none (the full 30 s window) on a GPU, when the result
// reaches 1500, or when TOBRIN_WHISPER_FULL_WINDOW (`full_window_env`, may be null)
// is exactly "1".
std::optional<std::uint32_t> compute_audio_ctx(std::size_t samples, bool uses_gpu, const char* full_window_env);

// Flash attention goes with the GPU, except on software renderers that crash with it.
bool flash_attention_for(const std::optional<GpuDevice>& gpu);

// "Alpha, Beta, Gamma." from the custom words; none when no word is usable.
std::optional<std::string> build_initial_prompt(std::span<const std::string> vocabulary);

// A candidate language with whisper's id for it.
struct LanguageCandidate {
    std::string code;
    int id { -1 };
};

// The candidate with the highest probability (IEEE total order; on a tie the later
// candidate wins); none when no candidate's id indexes `probabilities`.
std::optional<std::string> most_probable_candidate(std::span<const LanguageCandidate>,
                                                   std::span<const float> probabilities);

} // namespace tobrin::engine
