#pragma once

// A user's folders as a build filed under the earlier identifier left them: made under
// the common umask, so readable by everyone (folders 0755, files 0644).

#include "app/program/earlier_identifier.h"
#include "tobrin-base/testing/scoped_variable.h"
#include "tobrin-base/testing/temp_folder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::testing {

inline unsigned mode_bits(const std::filesystem::path& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// HOME and the XDG base folders inside `root`, for one scope.
class ScopedUserFolders {
public:
    explicit ScopedUserFolders(const std::filesystem::path& root)
        : m_home("HOME", (root / "home").string())
        , m_data("XDG_DATA_HOME", (root / "data").string())
        , m_state("XDG_STATE_HOME", (root / "state").string())
        , m_cache("XDG_CACHE_HOME", (root / "cache").string())
        , m_config("XDG_CONFIG_HOME", (root / "config").string())
    {
        std::filesystem::create_directories(root / "home");
    }

private:
    ScopedVariable m_home, m_data, m_state, m_cache, m_config;
};

struct EarlierBuildFile {
    std::filesystem::path relative; // inside the data folder, the state folder or the cache folder
    std::string content;
};

inline const std::vector<EarlierBuildFile> kEarlierDataFiles {
    { "settings.json", R"({"debug_mode": true, "start_at_login": true})" },
    { "recordings/1700000000000-0001.wav", "RIFF-earlier-recording" },
    { "models/ggml-tiny.bin", "earlier-model" },
};
inline const std::vector<EarlierBuildFile> kEarlierStateFiles {
    { "logs/tobrin.log", "1700000000000\tINFO\ttobrin_lib\tan earlier run\n" },
    { "logs/tobrin_2023-11-14_22-13-20.log", "1699999999000\tINFO\ttobrin_lib\tan older run\n" },
};
inline const std::vector<EarlierBuildFile> kEarlierCacheFiles {
    { "WebKitCache/Version 16/salt", "earlier-cache" },
};

// The autostart entry the earlier build wrote when "start at login" was on.
inline std::string earlier_autostart_text(bool on = true)
{
    return std::string("[Desktop Entry]\nType=Application\nName=Tobrin\nExec=/opt/earlier/bin/tobrin --start-hidden\n"
                       "Icon=")
           + std::string(app::kEarlierApplicationId)
           + "\nTerminal=false\nX-GNOME-Autostart-enabled=" + (on ? "true" : "false") + "\n";
}

// Writes the earlier build's files under `places` with the modes it left.
inline void plant_earlier_build(const app::IdentifierPlaces& places, bool autostart_on = true)
{
    ::mode_t old_mask = ::umask(022);
    for (const auto& [relative, content] : kEarlierDataFiles)
        write_text(places.data_dir / relative, content);
    for (const auto& [relative, content] : kEarlierStateFiles)
        write_text(places.state_dir / relative, content);
    for (const auto& [relative, content] : kEarlierCacheFiles)
        write_text(places.cache_dir / relative, content);
    write_text(places.autostart_entry, earlier_autostart_text(autostart_on));
    ::umask(old_mask);
}

} // namespace tobrin::testing
