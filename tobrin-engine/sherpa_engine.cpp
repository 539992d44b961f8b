/*
 * Loads offline sherpa-onnx models and transcribes clips with them. The loader fills a zeroed
 * config from the model folder, creates the recognizer and hands it to an engine that owns it.
 * Each transcription opens its own stream, gives it the language options its family takes, decodes
 * the samples and checks the JSON before using its text. The language helpers choose what to tell
 * the recognizer beforehand and work out which language to report afterwards.
 */
#include "tobrin-engine/sherpa_engine.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/catalog_json.h"
#include "tobrin-engine/engine_text.h"
#include "tobrin-engine/sherpa_library.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <utility>

namespace tobrin::engine {

namespace {

// Keep the size equal to the number of entries: a larger size would add empty pairs, and looking
// up an empty code would then succeed. "tl" and "fil" share one name on purpose of lookup by
// either code.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kQwen3LanguageNames { {
    { "zh", "Chinese" },    { "en", "English" },    { "ar", "Arabic" },     { "de", "German" },
    { "fr", "French" },     { "es", "Spanish" },    { "pt", "Portuguese" }, { "id", "Indonesian" },
    { "it", "Italian" },    { "ko", "Korean" },     { "ru", "Russian" },    { "th", "Thai" },
    { "vi", "Vietnamese" }, { "ja", "Japanese" },   { "tr", "Turkish" },    { "hi", "Hindi" },
    { "ms", "Malay" },      { "nl", "Dutch" },      { "sv", "Swedish" },    { "yue", "Cantonese" },
    { "da", "Danish" },     { "fi", "Finnish" },    { "pl", "Polish" },     { "cs", "Czech" },
    { "tl", "Filipino" },   { "fil", "Filipino" },  { "fa", "Persian" },    { "el", "Greek" },
    { "hu", "Hungarian" },  { "mk", "Macedonian" }, { "ro", "Romanian" },
} };

// Compares exactly, so "zh-CN" does not match "zh".
bool contains(std::span<const std::string> list, std::string_view code)
{
    return std::find(list.begin(), list.end(), code) != list.end();
}

// A std::string may hold a NUL, but the C interface would stop reading there.
bool has_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

// Chosen codes are later passed as C strings, so one with a NUL is refused even if the model lists
// it.
bool model_has(std::span<const std::string> model_languages, std::string_view code)
{
    return !has_nul(code) && contains(model_languages, code);
}

// Owns the texts a config points into until the library has copied them.
class ConfigTexts {
public:
    // A deque leaves existing elements in place when it grows at the end, so earlier pointers stay
    // valid. A vector would move its strings, and short texts stored inside the string object
    // would change address.
    const char* keep(std::string text) { return m_texts.emplace_back(std::move(text)).c_str(); }

private:
    std::deque<std::string> m_texts;
};

// Destroys an offline stream on every way out of a transcription.
class OfflineStream {
public:
    // Creation can yield null, so callers check get() before using the stream.
    OfflineStream(const SherpaApi& api, const SherpaOnnxOfflineRecognizer* recognizer)
        : m_api(api)
        , m_stream(api.create_offline_stream(recognizer))
    {
    }
    ~OfflineStream()
    {
        if (m_stream != nullptr)
            m_api.destroy_offline_stream(m_stream);
    }
    // A copy would destroy the same stream twice.
    OfflineStream(const OfflineStream&) = delete;
    OfflineStream& operator=(const OfflineStream&) = delete;

    const SherpaOnnxOfflineStream* get() const { return m_stream; }

private:
    const SherpaApi& m_api;
    const SherpaOnnxOfflineStream* m_stream;
};

// Shared by three cases: no stream, no JSON, and JSON of the wrong shape.
EngineError no_result()
{
    return EngineError::transcription("sherpa-onnx returned no result");
}

// An empty array passes; a JSON null does not.
bool is_number_list(const nlohmann::json& value)
{
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_number(); });
}

