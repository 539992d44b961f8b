/*
 * Runs live recognition on sherpa-onnx's online interface: audio goes in piece by piece and the
 * text so far can be read at any point. Loading goes from the store's model to a configured
 * recognizer, then to a first stream, and ends in an object that owns both handles. The recognizer
 * serves many utterances, a stream just one. While audio arrives, text moves from an open partial
 * into closed segments at endpoints; finishing joins them, replaces the stream and clears the
 * utterance's state.
 */
#include "tobrin-engine/streaming.h"

#include "tobrin-engine/engine_text.h"
#include "tobrin-engine/sherpa_engine.h"
#include "tobrin-engine/sherpa_library.h"
#include "tobrin-engine/store.h"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

namespace tobrin::engine {

namespace {

// 0.6 s of silence lets the model emit the last words before the input ends.
constexpr std::size_t kFinishSilenceSamples = 9600;
// The library takes a 32-bit count per call.
constexpr std::size_t kMaxFeed = std::size_t { 1 } << 20;

// Owns both library handles but only refers to the function table, which has to outlive it. The
// stream may be null after a finish that could not open a new one; audio is then ignored until a
// later finish succeeds.
class SherpaLiveRecognizer final : public LiveRecognizer {
public:
    SherpaLiveRecognizer(const SherpaApi& api, const SherpaOnnxOnlineRecognizer* recognizer,
                         const SherpaOnnxOnlineStream* stream, ModelFamily family,
                         std::vector<std::string> model_languages, TextLanguageDetector detect)
        : m_api(api)
        , m_model_languages(std::move(model_languages))
        , m_recognizer(recognizer)
        , m_stream(stream)
        , m_takes_language(family == ModelFamily::Nemotron && m_model_languages.size() >= 2)
        , m_fix_case(family == ModelFamily::Zipformer)
        , m_detect_text_language(std::move(detect))
    {
        // No request has arrived yet, so this sets the language that follows from a default
        // request.
        apply_stream_language();
    }

    ~SherpaLiveRecognizer() override
    {
        // The stream goes before the recognizer it was created from.
        if (m_stream != nullptr)
            m_api.destroy_online_stream(m_stream);
        m_api.destroy_online_recognizer(m_recognizer);
    }

    // A copy would destroy the same handles a second time.
    SherpaLiveRecognizer(const SherpaLiveRecognizer&) = delete;
    SherpaLiveRecognizer& operator=(const SherpaLiveRecognizer&) = delete;

    void accept_audio(std::span<const float> samples) override
    {
        // An empty span returns before the utterance counts as started, so the language can still
        // be changed afterwards.
        if (samples.empty() || m_stream == nullptr)
            return;
        m_has_audio = true;
        feed(samples);
        decode_ready();
        // The result covers everything since the last reset, so it replaces the partial text
        // instead of being added to it.
        m_partial = read_streaming_result();
        if (m_api.is_online_endpoint(m_recognizer, m_stream)) {
            // A pause without words adds no segment, which keeps empty entries out of the joined
            // text; the stream is reset all the same.
            if (!m_partial.empty())
                m_segments.push_back(std::exchange(m_partial, {}));
            // After the reset the stream's result starts empty, so the partial text
            // only ever holds what came since the last endpoint.
            m_api.reset_online(m_recognizer, m_stream);
        }
    }

    std::string current_text() const override { return join_streaming_text(m_segments, m_partial); }

