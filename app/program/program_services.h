#pragma once

#include "app/commands/command_services.h"

#include <memory>
#include <string>

namespace tobrin::app {

// The services of the running program around the application's hooks: the sound
// server through libpulse, the desktop's opener, the real keyboard hook, the portable
// rule of this executable.
commands::CommandServices program_command_services(std::string version,
                                                   std::shared_ptr<store::SettingsHooks> settings_hooks,
                                                   std::shared_ptr<ShortcutHost> shortcut_host,
                                                   std::shared_ptr<CustomSoundHost> sound_host);

} // namespace tobrin::app