// Stops at the first missing file and returns its error, leaving the config partly filled, so the
// caller must give up on it. The stored pointers are valid only while `texts` lives.
std::expected<void, EngineError> fill_family_files(SherpaOnnxOfflineModelConfig& model, ModelFamily family,
                                                   const std::filesystem::path& folder, ConfigTexts& texts)
{
    // Takes the config member by reference and sets it only when the file was found.
    auto onnx = [&](std::string_view stem, const char*& field) -> std::expected<void, EngineError> {
        auto file = require_onnx_file(folder, stem);
        if (!file)
            return std::unexpected(file.error());
        field = texts.keep(std::move(*file));
        return {};
    };
    switch (family) {
    case ModelFamily::Parakeet:
        // Names the NeMo kind of transducer, since the three paths alone do not tell it from other
        // kinds.
        model.model_type = texts.keep("nemo_transducer");
        if (auto r = onnx("encoder", model.transducer.encoder); !r)
            return r;
        if (auto r = onnx("decoder", model.transducer.decoder); !r)
            return r;
        return onnx("joiner", model.transducer.joiner);
    case ModelFamily::Moonshine:
        // The file stems differ from the member names: "preprocess" and "encode", not
        // "preprocessor" and "encoder".
        if (auto r = onnx("preprocess", model.moonshine.preprocessor); !r)
            return r;
        if (auto r = onnx("encode", model.moonshine.encoder); !r)
            return r;
        if (auto r = onnx("uncached_decode", model.moonshine.uncached_decoder); !r)
            return r;
        return onnx("cached_decode", model.moonshine.cached_decoder);
    case ModelFamily::SenseVoice:
        // The model picks the language itself; transcribe() sets no option for this family.
        model.sense_voice.language = texts.keep("auto");
        model.sense_voice.use_itn = 1;
        return onnx("model", model.sense_voice.model);
    case ModelFamily::Canary:
        // Starting values only: transcribe() sets both languages again on every stream.
        model.canary.src_lang = texts.keep("en");
        model.canary.tgt_lang = texts.keep("en");
        model.canary.use_pnc = 1;
        if (auto r = onnx("encoder", model.canary.encoder); !r)
            return r;
        return onnx("decoder", model.canary.decoder);
    case ModelFamily::CohereTranscribe:
        model.cohere_transcribe.use_punct = 1;
        model.cohere_transcribe.use_itn = 1;
        if (auto r = onnx("encoder", model.cohere_transcribe.encoder); !r)
            return r;
        return onnx("decoder", model.cohere_transcribe.decoder);
    case ModelFamily::Qwen3Asr: {
        if (auto r = onnx("conv_frontend", model.qwen3_asr.conv_frontend); !r)
            return r;
        if (auto r = onnx("encoder", model.qwen3_asr.encoder); !r)
            return r;
        if (auto r = onnx("decoder", model.qwen3_asr.decoder); !r)
            return r;
        auto tokenizer = folder / "tokenizer";
        std::error_code error;
        // The tokenizer is a folder, so the file helper does not fit. With an error code this
        // check does not throw, and an unreadable path counts as missing.
        if (!std::filesystem::is_directory(tokenizer, error))
            return std::unexpected(EngineError::invalid_model(folder, "missing tokenizer/"));
        auto path = path_to_utf8(tokenizer);
        if (!path)
            return std::unexpected(path.error());
        model.qwen3_asr.tokenizer = texts.keep(std::move(*path));
        model.qwen3_asr.max_total_len = 512;
        model.qwen3_asr.max_new_tokens = 128;
        // So low a temperature makes the likeliest token win almost every time, and the fixed seed
        // keeps any remaining draw repeatable.
        model.qwen3_asr.temperature = 0.000001f;
        model.qwen3_asr.top_p = 0.8f;
        model.qwen3_asr.seed = 42;
        return {};
    }
    // Listed by name instead of a default, so a compiler can warn when a new family is not handled
    // here.
    case ModelFamily::Whisper:
    case ModelFamily::Zipformer:
    case ModelFamily::Nemotron: break;
    }
    return std::unexpected(EngineError::invalid_model(folder, "not an offline sherpa-onnx model"));
}

} // namespace

std::optional<std::string_view> qwen3_language_name(std::string_view code)
{
    // The returned name points into the constant table, so it never expires.
    for (const auto& [known, name] : kQwen3LanguageNames)
        if (known == code)
            return name;
    return std::nullopt;
}

// For example, " Oslo ", "a,b", "" and "New York" give "Oslo,New York": spaces inside a word stay.
std::optional<std::string> hotwords_text(std::span<const std::string> vocabulary)
{
    std::string joined;
    for (const auto& entry : vocabulary) {
        std::string_view word = base::trim_unicode_white_space(entry);
        // A comma would split the word in two; a NUL would cut off every word after it.
        if (word.empty() || word.find(',') != std::string_view::npos || has_nul(word))
            continue;
        if (!joined.empty())
            joined += ',';
        joined += word;
    }
    if (joined.empty())
        return std::nullopt;
    return joined;
}

