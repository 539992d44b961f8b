#pragma once

#include "platform/audio_host.h"

namespace tobrin::platform {

// The sound server of the session through libpulse (PulseAudio, or PipeWire's pulse
// server). Connects lazily on the first call and again after the server went away.
std::shared_ptr<AudioHost> make_pulse_audio_host();

} // namespace tobrin::platform
