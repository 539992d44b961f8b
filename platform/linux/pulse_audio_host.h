#pragma once

#include "platform/audio_host.h"

namespace tobrin::platform {

// The word naming this host in device ids: "pulse:" + the source's name.
inline constexpr std::string_view kPulseHostName = "pulse";

// The desktop's sound server through libpulse (PulseAudio, or PipeWire's pulse
// server). Connects lazily on the first call and again after the server went away.
std::shared_ptr<AudioHost> make_pulse_audio_host();

} // namespace tobrin::platform