// With a model for en, de and fr, the user languages de and pl give de, while de and fr give none.
// A code listed twice also counts as several.
std::optional<std::string> choose_sherpa_language(std::span<const std::string> model_languages,
                                                  const TranscribeRequest& request)
{
    if (model_languages.empty())
        return std::nullopt;
    if (request.language) {
        // A fixed language the model lacks gives none; the user's other languages are not tried in
        // its place.
        if (model_has(model_languages, *request.language))
            return request.language;
        return std::nullopt;
    }
    const auto& languages = request.languages;
    auto found = std::find_if(languages.begin(), languages.end(),
                              [&](const std::string& code) { return model_has(model_languages, code); });
    if (found == languages.end())
        return std::nullopt;
    // The search resumes after the first match, so that match does not count as its own rival.
    bool another = std::any_of(std::next(found), languages.end(),
                               [&](const std::string& code) { return model_has(model_languages, code); });
    if (another)
        return std::nullopt;
    return *found;
}

std::optional<std::string> detect_result_language(std::string_view text, std::span<const std::string> model_languages,
                                                  std::span<const std::string> user_languages,
                                                  const TextLanguageDetector& detect_text_language)
{
    // "multi" marks a model of many languages and is not a code to report, so a model listing only
    // that goes on to detection.
    if (model_languages.size() == 1 && model_languages.front() != "multi")
        return model_languages.front();
    std::vector<std::string> candidates;
    if (user_languages.empty()) {
        candidates.assign(model_languages.begin(), model_languages.end());
    } else {
        // With "multi" every user language is a candidate: a model listing just "multi" and a user
        // with en and de give both. Otherwise the candidates are the shared codes, in the user's
        // order.
        bool multilingual = contains(model_languages, "multi");
        for (const auto& code : user_languages)
            if (multilingual || contains(model_languages, code))
                candidates.push_back(code);
    }
    // An empty detector is allowed and means that no language is reported. The parameter hides any
    // function of the same name, so the call below goes to the caller's detector.
    if (candidates.empty() || !detect_text_language)
        return std::nullopt;
    return detect_text_language(text, candidates);
}

// Checks members whose values are not used, so that an unexpected result shape is refused as a
// whole instead of trusting its text.
std::optional<std::string> read_result_text(std::string_view json, ResultShape shape)
{
    // JSON parsers reject invalid UTF-8, so broken bytes are dealt with before parsing.
    auto text = base::utf8_lossy(json);
    auto parsed = base::read_json(text, detail::kRecordJsonPolicy);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto& result = *parsed;
    auto text_member = result.find("text");
    auto tokens = result.find("tokens");
    if (text_member == result.end() || !text_member->is_string())
        return std::nullopt;
    if (tokens == result.end() || !tokens->is_array()
        || !std::all_of(tokens->begin(), tokens->end(), [](const auto& t) { return t.is_string(); }))
        return std::nullopt;
    // The member may be absent, but if present it must be an array of numbers.
    auto optional_numbers = [&](const char* key) {
        auto member = result.find(key);
        return member == result.end() || is_number_list(*member);
    };
    if (!optional_numbers("timestamps"))
        return std::nullopt;
    if (shape == ResultShape::Offline) {
        if (!optional_numbers("durations"))
            return std::nullopt;
    } else {
        auto segment = result.find("segment");
        if (segment != result.end() && !segment->is_number_integer())
            return std::nullopt;
        auto start_time = result.find("start_time");
        if (start_time != result.end() && !start_time->is_number())
            return std::nullopt;
        // Unlike the other online members, this one is required.
        auto is_final = result.find("is_final");
        if (is_final == result.end() || !is_final->is_boolean())
            return std::nullopt;
    }
    return text_member->get<std::string>();
}

// Keeps a reference to `api`, which must outlive the engine because the destructor calls it.
SherpaOfflineEngine::SherpaOfflineEngine(const SherpaApi& api, const SherpaOnnxOfflineRecognizer* recognizer,
                                         ModelFamily family, std::vector<std::string> model_languages,
                                         TextLanguageDetector detect_text_language)
    : m_api(api)
    , m_model_languages(std::move(model_languages))
    , m_recognizer(recognizer)
    , m_family(family)
    , m_detect_text_language(std::move(detect_text_language))
{
}

SherpaOfflineEngine::~SherpaOfflineEngine()
{
    // No null check is needed for engines from the loader, which builds one only around a created
    // recognizer.
    m_api.destroy_offline_recognizer(m_recognizer);
}

std::expected<std::optional<std::string>, EngineError>
SherpaOfflineEngine::detect_language(std::span<const float>, std::span<const std::string>)
{
    return std::nullopt;
}

