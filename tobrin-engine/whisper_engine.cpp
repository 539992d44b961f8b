/*
 * Runs whisper.cpp models: it opens a checked model file, picks a language, transcribes a clip and
 * cleans the resulting text. Opening yields one context and one decoding state, and detection,
 * transcription and warm-up all work in that state, so calls on one engine must not overlap. A
 * transcription pads the clip, settles the language, fills in the parameters, runs the library and
 * then reads segments and language back from the state. The free functions hold the decisions that
 * need no model, such as window size, prompt and best candidate.
 */
#include "tobrin-engine/whisper_engine.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/engine_text.h"
#include "tobrin-engine/store_ggml.h"

#include "tobrin-base/log.h"

#include <whisper.h>

#include <fmt/format.h>

#include <cmath>
#include <compare>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace tobrin::engine {

namespace {

constexpr std::string_view kWhisperEngineLog = "tobrin_engine::whisper";

base::LogLevel to_log_level(ggml_log_level level)
{
    switch (level) {
    case GGML_LOG_LEVEL_ERROR: return base::LogLevel::Error;
    case GGML_LOG_LEVEL_WARN: return base::LogLevel::Warn;
    case GGML_LOG_LEVEL_DEBUG: return base::LogLevel::Trace;
    default:
        // The loader reports every hyper-parameter and buffer at info level: useful
        // when a model misbehaves, noise otherwise.
        return base::LogLevel::Debug;
    }
}

// Puts the non-zero results of whisper_full_with_state into words; a code without a text of its
// own keeps its number in the message.
std::string describe_full_error(int code)
{
    switch (code) {
    case -2: return "whisper.cpp could not compute the mel spectrogram";
    case -3: return "whisper.cpp could not detect the language";
    case -5: return "the encoder window is larger than the model allows";
    case -6: return "whisper.cpp could not encode the audio";
    case -7: return "whisper.cpp could not allocate its decoder cache";
    case -8:
    case -9: return "whisper.cpp could not decode the audio";
    default: return fmt::format("whisper.cpp failed with code {}", code);
    }
}

// The library takes C strings, which end at the first NUL: "de\0x" would be looked up as "de".
// Callers skip such entries instead of passing a shortened one.
bool contains_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

} // namespace

// The log hook is global to the process, so it is installed once however often this is called.
void route_whisper_logs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set(
            [](ggml_log_level level, const char* text, void*) {
                // ggml may spread one message over several calls; the continuation
                // keeps the level of the call that began it.
                static thread_local base::LogLevel current = base::LogLevel::Debug;
                if (level != GGML_LOG_LEVEL_CONT)
                    current = to_log_level(level);
                std::string_view line(text ? text : "");
                // Line ends are the library's own; a piece holding nothing else is dropped, as is
                // a null text.
                while (line.ends_with('\n'))
                    line.remove_suffix(1);
                if (!line.empty())
                    TOBRIN_LOG(current, kWhisperEngineLog, "{}", line);
            },
            nullptr);
    });
}

bool flash_attention_for(const std::optional<GpuDevice>& gpu)
{
    // whisper.cpp on a software Vulkan device (lavapipe, named llvmpipe) crashes in
    // the first transcription with flash attention on.
    return gpu.has_value() && gpu->vendor != "Software";
}

