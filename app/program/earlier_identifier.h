#pragma once

// Builds before this one filed the user's folders, keyring items and autostart entry
// under another identifier. Without a take-over a user of such a build would start
// empty, their old history and recordings left readable by everyone, their stored
// keys not found, and the old autostart entry starting the program at login whatever
// the setting says.

#include <filesystem>
#include <functional>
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

// Asked before each change the take-over makes to a file, a folder or the keyring;
// false stops it right there, as a kill or a logout would. Tests cut it at every point.
using TakeOverCheckpoint = std::function<bool()>;

// The name of the file that stands for API keys still to be moved: made in the earlier
// data folder before it moves, so that it arrives with it, and removed once no key is
// left to move.
inline constexpr std::string_view kEarlierKeysMarker = ".earlier-identifier-keys";

// Takes over, at every start in the default layout (`data_dir_override` empty), what a
// build under `earlier` left: each thing (the data folder, the log folder, the cache
// folder, each API key, the autostart entry) in a step of its own that acts while the
// earlier thing is there and its current place is free, and never replaces anything of
// `current`. A step cut anywhere is finished by the next start. See the notes at the
// top of earlier_identifier.cpp. What cannot be used or cannot move stays where it
// was and is reported. With nothing left by `earlier` it costs a few stat calls.
TakeOverReport take_over_earlier_identifier(const std::optional<std::filesystem::path>& data_dir_override,
                                            const IdentifierPlaces& earlier, const IdentifierPlaces& current,
                                            platform::CredentialStore& keys, const desktop::Autostart& autostart,
                                            const TakeOverCheckpoint& checkpoint = {});

} // namespace tobrin::app