    Transcript finish() override
    {
        auto start = std::chrono::steady_clock::now();
        // Without audio there is nothing to flush. The text is then empty, but the stream is still
        // replaced below.
        if (m_has_audio && m_stream != nullptr) {
            std::vector<float> silence(kFinishSilenceSamples, 0.0f);
            feed(silence);
            // The order counts: silence has to go in before the input is closed, and the last
            // decoding runs after it so that the remaining frames reach the result.
            m_api.online_input_finished(m_stream);
            decode_ready();
            m_partial = read_streaming_result();
        }
        std::string text = join_streaming_text(m_segments, m_partial);
        auto language = choose_sherpa_language(m_model_languages, m_request);
        // The text is examined only when the model's languages and the request did not settle the
        // language.
        if (!language)
            language = detect_result_language(text, m_model_languages, m_request.languages, m_detect_text_language);

        // The finished stream takes no more input: the next utterance gets a new one.
        const SherpaOnnxOnlineStream* next = m_api.create_online_stream(m_recognizer);
        if (m_stream != nullptr)
            m_api.destroy_online_stream(m_stream);
        // If the library returned null, it is stored as it is: accept_audio then does nothing, and
        // the next finish tries again.
        m_stream = next;
        // The language is an option of the stream, so the new one needs it set again. A request
        // that came during the utterance reaches the recognizer here.
        apply_stream_language();

        m_segments.clear();
        m_partial.clear();
        m_has_audio = false;
        return Transcript { std::move(text), std::move(language), elapsed_ms_since(start) };
    }

    void update_request(const TranscribeRequest& request) override
    {
        m_request = request;
        // Switching the language in the middle of an utterance would garble it; the
        // new request counts from the next finish.
        if (!m_has_audio)
            apply_stream_language();
    }

private:
    void feed(std::span<const float> samples)
    {
        // A span of 2500000 samples goes in as 1048576, 1048576 and 402848. Callers make sure that
        // there is a stream.
        while (!samples.empty()) {
            auto piece = samples.first(std::min(samples.size(), kMaxFeed));
            m_api.accept_online_waveform(m_stream, kSampleRate, piece.data(), static_cast<int32_t>(piece.size()));
            samples = samples.subspan(piece.size());
        }
    }

    void decode_ready()
    {
        // One feed can complete several chunks, so decoding repeats until the stream needs more
        // audio.
        while (m_api.is_online_ready(m_recognizer, m_stream))
            m_api.decode_online(m_recognizer, m_stream);
    }

    std::string read_streaming_result()
    {
        const char* json = m_api.online_result_json(m_recognizer, m_stream);
        if (json == nullptr)
            return {};
        // The JSON belongs to the library. Copying it and freeing it at once means that no later
        // return has to release it.
        std::string json_text(json);
        m_api.free_online_result_json(json);
        auto text = read_result_text(json_text, ResultShape::Online);
        // A result that can't be read counts as empty text, since the interface has no way to
        // report an error.
        if (!text)
            return {};
        return m_fix_case ? fix_letter_case(*text) : collapse_whitespace(*text);
    }

    void apply_stream_language()
    {
        // Only Nemotron with at least two languages gets the option; for other models this does
        // nothing.
        if (!m_takes_language || m_stream == nullptr)
            return;
        auto language = choose_sherpa_language(m_model_languages, m_request);
        // The chosen text lives until the end of this method, so its pointer is valid during the
        // call. "auto" is sent when no language was chosen.
        m_api.set_online_option(m_stream, "language", language ? language->c_str() : "auto");
    }

