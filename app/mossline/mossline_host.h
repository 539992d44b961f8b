#pragma once

// What the import and the hand-over need: from the running application (MosslineHost,
// implemented by the shell) and from the operating system (MosslinePlatform, replaced
// piece by piece in tests).

#include "app/core/notice.h"
#include "app/mossline/detect.h"
#include "app/mossline/settings_import.h"
#include "platform/data_protection.h"
#include "platform/process.h"
#include "tobrin-store/settings_state.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tobrin::app {

class MosslineHost {
public:
    virtual ~MosslineHost() = default;
    // save_and_apply_settings with the application's hooks (it emits "settings-changed");
    // on failure (Save, with the save's own message) nothing changed.
    virtual std::expected<void, MosslineError> save_and_apply(store::SettingsChange,
                                                              const store::Settings& new_settings) = 0;
    // The microphones as the settings page lists them.
    virtual MicrophoneList list_microphones() = 0;
    // Runs `step` on the main thread later; returns at once. Window and page work after
    // an import goes this way, since the import itself runs on a thread of its own.
    virtual void post_to_main(std::function<void()> step) = 0;
};

using ProcessRunner =
    std::function<std::expected<platform::ProcessOutcome, platform::ProcessError>(const platform::ProcessRequest&)>;
using RegistryOpener = std::function<std::shared_ptr<platform::UninstallRegistry>(const MosslinePlaces&)>;

struct MosslinePlatform {
    EnvironmentLookup environment;
    RegistryOpener registry;
    std::shared_ptr<platform::DataProtection> protection;
    // Whether the data folder is a custom one (TOBRIN_DATA_DIR or a portable install):
    // the import then runs only when TOBRIN_MOSSLINE_IMPORT is exactly "1".
    std::function<bool()> custom_data_folder;
    ProcessRunner run_process;
};

// The process environment, the uninstall entries as JSON files, data protection in the
// desktop's keyring and the process runner.
MosslinePlatform system_mossline_platform();

// detect_mossline with the platform's environment and uninstall entries.
std::optional<MosslineInstall> detect_mossline(const MosslinePlatform&);

} // namespace tobrin::app