// Chooses the encoder window in frames of 20 ms, with two seconds to spare, rounded up to a
// multiple of 64. For 48000 samples: 3 s + 2 s gives 250 frames, then 256. An empty result leaves
// the library's full window in place, as on a GPU or when the variable is exactly "1".
std::optional<std::uint32_t> compute_audio_ctx(std::size_t samples, bool uses_gpu, const char* full_window_env)
{
    if (uses_gpu || (full_window_env != nullptr && std::string_view(full_window_env) == "1"))
        return std::nullopt;
    float frames = std::ceil((static_cast<float>(samples) / 16000.0f + 2.0f) * 50.0f);
    std::uint32_t window = 0;
    // Converting a float that does not fit the integer is undefined, so the extremes are settled
    // before the cast.
    if (std::isnan(frames) || frames <= 0.0f)
        window = 0;
    else if (frames >= 4294967295.0f)
        window = std::numeric_limits<std::uint32_t>::max();
    else
        window = static_cast<std::uint32_t>(frames);
    // An exact multiple must skip this step, because adding 64 to it would give a whole block too
    // many. The check inside stops the addition from wrapping round to a tiny window.
    if (window % 64 != 0) {
        if (window > std::numeric_limits<std::uint32_t>::max() - 64)
            return std::nullopt;
        window = (window + 64) & ~std::uint32_t { 63 };
    }
    // 1500 frames are the full 30 s. A clip of 27.5 s needs 1475, rounded up to 1536, and so gets
    // the full window.
    if (window < 1500)
        return window;
    return std::nullopt;
}

std::optional<std::string> build_initial_prompt(std::span<const std::string> vocabulary)
{
    std::string prompt;
    for (const auto& entry : vocabulary) {
        std::string_view word = base::trim_unicode_white_space(entry);
        if (word.empty() || contains_nul(word))
            continue;
        // Tests the prompt rather than the position in the list, so skipped entries leave no stray
        // comma.
        if (!prompt.empty())
            prompt += ", ";
        prompt += word;
    }
    if (prompt.empty())
        return std::nullopt;
    prompt += '.';
    return prompt;
}

std::optional<std::string> most_probable_candidate(std::span<const LanguageCandidate> candidates,
                                                   std::span<const float> probabilities)
{
    const LanguageCandidate* best = nullptr;
    float best_probability = 0;
    for (const auto& candidate : candidates) {
        if (candidate.id < 0 || static_cast<std::size_t>(candidate.id) >= probabilities.size())
            continue;
        float probability = probabilities[static_cast<std::size_t>(candidate.id)];
        // The first usable candidate is taken whatever its value. After that >= lets a later one
        // win a tie, and strong_order gives NaN a fixed place where a plain comparison would
        // always be false.
        if (best == nullptr || std::strong_order(probability, best_probability) >= 0) {
            best = &candidate;
            best_probability = probability;
        }
    }
    if (best == nullptr)
        return std::nullopt;
    return best->code;
}

// Everything one engine owns. The state keeps the spectrogram and the segments of the latest run,
// so results must be read before the next run starts.
struct WhisperEngine::Impl {
    // The state is created on the context and must go first; the context is shared
    // so that nothing frees it while a state still points into it.
    std::shared_ptr<whisper_context> context;
    whisper_state* state { nullptr };
    // Records whether open was handed a device; compute_audio_ctx depends on it.
    bool uses_gpu { false };
    bool warmed { false };

    // The body runs before the members are destroyed, which frees the state ahead of the context.
    // The state is still null when open fails to create it.
    ~Impl()
    {
        if (state != nullptr)
            whisper_free_state(state);
    }

    std::expected<std::optional<std::string>, EngineError> detect(std::span<const float> samples,
                                                                  std::span<const std::string> candidates);
};

