#pragma once

// Builds before this one filed the user's folders, keyring items and autostart entry
// under another identifier. Without a take-over a user of such a build would start
// empty, their old history and recordings left readable by everyone, their stored
// keys not found, and the old autostart entry starting the program at login whatever
// the setting says.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::platform {
class CredentialStore;
}

namespace tobrin::desktop {
class Autostart;
}

namespace tobrin::app {

inline constexpr std::string_view kEarlierApplicationId = "org.example.Tobrin";

// The per-user places one identifier files things under.
struct IdentifierPlaces {
    std::filesystem::path data_dir;        // $XDG_DATA_HOME/<id>: settings, history, recordings, models
    std::filesystem::path state_dir;       // $XDG_STATE_HOME/<id>: the logs
    std::filesystem::path cache_dir;       // $XDG_CACHE_HOME/<id>: the windows' cache
    std::filesystem::path autostart_entry; // $XDG_CONFIG_HOME/autostart/<id>.desktop
    std::string keyring_service;           // the "service" attribute of the API keys
};

// The places of `id` as the environment (HOME and the XDG_* variables) puts them.
IdentifierPlaces identifier_places(std::string_view id);

// What a take-over did, one line a thing, for the log: the log is not open yet when
// it runs.
struct TakeOverReport {
    std::vector<std::string> moved;
    std::vector<std::string> left; // what stayed where it was, and why
};

// Takes over what a build under `earlier` left, when the data folder is the default
// one (`data_dir_override` empty) and `current.data_dir` does not exist yet: the data,
// state and cache folders are renamed (never over anything of `current`) and narrowed
// to the user alone (folders 0700, files 0600); each API key is stored under the
// current service and only then removed from the earlier one, never replacing a key
// already stored there. The earlier autostart entry is removed in the default layout
// whenever it is there, once `autostart` (the current one) holds an entry when the
// earlier entry was on, so that it never starts the program again.
// A step that fails leaves its thing where it was and is reported; the others go on.
TakeOverReport take_over_earlier_identifier(const std::optional<std::filesystem::path>& data_dir_override,
                                            const IdentifierPlaces& earlier, const IdentifierPlaces& current,
                                            platform::CredentialStore& keys, const desktop::Autostart& autostart);

} // namespace tobrin::app