// Options go in before the samples, and the samples before decoding. The stream is local, so it is
// destroyed on return, before the recognizer it came from.
std::expected<Transcript, EngineError> SherpaOfflineEngine::transcribe(std::span<const float> samples,
                                                                       const TranscribeRequest& request)
{
    auto start = std::chrono::steady_clock::now();
    OfflineStream stream(m_api, m_recognizer);
    if (stream.get() == nullptr)
        return std::unexpected(no_result());
    auto chosen = choose_sherpa_language(m_model_languages, request);

    std::optional<std::string> language;
    // Declared outside the switch because `samples` may point into it until the waveform is handed
    // over.
    std::vector<float> padded;
    switch (m_family) {
    case ModelFamily::Canary:
        // This family is always told a language, English when none was chosen. The same code as
        // source and target keeps it transcribing rather than translating.
        language = chosen.value_or("en");
        m_api.set_offline_option(stream.get(), "src_lang", language->c_str());
        m_api.set_offline_option(stream.get(), "tgt_lang", language->c_str());
        break;
    case ModelFamily::Qwen3Asr:
        if (chosen) {
            // A chosen code without a name in the table sets no option. The name is copied into a
            // string because a string_view does not promise a closing NUL.
            if (auto name = qwen3_language_name(*chosen))
                m_api.set_offline_option(stream.get(), "language", std::string(*name).c_str());
        }
        if (auto hotwords = hotwords_text(request.vocabulary))
            m_api.set_offline_option(stream.get(), "hotwords", hotwords->c_str());
        break;
    case ModelFamily::CohereTranscribe:
        language = chosen.value_or("en");
        m_api.set_offline_option(stream.get(), "language", language->c_str());
        // Silence as long as the clip (at least 1 s) follows it.
        padded.reserve(samples.size() + std::max<std::size_t>(16000, samples.size()));
        padded.assign(samples.begin(), samples.end());
        // At 16000 samples a second, a clip of 8000 samples grows to 24000 and one of 80000 to
        // 160000.
        padded.resize(samples.size() + std::max<std::size_t>(16000, samples.size()), 0.0f);
        samples = padded;
        break;
    default: break;
    }

    // Checked after padding, since the padded length is what gets narrowed to int32_t below.
    if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return std::unexpected(EngineError::transcription("the clip is too long for sherpa-onnx"));
    m_api.accept_offline_waveform(stream.get(), kSampleRate, samples.data(), static_cast<int32_t>(samples.size()));
    m_api.decode_offline(m_recognizer, stream.get());

    const char* json = m_api.offline_result_json(stream.get());
    if (json == nullptr)
        return std::unexpected(no_result());
    // The text must be copied before the library's string is released.
    std::string json_text(json);
    m_api.free_offline_result_json(json);
    auto result_text = read_result_text(json_text, ResultShape::Offline);
    if (!result_text)
        return std::unexpected(no_result());

    std::string text = collapse_whitespace(*result_text);
    // Canary and Cohere report the language they were given. For the others a chosen language
    // wins, and detection on the text runs only without one. This must precede the return, which
    // moves `text` away.
    if (m_family != ModelFamily::Canary && m_family != ModelFamily::CohereTranscribe)
        language = chosen ? chosen
                          : detect_result_language(text, m_model_languages, request.languages, m_detect_text_language);
    return Transcript { std::move(text), std::move(language), elapsed_ms_since(start) };
}

// Returns an error at the first missing file, before the library is asked to load anything.
std::expected<std::unique_ptr<Engine>, EngineError> load_sherpa_offline_engine(const SherpaApi& api,
                                                                               const ModelInfo& info,
                                                                               const std::filesystem::path& folder,
                                                                               TextLanguageDetector detect)
{
    // Must live until the recognizer is created, because the config holds bare pointers into it.
    ConfigTexts texts;
    // Members not set below stay zero, which the library reads as absent or off.
    auto padded = zeroed_config<SherpaOnnxOfflineRecognizerConfig>();
    auto& config = padded->config;
    config.feat_config.sample_rate = kSampleRate;
    config.feat_config.feature_dim = 80;
    config.model_config.num_threads = static_cast<int32_t>(engine_thread_count());
    config.model_config.debug = 0;
    config.model_config.provider = texts.keep("cpu");
    config.decoding_method = texts.keep("greedy_search");

    if (info.family == ModelFamily::Qwen3Asr) {
        // Qwen3 reads its vocabulary from the tokenizer folder.
        config.model_config.tokens = texts.keep("");
    } else {
        auto tokens = require_model_file(folder, "tokens.txt");
        if (!tokens)
            return std::unexpected(tokens.error());
        config.model_config.tokens = texts.keep(std::move(*tokens));
    }
    if (auto filled = fill_family_files(config.model_config, info.family, folder, texts); !filled)
        return std::unexpected(filled.error());

    // Comes last, once every path is in place. A null recognizer becomes a load error and never
    // reaches an engine.
    const SherpaOnnxOfflineRecognizer* recognizer = api.create_offline_recognizer(&config);
    if (recognizer == nullptr)
        return std::unexpected(sherpa_load_error(folder));
    return std::make_unique<SherpaOfflineEngine>(api, recognizer, info.family, info.languages, std::move(detect));
}

} // namespace tobrin::engine
