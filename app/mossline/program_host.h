#pragma once

// The host of the running program, for start-up to hand to MosslineHandOver::create:
// the settings save path with the application's hooks, the microphones of the sound
// server, and the main loop's post.

#include "app/core/core.h"
#include "app/mossline/mossline_host.h"
#include "platform/audio_host.h"
#include "tobrin-store/settings_state.h"

#include <functional>
#include <memory>

namespace tobrin::app {

// Runs a closure on the main thread later (desktop::MainLoop::post); never waits.
using MainThreadPost = std::function<void(std::function<void()>)>;

std::shared_ptr<MosslineHost> program_mossline_host(std::shared_ptr<Core> core,
                                                    std::shared_ptr<store::SettingsHooks> settings_hooks,
                                                    std::shared_ptr<platform::AudioHost> audio_host,
                                                    MainThreadPost post_to_main);

} // namespace tobrin::app