WhisperEngine::WhisperEngine(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defined here because destroying the unique_ptr needs the complete Impl.
WhisperEngine::~WhisperEngine() = default;

bool WhisperEngine::uses_gpu() const
{
    return m_impl->uses_gpu;
}

std::expected<std::unique_ptr<WhisperEngine>, EngineError> WhisperEngine::open(const std::filesystem::path& file,
                                                                               const std::optional<GpuDevice>& gpu)
{
    // whisper.cpp aborts the whole process on some damaged files; ours must not go
    // down because a download was cut short or a file was swapped.
    if (auto valid = validate_whisper_file(file); !valid)
        return std::unexpected(valid.error());

    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = gpu.has_value();
    params.flash_attn = flash_attention_for(gpu);
    params.gpu_device = gpu ? static_cast<int>(gpu->index) : 0;

    // Loads the weights without a state; open creates that separately below, so that Impl owns
    // both.
    whisper_context* raw = whisper_init_from_file_with_params_no_state(file.c_str(), params);
    if (raw == nullptr)
        return std::unexpected(EngineError::invalid_model(file, "whisper.cpp could not load the model"));
    auto impl = std::make_unique<Impl>();
    // From here on Impl owns the context, so the early return below frees it too.
    impl->context = std::shared_ptr<whisper_context>(raw, whisper_free);
    impl->state = whisper_init_state(raw);
    if (impl->state == nullptr)
        return std::unexpected(EngineError::invalid_model(file, "whisper.cpp could not create a decoding state"));
    impl->uses_gpu = gpu.has_value();
    TOBRIN_LOG_INFO(kWhisperEngineLog, "whisper model loaded on {}", gpu ? gpu->name : std::string("the CPU"));
    return std::unique_ptr<WhisperEngine>(new WhisperEngine(std::move(impl)));
}

// Picks the likeliest of the candidates that whisper knows. With none known the result is empty
// but not an error, and a single known one is returned without touching the audio; only two or
// more cost a model run.
std::expected<std::optional<std::string>, EngineError>
WhisperEngine::Impl::detect(std::span<const float> samples, std::span<const std::string> candidates)
{
    std::vector<LanguageCandidate> known;
    for (const auto& code : candidates) {
        if (contains_nul(code))
            continue;
        int id = whisper_lang_id(code.c_str());
        if (id != -1)
            known.push_back({ code, id });
    }
    if (known.empty())
        return std::nullopt;
    if (known.size() == 1)
        return known.front().code;

    int threads = static_cast<int>(engine_thread_count());
    // The spectrogram has to be in the state first, as the detection below encodes from it.
    if (whisper_pcm_to_mel_with_state(context.get(), state, samples.data(), static_cast<int>(samples.size()), threads)
        != 0)
        return std::unexpected(EngineError::transcription("whisper.cpp could not compute the mel spectrogram"));
    // The library writes one probability per language id, and ids run from 0 up to and including
    // the maximum.
    std::vector<float> probabilities(static_cast<std::size_t>(whisper_lang_max_id()) + 1, 0.0f);
    // Only a negative value means failure. Otherwise it is the library's own favourite among all
    // languages, which is ignored because it need not be a candidate.
    if (whisper_lang_auto_detect_with_state(context.get(), state, 0, threads, probabilities.data()) < 0)
        return std::unexpected(EngineError::transcription("whisper.cpp could not detect the language"));
    return most_probable_candidate(known, probabilities);
}

std::expected<std::optional<std::string>, EngineError>
WhisperEngine::detect_language(std::span<const float> samples, std::span<const std::string> candidates)
{
    // Cut before the spectrogram is computed, so later audio neither costs time nor sways the
    // result.
    samples = samples.first(std::min(samples.size(), kLanguageWindowSamples));
    // whisper.cpp's spectrogram reads 200 samples past the start of any input, so a
    // very short clip would be read beyond its end; padded like a transcription, it
    // is judged the same way transcribe judges it.
    std::vector<float> padded;
    if (samples.size() < kMinWhisperSamples) {
        padded.assign(samples.begin(), samples.end());
        padded.resize(kMinWhisperSamples, 0.0f);
        // The span now views `padded`, which must therefore live until detect returns.
        samples = padded;
    }
    return m_impl->detect(samples, candidates);
}

// The language comes from the first source that has one: the request, "en" for an English-only
// model, detection among the request's languages, and last whisper.cpp's own detection during the
// run.
std::expected<Transcript, EngineError> WhisperEngine::transcribe(std::span<const float> samples,
                                                                 const TranscribeRequest& request)
{
    auto start = std::chrono::steady_clock::now();

    std::vector<float> padded;
    if (samples.size() < kMinWhisperSamples) {
        padded.assign(samples.begin(), samples.end());
        padded.resize(kMinWhisperSamples, 0.0f);
        samples = padded;
    }

    std::optional<std::string> language = request.language;
    if (!language && !whisper_is_multilingual(m_impl->context.get())) {
        // An English-only model knows no other language, yet whisper.cpp would still
        // run its detection on it and report whatever its untrained language head
        // picks.
        language = "en";
    }
    if (!language) {
        auto detected = m_impl->detect(samples, request.languages);
        if (!detected)
            return std::unexpected(detected.error());
        language = std::move(*detected);
    }

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // One candidate is enough when decoding falls back to sampling at a higher temperature; more
    // would multiply the work.
    params.greedy.best_of = 1;
    params.n_threads = static_cast<int>(engine_thread_count());
    params.translate = request.translate;
    params.max_tokens = request.max_tokens;
    // Keeps text decoded from an earlier clip out of this one, since the state is reused.
    params.no_context = true;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    // Uses the padded length, and reads the variable on each call, so a change takes effect
    // without reopening the engine.
    if (auto window = compute_audio_ctx(samples.size(), m_impl->uses_gpu, std::getenv("TOBRIN_WHISPER_FULL_WINDOW")))
        params.audio_ctx = static_cast<int>(*window);
    // params stores bare pointers, so `prompt` and `language` must stay alive and unchanged until
    // the run is over.
    auto prompt = build_initial_prompt(request.vocabulary);
    if (prompt)
        params.initial_prompt = prompt->c_str();
    params.language = language ? language->c_str() : "auto";
    // True would make the library stop after detecting the language; "auto" above detects and then
    // transcribes.
    params.detect_language = false;
    params.suppress_blank = true;
    params.suppress_nst = true;

    int result = whisper_full_with_state(m_impl->context.get(), m_impl->state, params, samples.data(),
                                         static_cast<int>(samples.size()));
    if (result != 0)
        return std::unexpected(EngineError::transcription(describe_full_error(result)));

    std::string text;
    int segments = whisper_full_n_segments_from_state(m_impl->state);
    for (int i = 0; i < segments; ++i) {
        const char* segment = whisper_full_get_segment_text_from_state(m_impl->state, i);
        if (segment == nullptr)
            return std::unexpected(
                EngineError::transcription(fmt::format("whisper.cpp gave no text for segment {}", i)));
        // Each segment is made valid UTF-8 by itself, because a model can emit part of a
        // multi-byte character.
        text += base::utf8_lossy(segment);
    }

    // Still empty only if "auto" was passed; the state then holds the language the run settled on.
    if (!language) {
        const char* detected = whisper_lang_str(whisper_full_lang_id_from_state(m_impl->state));
        if (detected != nullptr)
            language = detected;
    }

    // Brackets go before whitespace, as cutting one out of the middle can leave two spaces
    // together. Braced initialisers are evaluated in order, so the elapsed time includes this
    // clean-up.
    return Transcript { collapse_whitespace(remove_bracketed(text)), std::move(language), elapsed_ms_since(start) };
}

std::expected<void, EngineError> WhisperEngine::warm_up()
{
    // The flag is set before the run, so only the first call does any work; after a failure, later
    // calls return success without another attempt.
    if (std::exchange(m_impl->warmed, true))
        return {};
    std::vector<float> silence(kMinWhisperSamples, 0.0f);
    TranscribeRequest request;
    // A fixed language skips detection.
    request.language = "en";
    // A few decoder steps run every graph a real request runs; a model that never ends
    // a segment on silence must not hold the warm-up for a whole window of tokens.
    request.max_tokens = 4;
    auto warmed = transcribe(silence, request);
    if (!warmed)
        return std::unexpected(warmed.error());
    return {};
}

} // namespace tobrin::engine
