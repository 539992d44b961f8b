/*
 * Fills the operating-system side of the import with its real parts and joins them for detection:
 * the environment yields the places, and only then can the uninstall entries at those places be
 * opened.
 */
#include "app/mossline/mossline_host.h"

#include "app/core/data_dir.h"

namespace tobrin::app {

MosslinePlatform system_mossline_platform()
{
    return MosslinePlatform {
        .environment = process_environment(),
        .registry = mossline_uninstall_registry,
        .protection = platform::keyring_data_protection(platform::system_credential_store()),
        .custom_data_folder = [] { return data_dir_override().has_value(); },
        .run_process = platform::run_process,
    };
}

std::optional<MosslineInstall> detect_mossline(const MosslinePlatform& platform)
{
    auto places = mossline_places(platform.environment);
    // Without places the registry opener is never called.
    if (!places)
        return std::nullopt;
    auto registry = platform.registry(*places);
    return detect_mossline(platform.environment, *registry);
}

} // namespace tobrin::app
