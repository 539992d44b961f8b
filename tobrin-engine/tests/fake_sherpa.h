#pragma once

// A stand-in for sherpa-onnx behind the engines' API table: it records what the
// engines ask of the library and answers with what the test scripted. One fake is
// active at a time (the table is plain function pointers).

#include "tobrin-engine/engine.h"
#include "tobrin-engine/sherpa_library.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::engine::testing {

// A text language detector that records the candidates of every question and answers
// the first of them.
struct RecordingDetector {
    std::vector<std::vector<std::string>> asked;
    TextLanguageDetector function()
    {
        return [this](std::string_view, std::span<const std::string> candidates) -> std::optional<std::string> {
            asked.emplace_back(candidates.begin(), candidates.end());
            return candidates.front();
        };
    }
};

// The config fields the engines set, copied while the create call runs.
struct OfflineConfigSeen {
    int sample_rate { 0 };
    int feature_dim { 0 };
    int num_threads { 0 };
    int debug { -1 };
    std::string provider, decoding_method, tokens, model_type;
    bool tokens_set { false };
    std::string transducer_encoder, transducer_decoder, transducer_joiner;
    std::string moonshine_preprocessor, moonshine_encoder, moonshine_uncached, moonshine_cached;
    std::string sense_voice_model, sense_voice_language;
    int sense_voice_use_itn { 0 };
    std::string canary_encoder, canary_decoder, canary_src_lang, canary_tgt_lang;
    int canary_use_pnc { 0 };
    std::string cohere_encoder, cohere_decoder;
    bool cohere_language_set { false };
    int cohere_use_punct { 0 }, cohere_use_itn { 0 };
    std::string qwen3_conv_frontend, qwen3_encoder, qwen3_decoder, qwen3_tokenizer;
    int qwen3_max_total_len { 0 }, qwen3_max_new_tokens { 0 }, qwen3_seed { 0 };
    float qwen3_temperature { 0 }, qwen3_top_p { 0 };
};

struct OnlineConfigSeen {
    int sample_rate { 0 };
    int feature_dim { 0 };
    int num_threads { 0 };
    int debug { -1 };
    std::string provider, decoding_method, tokens, encoder, decoder, joiner;
    bool model_type_set { false };
    int enable_endpoint { -1 };
    float rule1 { -1 }, rule2 { -1 }, rule3 { -1 }, hotwords_score { -1 }, blank_penalty { -1 };
    int max_active_paths { -1 };
};

class FakeSherpa {
public:
    FakeSherpa();
    ~FakeSherpa();
    FakeSherpa(const FakeSherpa&) = delete;
    FakeSherpa& operator=(const FakeSherpa&) = delete;

    const SherpaApi& api() const;

    // --- Scripted answers ---
    bool refuse_create { false };
    // The offline result JSON; none makes the library return a null text.
    std::optional<std::string> offline_json { R"({"text":" hello  world ","tokens":[]})" };
    // The online stream's result JSON, read after every decode.
    std::optional<std::string> online_json { R"({"text":"","tokens":[],"is_final":false})" };
    // Whether the next endpoint check reports an endpoint.
    bool endpoint { false };
    // How many times is_ready answers yes after each feed.
    int ready_per_feed { 2 };

    // --- What was seen ---
    std::optional<OfflineConfigSeen> offline_config;
    std::optional<OnlineConfigSeen> online_config;
    // Calls in order: "option language=de", "accept 8000", "decode", "reset",
    // "input finished", "create stream", "destroy stream", "destroy recognizer".
    std::vector<std::string> calls;
    int live_streams { 0 };
    int live_recognizers { 0 };
    int json_texts_out { 0 };
    std::vector<float> last_samples;

    void set_online_text(const std::string& text);
    std::vector<std::string> options() const; // the "option ..." calls only

    // Internal: the fake's state for the static table functions.
    int ready_left { 0 };
};

} // namespace tobrin::engine::testing
