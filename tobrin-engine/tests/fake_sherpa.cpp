/*
 * Implements the sherpa-onnx function table without any model or decoding. The table's functions
 * carry no state, so each reaches the active FakeSherpa through g_fake, which the constructor sets
 * and the destructor clears. Create calls copy the config they are given, stream calls append a
 * line to the call list, and result calls hand out the scripted JSON. Counters of live
 * recognizers, streams and texts go up and down with create and destroy, so a test can see whether
 * the engine gave everything back.
 */
#include "tobrin-engine/tests/fake_sherpa.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <stdexcept>

namespace tobrin::engine::testing {

namespace {

// Points at the test's own object and doesn't own it; null while no fake exists.
FakeSherpa* g_fake = nullptr;
int g_handle = 0; // its address stands for every fake handle

// Every table function that touches state comes through here, so a call made outside a fake's
// lifetime throws instead of following a null pointer.
FakeSherpa& fake()
{
    if (g_fake == nullptr)
        throw std::logic_error("no FakeSherpa is active");
    return *g_fake;
}

// Null and "" both come out as "". Where the difference matters, the config records keep a
// separate flag, such as tokens_set.
std::string text(const char* value)
{
    return value ? value : "";
}

// Handles are only non-null tokens. All of them share one address, so they must never be read
// through, and the fake can't tell one stream from another, only count them.
template<typename T>
const T* handle()
{
    return reinterpret_cast<const T*>(&g_handle);
}

// Each call returns a fresh buffer that the caller must give back through free_json. The count
// goes up only for a real text, not for null.
const char* copy_json(const std::optional<std::string>& json)
{
    if (!json)
        return nullptr;
    ++fake().json_texts_out;
    char* copy = new char[json->size() + 1];
    // One byte more than the size, to take the closing zero along.
    std::memcpy(copy, json->c_str(), json->size() + 1);
    return copy;
}

void free_json(const char* json)
{
    // Counts every call, even one with null, so the total returns to 0 only if exactly the texts
    // handed out are freed.
    --fake().json_texts_out;
    delete[] json;
}

// The fields both kinds of recognizer config have.
template<typename Seen, typename Config>
Seen fake_seen_common(const Config& config)
{
    // Strings are copied, so the record stays readable after the caller's config and its pointers
    // are gone.
    Seen seen;
    seen.sample_rate = config.feat_config.sample_rate;
    seen.feature_dim = config.feat_config.feature_dim;
    seen.num_threads = config.model_config.num_threads;
    seen.debug = config.model_config.debug;
    seen.provider = text(config.model_config.provider);
    seen.decoding_method = text(config.decoding_method);
    seen.tokens = text(config.model_config.tokens);
    return seen;
}

// The offline and online halves keep the same books: recognizers and streams alive,
// and the calls in order.
template<typename Recognizer>
const Recognizer* fake_new_recognizer()
{
    auto& f = fake();
    // Both create functions store the config before they come here, so a test can still check it
    // after a refusal. A refused recognizer isn't counted as alive.
    if (f.refuse_create)
        return nullptr;
    ++f.live_recognizers;
    return handle<Recognizer>();
}

template<typename Recognizer>
void fake_destroy_recognizer(const Recognizer*)
{
    --fake().live_recognizers;
    // Destroy calls are listed as well as counted, so a test can check that the stream goes before
    // its recognizer. Creating a recognizer adds no line to the list.
    fake().calls.push_back("destroy recognizer");
}

template<typename Stream, typename Recognizer>
const Stream* fake_create_stream(const Recognizer*)
{
    ++fake().live_streams;
    fake().calls.push_back("create stream");
    return handle<Stream>();
}

template<typename Stream>
void fake_destroy_stream(const Stream*)
{
    --fake().live_streams;
    fake().calls.push_back("destroy stream");
}

template<typename Stream>
void fake_set_option(const Stream*, const char* key, const char* value)
{
    // A key "language" with value "de" is listed as "option language=de"; FakeSherpa::options
    // relies on this prefix.
    fake().calls.push_back("option " + text(key) + "=" + text(value));
}

template<typename Stream>
void fake_accept(const Stream*, int32_t rate, const float* samples, int32_t n)
{
    fake().calls.push_back("accept " + std::to_string(n) + " at " + std::to_string(rate));
    // Replaces the earlier samples, so only the latest feed is kept.
    fake().last_samples.assign(samples, samples + n);
}

const SherpaOnnxOfflineRecognizer* create_offline(const SherpaOnnxOfflineRecognizerConfig* config)
{
    auto& f = fake();
    const auto& m = config->model_config;
    auto seen = fake_seen_common<OfflineConfigSeen>(*config);
    seen.tokens_set = m.tokens != nullptr;
    seen.model_type = text(m.model_type);
    seen.transducer_encoder = text(m.transducer.encoder);
    seen.transducer_decoder = text(m.transducer.decoder);
    seen.transducer_joiner = text(m.transducer.joiner);
    seen.moonshine_preprocessor = text(m.moonshine.preprocessor);
    seen.moonshine_encoder = text(m.moonshine.encoder);
    seen.moonshine_uncached = text(m.moonshine.uncached_decoder);
    seen.moonshine_cached = text(m.moonshine.cached_decoder);
    seen.sense_voice_model = text(m.sense_voice.model);
    seen.sense_voice_language = text(m.sense_voice.language);
    seen.sense_voice_use_itn = m.sense_voice.use_itn;
    seen.canary_encoder = text(m.canary.encoder);
    seen.canary_decoder = text(m.canary.decoder);
    seen.canary_src_lang = text(m.canary.src_lang);
    seen.canary_tgt_lang = text(m.canary.tgt_lang);
    seen.canary_use_pnc = m.canary.use_pnc;
    seen.cohere_encoder = text(m.cohere_transcribe.encoder);
    seen.cohere_decoder = text(m.cohere_transcribe.decoder);
    seen.cohere_language_set = m.cohere_transcribe.language != nullptr;
    seen.cohere_use_punct = m.cohere_transcribe.use_punct;
    seen.cohere_use_itn = m.cohere_transcribe.use_itn;
    seen.qwen3_conv_frontend = text(m.qwen3_asr.conv_frontend);
    seen.qwen3_encoder = text(m.qwen3_asr.encoder);
    seen.qwen3_decoder = text(m.qwen3_asr.decoder);
    seen.qwen3_tokenizer = text(m.qwen3_asr.tokenizer);
    seen.qwen3_max_total_len = m.qwen3_asr.max_total_len;
    seen.qwen3_max_new_tokens = m.qwen3_asr.max_new_tokens;
    seen.qwen3_seed = m.qwen3_asr.seed;
    seen.qwen3_temperature = m.qwen3_asr.temperature;
    seen.qwen3_top_p = m.qwen3_asr.top_p;
    // A later create call overwrites this, so it shows the last config only.
    f.offline_config = seen;
    return fake_new_recognizer<SherpaOnnxOfflineRecognizer>();
}

void decode_offline(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*)
{
    fake().calls.push_back("decode");
}

const char* offline_json(const SherpaOnnxOfflineStream*)
{
    return copy_json(fake().offline_json);
}

const SherpaOnnxOnlineRecognizer* create_online(const SherpaOnnxOnlineRecognizerConfig* config)
{
    auto& f = fake();
    const auto& m = config->model_config;
    auto seen = fake_seen_common<OnlineConfigSeen>(*config);
    seen.encoder = text(m.transducer.encoder);
    seen.decoder = text(m.transducer.decoder);
    seen.joiner = text(m.transducer.joiner);
    seen.model_type_set = m.model_type != nullptr;
    seen.enable_endpoint = config->enable_endpoint;
    seen.rule1 = config->rule1_min_trailing_silence;
    seen.rule2 = config->rule2_min_trailing_silence;
    seen.rule3 = config->rule3_min_utterance_length;
    seen.hotwords_score = config->hotwords_score;
    seen.blank_penalty = config->blank_penalty;
    seen.max_active_paths = config->max_active_paths;
    f.online_config = seen;
    return fake_new_recognizer<SherpaOnnxOnlineRecognizer>();
}

void accept_online(const SherpaOnnxOnlineStream* stream, int32_t rate, const float* samples, int32_t n)
{
    fake_accept(stream, rate, samples, n);
    // Set anew, not added to, so decodes left over from an earlier feed are dropped. With
    // ready_per_feed at 2, one feed allows two rounds of is_ready and decode, and the third
    // is_ready says no.
    fake().ready_left = fake().ready_per_feed;
}

void input_finished(const SherpaOnnxOnlineStream*)
{
    fake().calls.push_back("input finished");
}

int32_t is_ready(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*)
{
    // Asking changes nothing; only decode_online lowers the count. A loop that waits for "no"
    // without decoding would not end.
    return fake().ready_left > 0;
}

void decode_online(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*)
{
    --fake().ready_left;
    fake().calls.push_back("decode");
}

int32_t is_endpoint(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*)
{
    // Stays as the test set it, even after a reset, until the test changes it.
    return fake().endpoint;
}

void reset_online(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*)
{
    // Only listed: the scripted text, the endpoint flag and the remaining decodes are left alone.
    fake().calls.push_back("reset");
}

const char* online_json(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*)
{
    return copy_json(fake().online_json);
}

// Filled by position, so the order must match the fields of SherpaApi. Some neighbours share a
// signature, such as decode_online and reset_online or is_ready and is_endpoint, and the compiler
// wouldn't notice them swapped. free_json appears twice because offline and online texts share one
// count.
const SherpaApi kFakeApi {
    create_offline,
    fake_destroy_recognizer<SherpaOnnxOfflineRecognizer>,
    fake_create_stream<SherpaOnnxOfflineStream, SherpaOnnxOfflineRecognizer>,
    fake_destroy_stream<SherpaOnnxOfflineStream>,
    fake_set_option<SherpaOnnxOfflineStream>,
    fake_accept<SherpaOnnxOfflineStream>,
    decode_offline,
    offline_json,
    free_json,
    create_online,
    fake_destroy_recognizer<SherpaOnnxOnlineRecognizer>,
    fake_create_stream<SherpaOnnxOnlineStream, SherpaOnnxOnlineRecognizer>,
    fake_destroy_stream<SherpaOnnxOnlineStream>,
    accept_online,
    input_finished,
    is_ready,
    decode_online,
    is_endpoint,
    reset_online,
    online_json,
    free_json,
    fake_set_option<SherpaOnnxOnlineStream>,
};

} // namespace

// Throws before touching g_fake, so a second fake leaves the first one active.
FakeSherpa::FakeSherpa()
{
    if (g_fake != nullptr)
        throw std::logic_error("only one FakeSherpa at a time");
    g_fake = this;
}

FakeSherpa::~FakeSherpa()
{
    // The destroy functions need the fake too and throw after this, so engines using the table
    // must be gone first.
    g_fake = nullptr;
}

const SherpaApi& FakeSherpa::api() const
{
    // The same table for every fake; what differs between fakes is reached through g_fake.
    return kFakeApi;
}

void FakeSherpa::set_online_text(const std::string& value)
{
    // Building the JSON with the library escapes quotes and backslashes in the value. The value
    // must be valid UTF-8, or dump throws.
    online_json = nlohmann::json {
        { "text", value }, { "tokens", nlohmann::json::array() }, { "is_final", false }
    }.dump();
}

std::vector<std::string> FakeSherpa::options() const
{
    std::vector<std::string> result;
    // Seven is the length of "option ", so "option language=de" comes back as "language=de", in
    // the order of the calls.
    for (const auto& call : calls)
        if (call.starts_with("option "))
            result.push_back(call.substr(7));
    return result;
}

} // namespace tobrin::engine::testing
