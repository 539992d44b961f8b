/*
 * Turns an audio path into the text stored for an entry, and that text back into a path to open or
 * delete. Paths are compared by their text after lexical normalisation, so links are not followed.
 * Storing and deleting share the same prefix test, while resolving only joins and checks nothing,
 * so its result must not decide a deletion.
 */
#include "tobrin-store/recording_path.h"

#include "tobrin-base/utf8.h"

namespace tobrin::store {

namespace fs = std::filesystem;

namespace {

// "/data/recordings/" and "/data/recordings" name the same folder.
fs::path without_trailing_separator(fs::path folder)
{
    folder = folder.lexically_normal();
    // A trailing separator iterates as an empty last component, which would match nothing in
    // below(). The root "/" has no relative part and stays whole.
    if (!folder.has_filename() && folder.has_relative_path())
        folder = folder.parent_path();
    return folder;
}

// The part of `path` below `folder`, when `folder` is a leading part of it, compared
// component by component.
std::optional<fs::path> below(const fs::path& folder, const fs::path& path)
{
    auto path_part = path.begin();
    for (const auto& folder_part : folder) {
        // Whole components must match: "/data/rec" is no prefix of "/data/rec2/a.wav". Equal paths
        // give an empty rest, not nullopt.
        if (path_part == path.end() || folder_part != *path_part)
            return std::nullopt;
        ++path_part;
    }
    fs::path rest;
    for (; path_part != path.end(); ++path_part)
        rest /= *path_part;
    return rest;
}

} // namespace

std::string stored_audio_path_text(const fs::path& recordings, const fs::path& audio)
{
    std::error_code ignored;
    fs::path full = fs::absolute(audio, ignored).lexically_normal();
    // When absolute() fails it returns an empty path; the path as given is used then.
    if (full.empty())
        full = audio.lexically_normal();
    auto rest = below(without_trailing_separator(recordings), full);
    if (rest && !rest->empty() && rest->has_filename())
        return base::utf8_lossy(rest->generic_string());
    return base::utf8_lossy(full.native());
}

fs::path resolve_recording_path(const fs::path& recordings, std::string_view stored)
{
    fs::path path(stored);
    if (path.is_absolute())
        return path;
    return recordings / path;
}

std::optional<fs::path> deletable_recording_path(const fs::path& recordings, std::string_view stored)
{
    // System calls end a path at NUL, so the file removed would differ from the one checked.
    if (stored.empty() || stored.find('\0') != std::string_view::npos)
        return std::nullopt;
    fs::path path(stored);
    if (path.is_absolute())
        return std::nullopt;
    fs::path folder = without_trailing_separator(recordings);
    fs::path full = (folder / path).lexically_normal();
    auto rest = below(folder, full);
    // With the folder "..", the text "../x" becomes "../../x" and leaves the rest "../x", which
    // passes the prefix test but still climbs out.
    if (!rest || rest->empty() || !full.has_filename() || *rest->begin() == "..")
        return std::nullopt;
    return full;
}

} // namespace tobrin::store
