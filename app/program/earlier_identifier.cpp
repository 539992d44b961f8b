#include "app/program/earlier_identifier.h"

#include "app/core/data_dir.h"

#include "desktop/plugins.h"
#include "platform/credential_store.h"
#include "tobrin-base/file_read.h"
#include "tobrin-cloud/api_keys.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace tobrin::app {

namespace fs = std::filesystem;

namespace {

bool something_at(const fs::path& path)
{
    std::error_code error;
    // A link counts, even one that names nothing: it is the user's. So does a path
    // that cannot be looked at (no permission): nothing is moved onto it or from it.
    return fs::exists(fs::symlink_status(path, error))
           || (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory);
}

// Takes away what the group and others may do with everything under `folder` (the
// folder itself included); links are not followed. Returns the first failure.
std::optional<std::string> narrow_to_owner(const fs::path& folder)
{
    std::optional<std::string> failure;
    auto narrow = [&](const fs::path& path) {
        struct stat status { };
        if (::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode) || (status.st_mode & 077) == 0)
            return;
        if (::chmod(path.c_str(), status.st_mode & 07700) != 0 && !failure)
            failure = fmt::format("{}: {}", path.string(), std::strerror(errno));
    };
    narrow(folder);
    std::error_code error;
    if (fs::is_symlink(folder, error))
        return failure;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error))
        narrow(it->path());
    if (error && !failure)
        failure = fmt::format("{}: {}", folder.string(), error.message());
    return failure;
}

// Renames `from` to `to` in one step, never over anything at `to`, and narrows what
// arrived. The two share their parent's file system (the same XDG folder), so the
// rename cannot fail for crossing one: either everything is still at `from` or
// everything is at `to`.
void move_folder(std::string_view what, const fs::path& from, const fs::path& to, TakeOverReport& report)
{
    if (!something_at(from))
        return;
    if (something_at(to)) {
        report.left.push_back(fmt::format("{} {}: {} is there already", what, from.string(), to.string()));
        return;
    }
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        report.left.push_back(fmt::format("{} {}: {}", what, from.string(), std::strerror(errno)));
        return;
    }
    report.moved.push_back(fmt::format("{} {} -> {}", what, from.string(), to.string()));
    if (auto failure = narrow_to_owner(to))
        report.left.push_back(fmt::format("{}: not made private: {}", what, *failure));
}

// Each key is stored under the current service before the earlier copy is removed:
// a failure between the two leaves the key in both places, never in none.
void move_api_keys(const IdentifierPlaces& earlier, const IdentifierPlaces& current, platform::CredentialStore& keys,
                   TakeOverReport& report)
{
    for (std::string_view name : cloud::kApiKeyNames) {
        platform::CredentialId from { earlier.keyring_service, std::string(name) };
        platform::CredentialId to { current.keyring_service, std::string(name) };
        auto stored = keys.read_secret(from);
        if (!stored) {
            report.left.push_back(fmt::format("the API keys under {}: {} ({})", earlier.keyring_service,
                                              stored.error().kind_text(), stored.error().detail()));
            // The store is out of reach or failing: asking for the next key would only
            // make the user wait again.
            return;
        }
        if (!*stored)
            continue;
        auto present = keys.read_secret(to);
        if (present && *present) {
            report.left.push_back(fmt::format("the {} API key under {}: one is stored under {} already", name,
                                              earlier.keyring_service, current.keyring_service));
            continue;
        }
        if (!present) {
            report.left.push_back(fmt::format("the {} API key under {}: {} ({})", name, earlier.keyring_service,
                                              present.error().kind_text(), present.error().detail()));
            continue;
        }
        if (auto written = keys.write_secret(to, **stored, cloud::api_key_label(name)); !written) {
            report.left.push_back(fmt::format("the {} API key under {}: {} ({})", name, earlier.keyring_service,
                                              written.error().kind_text(), written.error().detail()));
            continue;
        }
        report.moved.push_back(
            fmt::format("the {} API key from {} to {}", name, earlier.keyring_service, current.keyring_service));
        if (auto removed = keys.delete_secret(from); !removed)
            report.left.push_back(fmt::format("the {} API key under {}: stored under both, the earlier not removed: {}",
                                              name, earlier.keyring_service, removed.error().kind_text()));
    }
}

// An autostart entry is off when the desktop was told to skip it (Hidden, or GNOME's
// own switch set to false); a missing key means on.
bool autostart_entry_is_on(std::string_view text)
{
    bool in_entry_group = false;
    bool on = true;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.starts_with('[')) {
            in_entry_group = line == "[Desktop Entry]";
            continue;
        }
        auto equals = line.find('=');
        if (!in_entry_group || equals == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            on = false;
    }
    return on;
}

// The earlier entry goes in every case, so that it never starts the program again
// (turning "start at login" off removes only the current one); when it was on, the
// current entry takes its place first.
void replace_autostart_entry(const fs::path& earlier_entry, const desktop::Autostart& autostart, TakeOverReport& report)
{
    if (!something_at(earlier_entry))
        return;
    auto text = base::read_whole_file(earlier_entry, 1 << 20);
    bool on = text && autostart_entry_is_on(*text);
    if (on && !autostart.is_enabled()) {
        if (auto enabled = autostart.enable(); !enabled) {
            // Kept: it is then the only thing that starts the program at login.
            report.left.push_back(fmt::format("the autostart entry {}: the new one was not written: {}",
                                              earlier_entry.string(), enabled.error().message()));
            return;
        }
    }
    std::error_code error;
    fs::remove(earlier_entry, error);
    if (error) {
        report.left.push_back(fmt::format("the autostart entry {}: {}", earlier_entry.string(), error.message()));
        return;
    }
    if (on)
        report.moved.push_back(
            fmt::format("the autostart entry {} -> {}", earlier_entry.string(), autostart.entry_path().string()));
    else
        report.moved.push_back(fmt::format("the autostart entry {}, which was off, removed", earlier_entry.string()));
}

} // namespace

IdentifierPlaces identifier_places(std::string_view id)
{
    std::string name(id);
    return {
        .data_dir = xdg_base_folder("XDG_DATA_HOME", ".local/share") / name,
        .state_dir = xdg_base_folder("XDG_STATE_HOME", ".local/state") / name,
        .cache_dir = xdg_base_folder("XDG_CACHE_HOME", ".cache") / name,
        .autostart_entry = xdg_base_folder("XDG_CONFIG_HOME", ".config") / "autostart" / (name + ".desktop"),
        .keyring_service = name,
    };
}

TakeOverReport take_over_earlier_identifier(const std::optional<fs::path>& data_dir_override,
                                            const IdentifierPlaces& earlier, const IdentifierPlaces& current,
                                            platform::CredentialStore& keys, const desktop::Autostart& autostart)
{
    TakeOverReport report;
    // A data folder the user or a portable copy names holds that run's own data: what
    // the default layout has under another name is none of its business.
    if (data_dir_override)
        return report;
    replace_autostart_entry(earlier.autostart_entry, autostart, report);
    if (!something_at(earlier.data_dir) || something_at(current.data_dir))
        return report;
    move_folder("the data folder", earlier.data_dir, current.data_dir, report);
    move_folder("the log folder", earlier.state_dir, current.state_dir, report);
    move_folder("the cache folder", earlier.cache_dir, current.cache_dir, report);
    move_api_keys(earlier, current, keys, report);
    return report;
}

} // namespace tobrin::app
