#pragma once

#include "tobrin-store/settings.h"
#include "tobrin-store/store_error.h"

#include <expected>
#include <filesystem>

namespace tobrin::store {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kCorruptSettingsFileName = "settings.corrupt.json";
// Settings are kilobytes, word lists and prompts included. A larger file is not one we
// wrote: it is read no further than its size and treated as damaged.
inline constexpr std::size_t kMaxSettingsFileBytes = 8 * 1024 * 1024;

// The settings the program starts with; never fails and writes no log line (but for a
// file that cannot be made the user's alone, which it narrows to 0600). A missing
// or unreadable file gives the defaults. A file larger than kMaxSettingsFileBytes, not
// UTF-8 or not one JSON object is moved aside to settings.corrupt.json (replacing an older one) and gives the
// defaults, so that the next save cannot overwrite what the user may still want. The
// old key `mute_while_recording` is migrated; values that do not decode fall back to
// their defaults key by key while the valid ones survive. A settings.json.tmp left by a
// save that was killed before its rename is removed: the last finished save is what
// counts.
Settings load_settings(const std::filesystem::path& data_folder);

// The settings load_settings would give, read without changing the folder: nothing is
// narrowed, removed or set aside, so that the load that follows still finds a damaged
// file where it can tell the user.
Settings peek_settings(const std::filesystem::path& data_folder);

// Writes settings.json atomically (settings.json.tmp, flushed, renamed over). The data
// folder is created when missing. Io for file-system failures; Json for a record
// holding a text that is not UTF-8 or larger than kMaxSettingsFileBytes, which could
// not be read back.
std::expected<void, StoreError> save_settings(const std::filesystem::path& data_folder, const Settings&);

} // namespace tobrin::store