    const SherpaApi& m_api;
    // Has to stay declared above m_takes_language. Members are initialized in declaration order,
    // and that flag reads the size of this list after the parameter has been moved from.
    std::vector<std::string> m_model_languages;
    TranscribeRequest m_request;
    std::vector<std::string> m_segments;
    std::string m_partial;
    const SherpaOnnxOnlineRecognizer* m_recognizer;
    const SherpaOnnxOnlineStream* m_stream;
    bool m_takes_language;
    bool m_fix_case;
    // True from the first non-empty audio until finish; it keeps update_request away from a stream
    // in use.
    bool m_has_audio { false };
    TextLanguageDetector m_detect_text_language;
};

} // namespace

std::string join_streaming_text(std::span<const std::string> segments, std::string_view partial)
{
    std::string text;
    for (const auto& segment : segments) {
        // Adding the space only after existing text avoids a leading one. Segments "hello there"
        // and "how are" with the partial "you" give "hello there how are you".
        if (!text.empty())
            text += ' ';
        text += segment;
    }
    if (!partial.empty()) {
        if (!text.empty())
            text += ' ';
        text += partial;
    }
    return text;
}

std::unique_ptr<LiveRecognizer> make_live_recognizer(const SherpaApi& api, const SherpaOnnxOnlineRecognizer* recognizer,
                                                     ModelFamily family, std::vector<std::string> model_languages,
                                                     TextLanguageDetector detect)
{
    const SherpaOnnxOnlineStream* stream = api.create_online_stream(recognizer);
    if (stream == nullptr) {
        // Ownership passed in with the call, so the recognizer is destroyed on this path too and
        // the caller must not release it again.
        api.destroy_online_recognizer(recognizer);
        return nullptr;
    }
    return std::make_unique<SherpaLiveRecognizer>(api, recognizer, stream, family, std::move(model_languages),
                                                  std::move(detect));
}

std::expected<std::unique_ptr<LiveRecognizer>, EngineError>
load_streaming_recognizer(const SherpaApi& api, const ModelInfo& info, const std::filesystem::path& folder,
                          TextLanguageDetector detect)
{
    // The config stores bare pointers into these strings. A deque leaves its elements in place as
    // it grows, whereas a growing vector would move short strings and leave the pointers dangling.
    // It has to live until the recognizer has been created.
    std::deque<std::string> texts;
    auto keep = [&](std::string text) { return texts.emplace_back(std::move(text)).c_str(); };

    auto tokens = require_model_file(folder, "tokens.txt");
    if (!tokens)
        return std::unexpected(tokens.error());

    auto padded = zeroed_config<SherpaOnnxOnlineRecognizerConfig>();
    // Refers into the padded object, which therefore has to stay alive while the config is used.
    auto& config = padded->config;
    config.feat_config.sample_rate = kSampleRate;
    config.feat_config.feature_dim = 80;
    config.model_config.num_threads = static_cast<int32_t>(engine_thread_count());
    config.model_config.provider = keep("cpu");
    config.model_config.debug = 0;
    config.model_config.tokens = keep(std::move(*tokens));
    config.decoding_method = keep("greedy_search");
    config.enable_endpoint = info.family == ModelFamily::Zipformer ? 1 : 0;

    auto& transducer = config.model_config.transducer;
    // Pairs each file stem with the address of its config field, so one loop can find the files
    // and fill the fields.
    std::array<std::pair<std::string_view, const char**>, 3> files { {
        { "encoder", &transducer.encoder },
        { "decoder", &transducer.decoder },
        { "joiner", &transducer.joiner },
    } };
    // The loop below treats whatever is not Zipformer as Nemotron, so other families have to be
    // turned away first.
    if (info.family != ModelFamily::Zipformer && info.family != ModelFamily::Nemotron)
        return std::unexpected(EngineError::invalid_model(folder, "not a streaming sherpa-onnx model"));
    for (auto& [stem, field] : files) {
        auto file = info.family == ModelFamily::Zipformer ? find_onnx_by_prefix(folder, stem)
                                                          : require_onnx_file(folder, stem);
        if (!file)
            return std::unexpected(file.error());
        *field = keep(std::move(*file));
    }

    const SherpaOnnxOnlineRecognizer* recognizer = api.create_online_recognizer(&config);
    if (recognizer == nullptr)
        return std::unexpected(sherpa_load_error(folder));
    auto live = make_live_recognizer(api, recognizer, info.family, info.languages, std::move(detect));
    // make_live_recognizer has already destroyed the recognizer when it returns null, so nothing
    // is left to release.
    if (!live)
        return std::unexpected(sherpa_load_error(folder));
    return live;
}

std::expected<std::unique_ptr<LiveRecognizer>, EngineError> load_streaming(const ModelStore& store, std::string_view id,
                                                                           TextLanguageDetector detect)
{
    auto info = store.find_ready_model(id);
    if (!info)
        return std::unexpected(info.error());
    // Checked before the library is requested, so an unsuitable model gets its own error even
    // where sherpa-onnx can't be loaded.
    if (!info->streaming)
        return std::unexpected(EngineError::not_streaming(info->id));
    auto folder = store.model_folder(info->id);
    const SherpaApi* api = sherpa_library();
    if (api == nullptr)
        return std::unexpected(sherpa_load_error(folder));
    // The recognizer keeps a reference to this table, which has to remain valid for as long as the
    // recognizer lives.
    return load_streaming_recognizer(*api, *info, folder, std::move(detect));
}

} // namespace tobrin::engine
