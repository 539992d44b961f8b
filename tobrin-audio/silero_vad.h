#pragma once

// Silero VAD v5 run through onnxruntime. The model is loaded once and shared
// read-only; each detector owns its own recurrent state.
//
// Silero judges 512-sample windows (32 ms), our callers ask about 256-sample frames
// (16 ms). Each frame gets the probability of the 512-sample window that ends with
// it: the frame before it and the frame itself (zeros before the first frame). Two
// model states take turns, one for windows ending on even frames and one for odd
// frames, so that each state sees an unbroken run of back-to-back windows, as the
// model was trained on, and no probability waits for audio that has not arrived.

#include "tobrin-audio/audio_error.h"
#include "tobrin-audio/vad.h"

#include <expected>
#include <filesystem>
#include <string>

namespace tobrin::audio {

// The file name the model is shipped under.
inline constexpr const char* kSileroModelFileName = "silero_vad.onnx";

// The file onnxruntime is opened from, the first time a model loads: a name found
// through the run path, beside the program's library.
inline constexpr const char* kOnnxruntimeLibrary = "libonnxruntime.so";

class SileroModel;

// A VadModel error whose detail says why the model could not be used (missing file,
// wrong model).
std::expected<std::shared_ptr<const SileroModel>, AudioError> load_silero_model(const std::filesystem::path&);

// Opens onnxruntime from `library` and checks that it offers the API level the
// detector calls; a VadModel error saying what is missing otherwise. load_silero_model
// does this once, with kOnnxruntimeLibrary.
std::expected<void, AudioError> open_onnxruntime(const std::string& library);

std::unique_ptr<VoiceActivityDetector> new_silero_detector(std::shared_ptr<const SileroModel>);

VadFactory silero_vad_factory(std::shared_ptr<const SileroModel>);

} // namespace tobrin::audio
