#include "tobrin-engine/sherpa_library.h"

#include "tobrin-base/log.h"

#include <cstring>

namespace tobrin::engine {

bool is_supported_sherpa_version(const char* version)
{
    return version != nullptr && std::string_view(version) == kSherpaVersion;
}

const SherpaApi* sherpa_library()
{
    static const SherpaApi real {
        SherpaOnnxCreateOfflineRecognizer,
        SherpaOnnxDestroyOfflineRecognizer,
        SherpaOnnxCreateOfflineStream,
        SherpaOnnxDestroyOfflineStream,
        SherpaOnnxOfflineStreamSetOption,
        SherpaOnnxAcceptWaveformOffline,
        SherpaOnnxDecodeOfflineStream,
        SherpaOnnxGetOfflineStreamResultAsJson,
        SherpaOnnxDestroyOfflineStreamResultJson,
        SherpaOnnxCreateOnlineRecognizer,
        SherpaOnnxDestroyOnlineRecognizer,
        SherpaOnnxCreateOnlineStream,
        SherpaOnnxDestroyOnlineStream,
        SherpaOnnxOnlineStreamAcceptWaveform,
        SherpaOnnxOnlineStreamInputFinished,
        SherpaOnnxIsOnlineStreamReady,
        SherpaOnnxDecodeOnlineStream,
        SherpaOnnxOnlineStreamIsEndpoint,
        SherpaOnnxOnlineStreamReset,
        SherpaOnnxGetOnlineStreamResultAsJson,
        SherpaOnnxDestroyOnlineStreamResultJson,
        SherpaOnnxOnlineStreamSetOption,
    };
    static const SherpaApi* const checked = []() -> const SherpaApi* {
        const char* version = SherpaOnnxGetVersionStr();
        if (!is_supported_sherpa_version(version)) {
            TOBRIN_LOG_ERROR("tobrin_engine::sherpa", "sherpa-onnx {} is loaded, but only {} is supported",
                             version ? version : "(unknown)", kSherpaVersion);
            return nullptr;
        }
        return &real;
    }();
    return checked;
}

} // namespace tobrin::engine
