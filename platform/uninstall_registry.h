#pragma once

// Where an installer leaves the two facts another program needs to find and remove what
// it installed: the install folder and the command that uninstalls it. Each install
// scope keeps its own entry; a value is plain text or absent.
//
// On Linux each scope's entry is a small JSON object in the product's configuration
// folder, {"InstallLocation": "...", "UninstallString": "..."}: the user's under
// $XDG_CONFIG_HOME, the machine's under the first folder of $XDG_CONFIG_DIRS.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::platform {

enum class InstallScope { CurrentUser, LocalMachine };

// The longest value taken, in UTF-16 code units: what fits a 2,048-byte buffer with its
// terminating NUL. A longer value counts as absent rather than being cut.
inline constexpr std::size_t kMaxUninstallValueUnits = 1023;

class UninstallRegistry {
public:
    virtual ~UninstallRegistry() = default;
    // The text of one value of the scope's entry exactly as stored (no trimming or
    // unquoting), or none: no entry, no such value, a value that is not text, a value
    // over the length limit, an entry that cannot be read. Never fails otherwise;
    // callable from any thread.
    virtual std::optional<std::string> read_value(InstallScope, std::string_view name) = 0;
};

// The Linux entries: one JSON file per scope. A file that is missing, unreadable, not a
// JSON object, or that names a value twice gives no values at all.
std::shared_ptr<UninstallRegistry> json_uninstall_registry(std::filesystem::path user_entry,
                                                           std::filesystem::path machine_entry);

} // namespace tobrin::platform
