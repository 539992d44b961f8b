#pragma once

#include <vector>

namespace tobrin::engine::testing {

// The 11 s of real speech shipped with whisper.cpp, as 16 kHz mono float samples.
const std::vector<float>& speech_sample();

} // namespace tobrin::engine::testing
