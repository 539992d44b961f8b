// Apart from the folder rules in data_dir.cpp, which the launcher shares: making the
// folder private needs the store.

#include "app/core/data_dir.h"

#include "tobrin-engine/store.h"
#include "tobrin-store/private_files.h"

#include <fmt/format.h>

#include <vector>

namespace tobrin::app {

namespace fs = std::filesystem;

namespace {

// What the browser engine kept in its default places before it had a folder of its
// own: its website data in the data folder itself, its cache in a folder named after
// the program under the cache home. The page keeps nothing there (its settings are
// the program's), so nothing the user made is among them.
constexpr std::string_view kEarlierWebviewData[] = {
    "storage",           "mediakeys", "hsts-storage.sqlite", "localstorage", "databases",
    "deviceidhashsalts", "itp",       "serviceworkers",
};
constexpr std::string_view kEarlierWebviewCache[] = { "WebKitCache", "CacheStorage", "applications" };

// The website data moves into the engine's folder where that holds none of its own
// yet, for what a page stored stays its; the cache is only dropped. Best effort: what
// cannot move stays where it was, and the engine starts afresh.
void move_earlier_webview_files(const AppFolders& folders)
{
    std::error_code error;
    const fs::path data = folders.webview_dir / "data";
    for (std::string_view name : kEarlierWebviewData) {
        fs::path earlier = folders.data_dir / name;
        if (!fs::exists(fs::symlink_status(earlier, error)))
            continue;
        if (!fs::exists(fs::symlink_status(data / name, error))) {
            fs::create_directories(data, error);
            fs::rename(earlier, data / name, error);
        } else {
            fs::remove_all(earlier, error);
        }
    }
    const fs::path cache = xdg_base_folder("XDG_CACHE_HOME", ".cache") / application_id();
    for (std::string_view name : kEarlierWebviewCache)
        fs::remove_all(cache / name, error);
    fs::remove(cache, error); // only when nothing else is in it
}

} // namespace

std::expected<void, CoreError> prepare_data_folder(const fs::path& folder, DataFolderOwner owner)
{
    auto made = store::make_private_folder(folder, owner == DataFolderOwner::Program ? store::NarrowExisting::Yes
                                                                                     : store::NarrowExisting::No);
    if (!made)
        return std::unexpected(
            CoreError(CoreErrorKind::DataFolder,
                      fmt::format("cannot create the data folder {}: {}", folder.string(),
                                  made.error().source().value_or(std::string(made.error().message())))));
    return {};
}

std::expected<AppFolders, CoreError> resolve_app_folders()
{
    auto override_dir = data_dir_override();
    AppFolders folders = app_folders_for(override_dir);
    if (auto prepared = prepare_data_folder(folders.data_dir, data_folder_owner()); !prepared)
        return std::unexpected(prepared.error());
    std::vector<fs::path> own = { folders.logs_dir, folders.webview_dir };
    // The default layout keeps the log in a folder of the program's own beside the data.
    if (folders.logs_dir.parent_path() != folders.data_dir)
        own.insert(own.begin(), folders.logs_dir.parent_path());
    // The models folder is made when the first model arrives (private, by the store);
    // one an earlier version made open is narrowed.
    std::error_code missing;
    if (fs::path models = engine::resolve_models_folder(folders.data_dir);
        models == folders.data_dir / "models" && fs::is_directory(models, missing))
        own.push_back(models);
    for (const auto& folder : own)
        if (auto made = store::make_private_folder(folder, store::NarrowExisting::Yes); !made)
            return std::unexpected(
                CoreError(CoreErrorKind::DataFolder,
                          fmt::format("cannot create the folder {}: {}", folder.string(),
                                      made.error().source().value_or(std::string(made.error().message())))));
    if (!override_dir)
        move_earlier_webview_files(folders);
    return folders;
}

} // namespace tobrin::app
