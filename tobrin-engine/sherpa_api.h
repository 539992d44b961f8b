/*
 * Lays out the plain C structs and prototypes through which settings, audio and results pass
 * between the engines and sherpa-onnx. Family configs nest by value in a model config, which nests
 * in a recognizer config. A recognizer is created from that config, a stream from the recognizer;
 * the stream takes samples, is decoded, and gives its result as JSON. The offline half decodes a
 * whole clip at once, while the online half adds readiness, endpoint and reset calls for audio
 * that arrives in pieces.
 */
#pragma once

// Our declarations of the part of sherpa-onnx's C API that the engines call. The
// library ships no header, and its configs are plain structs read by the library with
// its own sizeof: every struct below must match release 2.0.3 member for member,
// including the families we never use, or the library reads our zeros as pointers.
// `sherpa_layout_canary_test` checks each member against what the library itself
// prints. Never include this outside tobrin-engine.

#include <cstdint>

extern "C" {

// --- Offline (whole clip) recognition ---

struct SherpaOnnxFeatureConfig {
    // In Hz; the offline loader sets kSampleRate and the engine passes the same rate with the
    // samples.
    int32_t sample_rate;
    int32_t feature_dim;
};

// Parakeet models fill all three paths.
struct SherpaOnnxOfflineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

struct SherpaOnnxOfflineParaformerModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
    const char* model;
};

// On a 64-bit build the pointers take 32 bytes and the three int32_t 12, padded to 48. A fourth
// int32_t would fit in that padding, so an equal sizeof alone does not prove that the members
// match.
struct SherpaOnnxOfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    int32_t tail_paddings;
    int32_t enable_token_timestamps;
    int32_t enable_segment_timestamps;
};

struct SherpaOnnxOfflineTdnnModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    // Nonzero turns on inverse text normalization, which writes spoken numbers as digits.
    int32_t use_itn;
};

struct SherpaOnnxOfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    // Stays null in the offline loader, which fills the four separate paths above.
    const char* merged_decoder;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOfflineDolphinModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineZipformerCtcModelConfig {
    const char* model;
};

// Equal source and target languages transcribe; different ones translate.
struct SherpaOnnxOfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    int32_t use_pnc;
};

struct SherpaOnnxOfflineWenetCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineMedAsrCtcModelConfig {
    const char* model;
};

// Order matters here because pointers and 4-byte members alternate: on a 64-bit build itn sits at
// offset 72, and 4 bytes of padding put hotwords at 80.
struct SherpaOnnxOfflineFunASRNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* language;
    int32_t itn;
    const char* hotwords;
};

struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
    const char* model;
};

// The five 4-byte members end at offset 52 on a 64-bit build, so hotwords starts at 56 after
// padding.
struct SherpaOnnxOfflineQwen3ASRModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    int32_t max_total_len;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* hotwords;
};

struct SherpaOnnxOfflineCohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    int32_t use_punct;
    int32_t use_itn;
};

// Holds every family side by side, not as a union. The loader fills the members of one family and
// leaves the others zero.
struct SherpaOnnxOfflineModelConfig {
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOfflineParaformerModelConfig paraformer;
    SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOfflineTdnnModelConfig tdnn;
    // Path of the token table; an empty string for Qwen3, whose tokens come from its tokenizer
    // folder.
    const char* tokens;
    int32_t num_threads;
    int32_t debug;
    const char* provider;
    // The offline loader sets this for Parakeet only.
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
    SherpaOnnxOfflineDolphinModelConfig dolphin;
    SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
    SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
    SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
    SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
    SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
    SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
    SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
    SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};

struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

// Appended to the offline recognizer config in 2.0.
struct SherpaOnnxOfflineCtcFstDecoderConfig {
    const char* graph;
    int32_t max_active;
};

struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    // The offline loader uses "greedy_search". Active paths and the hotwords file belong to beam
    // search, so Qwen3 gets its custom words through a stream option instead.
    const char* decoding_method;
    int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    SherpaOnnxHomophoneReplacerConfig hr;
    SherpaOnnxOfflineCtcFstDecoderConfig ctc_fst_decoder_config;
};

// Opaque handles: the library alone knows their contents, and our code just passes the pointers
// back.
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

const char* SherpaOnnxGetVersionStr();

// Null means the model could not be loaded. Otherwise the caller owns the recognizer and must
// destroy it.
const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(const SherpaOnnxOfflineRecognizerConfig*);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer*);
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer*);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream*);
// Applies to one stream, so a language or hot words can change per clip without reloading the
// model. Set options before decoding.
void SherpaOnnxOfflineStreamSetOption(const SherpaOnnxOfflineStream*, const char* key, const char* value);
// n counts samples, not bytes, and being 32-bit it limits the length of a clip.
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream*, int32_t sample_rate, const float* samples,
                                     int32_t n);
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*);
// The library allocates the string; copy what is needed, then release it with the function below,
// not with free or delete.
const char* SherpaOnnxGetOfflineStreamResultAsJson(const SherpaOnnxOfflineStream*);
void SherpaOnnxDestroyOfflineStreamResultJson(const char*);

// --- Online (streaming) recognition ---

struct SherpaOnnxOnlineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

struct SherpaOnnxOnlineParaformerModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOnlineZipformer2CtcModelConfig {
    const char* model;
};

struct SherpaOnnxOnlineNemoCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOnlineToneCtcModelConfig {
    const char* model;
};

// Not the offline order: here provider comes before debug, there debug comes before provider.
// Copying one layout to the other would make the library read an int as a pointer.
struct SherpaOnnxOnlineModelConfig {
    SherpaOnnxOnlineTransducerModelConfig transducer;
    SherpaOnnxOnlineParaformerModelConfig paraformer;
    SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
    const char* tokens;
    int32_t num_threads;
    const char* provider;
    int32_t debug;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    // The token table as text in memory, with its length, in place of the path in tokens.
    const char* tokens_buf;
    int32_t tokens_buf_size;
    SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
    SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
};

struct SherpaOnnxOnlineCtcFstDecoderConfig {
    const char* graph;
    int32_t max_active;
};

struct SherpaOnnxOnlineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOnlineModelConfig model_config;
    const char* decoding_method;
    int32_t max_active_paths;
    // Nonzero enables the three rules below, whose limits are in seconds: silence even if nothing
    // was said, silence after recognized speech, and utterance length.
    int32_t enable_endpoint;
    float rule1_min_trailing_silence;
    float rule2_min_trailing_silence;
    float rule3_min_utterance_length;
    const char* hotwords_file;
    float hotwords_score;
    // Sits before rule_fsts here, whereas the offline config has its counterpart at the very end.
    SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    const char* hotwords_buf;
    int32_t hotwords_buf_size;
    SherpaOnnxHomophoneReplacerConfig hr;
};

struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(const SherpaOnnxOnlineRecognizerConfig*);
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer*);
const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(const SherpaOnnxOnlineRecognizer*);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream*);
// May be called repeatedly, with each new piece of audio.
void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream*, int32_t sample_rate, const float* samples,
                                          int32_t n);
// Announces that no more audio follows, so that the last frames can be decoded.
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream*);
// Nonzero while enough frames wait for a decoding step. Call decode only then, in a loop until
// this returns 0.
int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
int32_t SherpaOnnxOnlineStreamIsEndpoint(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
// Clears the recognition state after an endpoint, so the next utterance starts with an empty
// result.
void SherpaOnnxOnlineStreamReset(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
// Takes the recognizer as well, unlike the offline call, and has its own release function.
const char* SherpaOnnxGetOnlineStreamResultAsJson(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
void SherpaOnnxDestroyOnlineStreamResultJson(const char*);
void SherpaOnnxOnlineStreamSetOption(const SherpaOnnxOnlineStream*, const char* key, const char* value);

} // extern "C"
