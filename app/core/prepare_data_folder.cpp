// Apart from the folder rules in data_dir.cpp, which the launcher shares: making the
// folder private needs the store.

#include "app/core/data_dir.h"

#include "tobrin-store/private_files.h"

#include <fmt/format.h>

namespace tobrin::app {

namespace fs = std::filesystem;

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
    AppFolders folders = app_folders_for(data_dir_override());
    if (auto prepared = prepare_data_folder(folders.data_dir, data_folder_owner()); !prepared)
        return std::unexpected(prepared.error());
    return folders;
}

} // namespace tobrin::app
