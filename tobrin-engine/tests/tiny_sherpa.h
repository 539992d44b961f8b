#pragma once

// Recognizers of the tiny NeMo CTC models (tools/make_tiny_sherpa_models.py) in the
// real sherpa-onnx library, set up alike for every test that runs them: CPU, greedy
// search, one thread unless told otherwise. Null when the library refuses the model.

#include "tobrin-engine/sherpa_library.h"

#include <cstdint>
#include <string>

namespace tobrin::engine::testing {

namespace tiny_sherpa_detail {

// The library copies what the config points at, so the strings need live only until
// the recognizer exists.
template<typename Config, typename Create>
auto create_tiny_recognizer(const std::string& folder, std::int32_t threads, Create create)
{
    std::string model = folder + "/model.onnx";
    std::string tokens = folder + "/tokens.txt";
    auto padded = zeroed_config<Config>();
    auto& config = padded->config;
    config.feat_config = { 16000, 80 };
    config.model_config.nemo_ctc.model = model.c_str();
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = threads;
    config.model_config.provider = "cpu";
    config.decoding_method = "greedy_search";
    if constexpr (requires { config.enable_endpoint; })
        config.enable_endpoint = 1;
    return create(&config);
}

} // namespace tiny_sherpa_detail

inline const SherpaOnnxOfflineRecognizer* create_tiny_offline_recognizer(const SherpaApi& api,
                                                                         const std::string& folder)
{
    return tiny_sherpa_detail::create_tiny_recognizer<SherpaOnnxOfflineRecognizerConfig>(folder, 1,
                                                                                         api.create_offline_recognizer);
}

// With endpoint detection on, as the live engine runs it.
inline const SherpaOnnxOnlineRecognizer* create_tiny_online_recognizer(const SherpaApi& api, const std::string& folder,
                                                                       std::int32_t threads = 1)
{
    return tiny_sherpa_detail::create_tiny_recognizer<SherpaOnnxOnlineRecognizerConfig>(folder, threads,
                                                                                        api.create_online_recognizer);
}

} // namespace tobrin::engine::testing
