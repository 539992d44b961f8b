#include "app/core/data_dir.h"
#include "tobrin-base/testing/scoped_variable.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace tobrin::app;
using tobrin::testing::ScopedVariable;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

TEST(PortableMode, NeedsAFileNamedPortableBesideTheExecutable)
{
    TempFolder folder;
    auto executable = folder / "tobrin";
    write_text(executable, "");
    EXPECT_EQ(portable_dir_beside(executable), std::nullopt);

    fs::create_directory(folder / "portable"); // a folder does not count
    EXPECT_EQ(portable_dir_beside(executable), std::nullopt);

    fs::remove(folder / "portable");
    write_text(folder / "real-marker", "");
    fs::create_symlink(folder / "real-marker", folder / "portable"); // a link to a file does
    EXPECT_EQ(portable_dir_beside(executable), folder / "data");

    EXPECT_EQ(portable_dir_beside(""), std::nullopt);
}

TEST(DataDirOverride, EmptyMeansUnsetAndRelativeIsAnchoredAtStart)
{
    const fs::path start = fs::current_path();
    {
        ScopedVariable env("TOBRIN_DATA_DIR", "");
        EXPECT_EQ(data_dir_override(), portable_data_dir());
    }
    {
        ScopedVariable env("TOBRIN_DATA_DIR", "/srv/tobrin-data");
        EXPECT_EQ(data_dir_override(), fs::path("/srv/tobrin-data"));
    }
    {
        ScopedVariable env("TOBRIN_DATA_DIR", "rel/data");
        TempFolder elsewhere;
        fs::current_path(elsewhere.path());
        auto resolved = data_dir_override();
        fs::current_path(start);
        EXPECT_EQ(resolved, start / "rel/data");
    }
}

TEST(AppFolders, OverrideHoldsEverythingElseSplitsDataAndLogs)
{
    auto moved = app_folders_for(fs::path("/srv/t"));
    EXPECT_EQ(moved.data_dir, fs::path("/srv/t"));
    EXPECT_EQ(moved.logs_dir, fs::path("/srv/t/logs"));

    ScopedVariable data("XDG_DATA_HOME", "/home/u/.data");
    ScopedVariable state("XDG_STATE_HOME", nullptr);
    ScopedVariable home("HOME", "/home/u");
    auto normal = app_folders_for(std::nullopt);
    EXPECT_EQ(normal.data_dir, fs::path("/home/u/.data") / application_id());
    EXPECT_EQ(normal.logs_dir, fs::path("/home/u/.local/state") / application_id() / "logs");
}

TEST(AppFolders, ResolvingCreatesTheDataFolder)
{
    TempFolder folder;
    ScopedVariable env("TOBRIN_DATA_DIR", (folder / "nested/data").c_str());
    auto folders = resolve_app_folders();
    ASSERT_TRUE(folders.has_value()) << folders.error().message();
    EXPECT_TRUE(fs::is_directory(folder / "nested/data"));
    EXPECT_EQ(folders->logs_dir, folder / "nested/data/logs");

    write_text(folder / "file", "");
    ScopedVariable blocked("TOBRIN_DATA_DIR", (folder / "file/data").c_str());
    EXPECT_FALSE(resolve_app_folders().has_value());
}

// The data folder holds dictated speech and text. It is made private; one of the
// program's own that an earlier version left open is closed; a folder the user named
// is left as they made it (they may share it on purpose), but made private when new.
TEST(AppFolders, TheDataFolderIsPrivateAndOnlyTheProgramsOwnIsNarrowed)
{
    struct OpenUmask {
        mode_t old = ::umask(0);
        ~OpenUmask() { ::umask(old); }
    } umask;
    auto mode_of = [](const fs::path& folder) {
        struct stat status { };
        return ::stat(folder.c_str(), &status) == 0 ? status.st_mode & 07777 : 07777;
    };
    TempFolder root;
    fs::create_directories(root / "chosen");
    ::chmod((root / "chosen").c_str(), 0755);
    fs::create_directories(root / "xdg" / application_id());
    ::chmod((root / "xdg" / application_id()).c_str(), 0755);

    struct Case {
        const char* name;
        std::optional<fs::path> override_dir; // TOBRIN_DATA_DIR
        fs::path folder;
        mode_t mode;
    };
    const Case cases[] = {
        { "named, new", root / "new/data", root / "new/data", 0700 },
        { "named, existing", root / "chosen", root / "chosen", 0755 },
        { "the default, existing", std::nullopt, root / "xdg" / application_id(), 0700 },
    };
    ScopedVariable data_home("XDG_DATA_HOME", (root / "xdg").c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVariable env("TOBRIN_DATA_DIR", c.override_dir ? c.override_dir->c_str() : nullptr);
        ASSERT_EQ(data_folder_owner(), c.override_dir ? DataFolderOwner::User : DataFolderOwner::Program);
        auto folders = resolve_app_folders();
        ASSERT_TRUE(folders.has_value()) << folders.error().message();
        EXPECT_EQ(folders->data_dir, c.folder);
        EXPECT_EQ(mode_of(c.folder), c.mode);
    }
}

