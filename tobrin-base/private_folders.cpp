/*
 * Creates a folder path from the top down: it recurses up to the nearest existing ancestor, then
 * makes each missing level on the way back.
 */
#include "tobrin-base/private_folders.h"

#include <cerrno>
#include <sys/stat.h>

namespace tobrin::base {

std::error_code create_private_folders(const std::filesystem::path& given)
{
    // "models/" names the folder "models".
    const std::filesystem::path folder = given.has_filename() || !given.has_parent_path() ? given : given.parent_path();
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error))
        return {};
    // A root is its own parent; the second test keeps it from recursing for ever.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        if (auto parent = create_private_folders(folder.parent_path()))
            return parent;
    // EEXIST with a folder there means it was made since the check above, which counts as success.
    if (::mkdir(folder.c_str(), 0700) != 0 && !(errno == EEXIST && std::filesystem::is_directory(folder, error)))
        return std::error_code(errno == EEXIST ? ENOTDIR : errno, std::generic_category());
    return {};
}

} // namespace tobrin::base
