#pragma once

// How the audio path of an entry is stored and found again. A recording inside the
// recordings folder is stored relative to it, anything else as its full path. The
// store deletes only what lies inside the recordings folder: a stored text is data (an
// old row, an imported one) and must not be able to point a deletion anywhere else.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::store {

// The text stored for `audio`: relative to `recordings` when it lies inside it
// (compared component by component after resolving "." and ".." lexically), else the
// full path. Bytes that are not UTF-8 become U+FFFD.
std::string stored_audio_path_text(const std::filesystem::path& recordings, const std::filesystem::path& audio);

// The full path of a stored text: an absolute text as it is, any other joined to
// `recordings`.
std::filesystem::path resolve_recording_path(const std::filesystem::path& recordings, std::string_view stored);

// The file that deleting the entry may remove: only a relative text that still names a
// file strictly inside `recordings` once "." and ".." are resolved. An absolute text,
// the folder itself, a way out through ".." and a text holding NUL give none.
std::optional<std::filesystem::path> deletable_recording_path(const std::filesystem::path& recordings,
                                                              std::string_view stored);

} // namespace tobrin::store
