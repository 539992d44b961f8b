/*
 * Binds the services that commands use to the real sound server, file opener, keyboard hook and
 * installation of this process. The caller supplies the three hook objects, which may be one
 * object under three interfaces, and fills in further fields on the result before it is put to
 * use.
 */
#include "app/program/program_services.h"

#include "app/core/data_dir.h"
#include "desktop/plugins.h"
#include "platform/linux/pulse_audio_host.h"
#include "tobrin-hotkeys/hook.h"

namespace tobrin::app {

commands::CommandServices program_command_services(std::string version,
                                                   std::shared_ptr<store::SettingsHooks> settings_hooks,
                                                   std::shared_ptr<ShortcutHost> shortcut_host,
                                                   std::shared_ptr<CustomSoundHost> sound_host)
{
    commands::CommandServices services;
    services.version = std::move(version);
    services.settings_hooks = std::move(settings_hooks);
    services.shortcut_host = std::move(shortcut_host);
    services.sound_host = std::move(sound_host);
    services.audio_host = platform::make_pulse_audio_host();
    services.portable_dir = portable_data_dir();
    // The desktop's own error type stops here: commands see OpenFailed with the opener's message
    // as text.
    services.open_path = [](const std::filesystem::path& path) -> std::expected<void, commands::CommandError> {
        if (auto opened = desktop::open_path(path); !opened)
            return std::unexpected(
                commands::CommandError(commands::CommandErrorKind::OpenFailed, opened.error().message()));
        return {};
    };
    services.subscribe_keys = hotkeys::register_key_sender;
    // Reads the version from the services, not from the parameter, whose content was moved away
    // above.
    services.updates.installation = commands::program_installation(services.version);
    return services;
}

} // namespace tobrin::app