namespace {

mode_t folder_mode(const fs::path& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 07777;
}

} // namespace

// The program's own folders are as private as the data folder, whatever the umask and
// whatever an earlier version left: the log's folder and, in the default layout, the
// folder holding it; the browser engine's folder; the models folder. A data folder the
// user named and opened stays open; its new folders do not.
TEST(AppFolders, TheProgramsOwnFoldersArePrivateInEveryLayout)
{
    struct CommonUmask {
        mode_t old = ::umask(022);
        ~CommonUmask() { ::umask(old); }
    } umask;
    TempFolder root;
    ScopedVariable data_home("XDG_DATA_HOME", (root / "data").c_str());
    ScopedVariable state_home("XDG_STATE_HOME", (root / "state").c_str());
    ScopedVariable cache_home("XDG_CACHE_HOME", (root / "cache").c_str());
    ScopedVariable models("TOBRIN_MODELS_DIR", nullptr);
    fs::create_directories(root / "chosen");
    ::chmod((root / "chosen").c_str(), 0755);
    // As an earlier version left the default layout: every folder open.
    const fs::path state = root / "state" / application_id();
    for (const auto& folder : { state / "logs", root / "data" / application_id() / "models" }) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        ::chmod(folder.parent_path().c_str(), 0755);
    }

    struct Case {
        const char* name;
        std::optional<fs::path> override_dir; // TOBRIN_DATA_DIR
        std::vector<fs::path> private_folders;
        fs::path left_open;
    };
    const fs::path data = root / "data" / application_id();
    const Case cases[] = {
        { "the default layout", std::nullopt, { data, state, state / "logs", data / "webview", data / "models" }, {} },
        { "a data folder the user named",
          root / "chosen",
          { root / "chosen/logs", root / "chosen/webview" },
          root / "chosen" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVariable env("TOBRIN_DATA_DIR", c.override_dir ? c.override_dir->c_str() : nullptr);
        auto folders = resolve_app_folders();
        ASSERT_TRUE(folders.has_value()) << folders.error().message();
        EXPECT_EQ(folders->webview_dir, folders->data_dir / "webview");
        for (const auto& folder : c.private_folders) {
            SCOPED_TRACE(folder.string());
            EXPECT_EQ(folder_mode(folder), 0700u);
        }
        if (!c.left_open.empty()) {
            EXPECT_EQ(folder_mode(c.left_open), 0755u);
        }
    }
}

// The browser engine kept its website data in the data folder itself and its cache
// under the cache home. The data moves into the engine's folder whole, beside the
// program's own files, which stay; the cache is dropped, with the folder it had to
// itself.
TEST(AppFolders, TheBrowserEnginesEarlierFilesMoveIntoItsFolder)
{
    TempFolder root;
    ScopedVariable data_home("XDG_DATA_HOME", (root / "data").c_str());
    ScopedVariable state_home("XDG_STATE_HOME", (root / "state").c_str());
    ScopedVariable cache_home("XDG_CACHE_HOME", (root / "cache").c_str());
    ScopedVariable env("TOBRIN_DATA_DIR", nullptr);
    const fs::path data = root / "data" / application_id();
    const fs::path cache = root / "cache" / application_id();
    write_text(data / "settings.json", "{}");
    write_text(data / "storage" / "salt", "salt");
    write_text(data / "mediakeys" / "v1" / "keys", "keys");
    write_text(data / "hsts-storage.sqlite", "hsts");
    write_text(cache / "WebKitCache" / "Version 17" / "record", "cached");
    write_text(cache / "CacheStorage" / "salt", "salt");

    auto folders = resolve_app_folders();
    ASSERT_TRUE(folders.has_value()) << folders.error().message();
    const fs::path moved = data / "webview" / "data";
    EXPECT_EQ(tobrin::testing::read_text(moved / "storage" / "salt"), "salt");
    EXPECT_EQ(tobrin::testing::read_text(moved / "mediakeys" / "v1" / "keys"), "keys");
    EXPECT_EQ(tobrin::testing::read_text(moved / "hsts-storage.sqlite"), "hsts");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(data))
        left.push_back(entry.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string> { "settings.json", "webview" }));
    EXPECT_FALSE(fs::exists(cache));

    // A later start finds nothing more to move and keeps what the engine stored since.
    write_text(moved / "storage" / "salt", "newer");
    ASSERT_TRUE(resolve_app_folders().has_value());
    EXPECT_EQ(tobrin::testing::read_text(moved / "storage" / "salt"), "newer");
}
