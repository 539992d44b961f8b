/*
 * Finds what Mossline left behind by first deriving the candidate paths from environment variables
 * and then looking at the disk. detect_mossline joins the two: mossline_places names the folders,
 * the uninstall registry may suggest an install folder, and each candidate is tested before it is
 * accepted. The environment and the registry are both passed in, so the same code runs against the
 * real process or against prepared values. Nothing is kept between calls, and problems reading the
 * disk count as absence.
 */
#include "app/mossline/detect.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::app {

namespace {

namespace fs = std::filesystem;

// One name serves the data folder, the default install folder and the folder of both uninstall
// entries, so changing it moves them all.
constexpr std::string_view kFolderName = "Mossline";
constexpr std::string_view kUninstallEntryName = "uninstall.json";
constexpr std::string_view kAutostartName = "Mossline.desktop";

// An XDG base folder: the variable when it holds an absolute path, else `fallback`
// under $HOME, else none.
std::optional<fs::path> base_folder(const EnvironmentLookup& env, std::string_view variable, std::string_view fallback)
{
    // With XDG_DATA_HOME set to "data", a relative path, the variable is passed over and a HOME of
    // /home/u gives /home/u/.local/share.
    if (auto value = env(variable); value && !value->empty() && fs::path(*value).is_absolute())
        return fs::path(*value);
    if (auto home = env("HOME"); home && !home->empty() && fs::path(*home).is_absolute())
        return fs::path(*home) / fallback;
    return std::nullopt;
}

fs::path first_config_dir(const EnvironmentLookup& env)
{
    if (auto dirs = env("XDG_CONFIG_DIRS")) {
        std::string_view list = *dirs;
        // Only the first name in the list is considered: "/a:/b" gives /a, but "rel:/b" gives
        // /etc/xdg and not /b. Without a colon, find returns npos and substr takes the whole text.
        std::string_view first = list.substr(0, list.find(':'));
        if (!first.empty() && fs::path(first).is_absolute())
            return fs::path(first);
    }
    return "/etc/xdg";
}

bool path_exists(const fs::path& path)
{
    // The overload with an error code does not throw for a folder that can't be searched; the path
    // then counts as absent. The two helpers below rely on the same behaviour.
    std::error_code error;
    return fs::exists(path, error);
}

bool is_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// The extension rule of a bundle folder: the text after the last dot of the last name,
// the dot not being its first character.
bool has_app_extension(const fs::path& candidate)
{
    std::string name = candidate.filename().string();
    if (name.empty())
        name = candidate.parent_path().filename().string(); // a path written with a slash at the end
    // "Mossline.app" passes; ".app" does not, since its only dot is at position 0, and neither
    // does "Mossline.app.old", whose last dot is followed by "old".
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "app";
}

// A relative folder would be taken against wherever the program happens to run.
bool is_recognised_install_dir(const fs::path& candidate)
{
    if (!candidate.is_absolute())
        return false;
    // The engine program is enough by itself. Without it, a folder still passes on its extension,
    // provided that it exists.
    if (is_file(candidate / kMosslineEngineName))
        return true;
    return has_app_extension(candidate) && is_folder(candidate);
}

bool owned_and_not_writable_by_others(const struct stat& info)
{
    return (info.st_uid == ::getuid() || info.st_uid == 0) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

EnvironmentLookup process_environment()
{
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs text ending in NUL, which a string_view does not promise, hence the
        // temporary string.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr || !base::is_valid_utf8(value))
            return std::nullopt;
        return std::string(value);
    };
}

std::optional<MosslinePlaces> mossline_places(const EnvironmentLookup& env)
{
    auto data_home = base_folder(env, "XDG_DATA_HOME", ".local/share");
    if (!data_home)
        return std::nullopt;
    auto config_home = base_folder(env, "XDG_CONFIG_HOME", ".config");
    std::optional<fs::path> install_dir;
    // Depends on HOME alone: setting XDG_DATA_HOME moves the data folder but not this one.
    if (auto home = env("HOME"); home && !home->empty() && fs::path(*home).is_absolute())
        install_dir = fs::path(*home) / ".local/lib" / kFolderName;
    MosslinePlaces places {
        .data_folder = *data_home / kFolderName,
        .default_install_dir = std::move(install_dir),
        .user_uninstall_entry = std::nullopt,
        .machine_uninstall_entry = first_config_dir(env) / kFolderName / kUninstallEntryName,
        .autostart_entry = std::nullopt,
    };
    if (config_home) {
        places.user_uninstall_entry = *config_home / kFolderName / kUninstallEntryName;
        places.autostart_entry = *config_home / "autostart" / kAutostartName;
    }
    return places;
}

std::shared_ptr<platform::UninstallRegistry> mossline_uninstall_registry(const MosslinePlaces& places)
{
    // Without a configuration folder of the user's, their entry is nowhere: an empty path
    // opens nothing.
    return platform::json_uninstall_registry(places.user_uninstall_entry.value_or(fs::path()),
                                             places.machine_uninstall_entry);
}

std::optional<std::string> clean_uninstall_value(std::string_view raw)
{
    // The order matters. NULs at the end would shield the white space and quotes before them, and
    // outer white space would shield the quotes. A value of space, "/opt/m" in quotes, space, NUL
    // thus becomes /opt/m. White space inside the quotes stays, as trimming is over by then.
    while (!raw.empty() && raw.back() == '\0')
        raw.remove_suffix(1);
    raw = base::trim_unicode_white_space(raw);
    while (!raw.empty() && raw.front() == '"')
        raw.remove_prefix(1);
    while (!raw.empty() && raw.back() == '"')
        raw.remove_suffix(1);
    if (raw.empty())
        return std::nullopt;
    return std::string(raw);
}

bool is_trusted_uninstaller(const fs::path& uninstaller)
{
    if (uninstaller.filename() != kMosslineUninstallerName)
        return false;
    const fs::path install_dir = uninstaller.parent_path();
    struct stat file { };
    struct stat folder { };
    // lstat looks at the name itself, so a symbolic link fails the regular-file test even when its
    // target would pass.
    if (::lstat(uninstaller.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || (file.st_mode & S_IXUSR) == 0)
        return false;
    // stat follows links here, so a linked install folder is judged by the owner and mode of the
    // folder it leads to.
    if (::stat(install_dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return false;
    // Anyone else able to write either could swap in a program of their own between this
    // check and the run.
    return owned_and_not_writable_by_others(file) && owned_and_not_writable_by_others(folder);
}

std::optional<MosslineInstall> detect_mossline(const EnvironmentLookup& env, platform::UninstallRegistry& registry)
{
    auto places = mossline_places(env);
    if (!places)
        return std::nullopt;

    std::optional<std::string> location;
    // An unset variable also differs from "1", so the registry is read by default.
    if (env("TOBRIN_MOSSLINE_NO_REGISTRY") != "1") {
        auto read = [&](platform::InstallScope scope, std::string_view name) -> std::optional<std::string> {
            // A value with nothing left after cleaning counts as missing. A user entry whose two
            // values are both blank therefore lets the machine's entry in.
            auto raw = registry.read_value(scope, name);
            return raw ? clean_uninstall_value(*raw) : std::nullopt;
        };
        location = read(platform::InstallScope::CurrentUser, "InstallLocation");
        auto uninstall = read(platform::InstallScope::CurrentUser, "UninstallString");
        // The machine's entry only stands in for a user entry that is missing altogether.
        if (!location && !uninstall) {
            location = read(platform::InstallScope::LocalMachine, "InstallLocation");
            uninstall = read(platform::InstallScope::LocalMachine, "UninstallString");
        }
        // The uninstall command itself is never used (see the header); it still decides
        // above which entry counts.
    }

    MosslineInstall install;
    install.data_folder = places->data_folder;
    if (auto config = install.data_folder / "config.json"; path_exists(config))
        install.config_path = config;
    if (auto history = install.data_folder / "history.json"; path_exists(history))
        install.history_path = history;

    // Order is preference: the registered location is tried first, and the default folder is used
    // if that one is missing or not recognised.
    std::vector<fs::path> candidates;
    if (location)
        candidates.emplace_back(*location);
    if (places->default_install_dir)
        candidates.push_back(*places->default_install_dir);
    for (const auto& candidate : candidates) {
        if (is_recognised_install_dir(candidate)) {
            install.install_dir = candidate;
            break;
        }
    }
    if (install.install_dir) {
        fs::path known = *install.install_dir / kMosslineUninstallerName;
        if (is_trusted_uninstaller(known))
            install.uninstaller = std::move(known);
    }

    // An empty data folder is not evidence of Mossline; it takes an install folder or one of the
    // two files. A result can therefore have no install_dir, which callers must check.
    if (!install.install_dir && !install.config_path && !install.history_path)
        return std::nullopt;
    return install;
}

} // namespace tobrin::app
