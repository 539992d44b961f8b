#pragma once

// The sherpa-onnx functions the engines call, as one table: the real library's, or
// a test's fake that records the calls. The real library is opened the first time a
// sherpa model loads: it and the onnxruntime it brings are large, and a program that
// never uses a sherpa model should not load, relocate and keep them from its start.

#include "tobrin-engine/sherpa_api.h"

#include <memory>
#include <string>
#include <string_view>

namespace tobrin::engine {

// The release whose struct layout sherpa_api.h declares.
inline constexpr std::string_view kSherpaVersion = "2.0.3";

struct SherpaApi {
    const SherpaOnnxOfflineRecognizer* (*create_offline_recognizer)(const SherpaOnnxOfflineRecognizerConfig*);
    void (*destroy_offline_recognizer)(const SherpaOnnxOfflineRecognizer*);
    const SherpaOnnxOfflineStream* (*create_offline_stream)(const SherpaOnnxOfflineRecognizer*);
    void (*destroy_offline_stream)(const SherpaOnnxOfflineStream*);
    void (*set_offline_option)(const SherpaOnnxOfflineStream*, const char* key, const char* value);
    void (*accept_offline_waveform)(const SherpaOnnxOfflineStream*, int32_t sample_rate, const float*, int32_t);
    void (*decode_offline)(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*);
    const char* (*offline_result_json)(const SherpaOnnxOfflineStream*);
    void (*free_offline_result_json)(const char*);

    const SherpaOnnxOnlineRecognizer* (*create_online_recognizer)(const SherpaOnnxOnlineRecognizerConfig*);
    void (*destroy_online_recognizer)(const SherpaOnnxOnlineRecognizer*);
    const SherpaOnnxOnlineStream* (*create_online_stream)(const SherpaOnnxOnlineRecognizer*);
    void (*destroy_online_stream)(const SherpaOnnxOnlineStream*);
    void (*accept_online_waveform)(const SherpaOnnxOnlineStream*, int32_t sample_rate, const float*, int32_t);
    void (*online_input_finished)(const SherpaOnnxOnlineStream*);
    int32_t (*is_online_ready)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
    void (*decode_online)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
    int32_t (*is_online_endpoint)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
    void (*reset_online)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
    const char* (*online_result_json)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
    void (*free_online_result_json)(const char*);
    void (*set_online_option)(const SherpaOnnxOnlineStream*, const char* key, const char* value);
};

// The file sherpa-onnx is opened from: a name found through the run path, beside the
// program's library (sherpa-onnx finds its onnxruntime beside itself).
inline constexpr const char* kSherpaLibrary = "libsherpa-onnx-c-api.so";

// The table of `library`, opened now. Null when it cannot be opened, lacks a function
// we call, or is not the release our declarations describe (a config of another layout
// would be read as garbage pointers); the reason is logged. A library that served
// stays open for the rest of the process.
std::unique_ptr<const SherpaApi> open_sherpa_library(const std::string& library);

// kSherpaLibrary's table, opened by the first call (concurrent first calls wait for
// it), or null when open_sherpa_library refused it.
const SherpaApi* sherpa_library();

bool is_supported_sherpa_version(const char* version);

// A config with zeroed bytes after it. Should the library's struct ever be longer
// than ours, it reads zeros (which it rejects cleanly) instead of whatever follows.
template<typename Config>
struct PaddedConfig {
    Config config {};
    unsigned char slack[1024] {};
};

template<typename Config>
std::unique_ptr<PaddedConfig<Config>> zeroed_config()
{
    return std::make_unique<PaddedConfig<Config>>();
}

} // namespace tobrin::engine
