#include "app/core/data_dir.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace tobrin::app;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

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
        ScopedEnv env("TOBRIN_DATA_DIR", "");
        EXPECT_EQ(data_dir_override(), portable_data_dir());
    }
    {
        ScopedEnv env("TOBRIN_DATA_DIR", "/srv/tobrin-data");
        EXPECT_EQ(data_dir_override(), fs::path("/srv/tobrin-data"));
    }
    {
        ScopedEnv env("TOBRIN_DATA_DIR", "rel/data");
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

    ScopedEnv data("XDG_DATA_HOME", "/home/u/.data");
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    ScopedEnv home("HOME", "/home/u");
    auto normal = app_folders_for(std::nullopt);
    EXPECT_EQ(normal.data_dir, fs::path("/home/u/.data") / application_id());
    EXPECT_EQ(normal.logs_dir, fs::path("/home/u/.local/state") / application_id() / "logs");
}

TEST(AppFolders, ResolvingCreatesTheDataFolder)
{
    TempFolder folder;
    ScopedEnv env("TOBRIN_DATA_DIR", (folder / "nested/data").c_str());
    auto folders = resolve_app_folders();
    ASSERT_TRUE(folders.has_value()) << folders.error().message();
    EXPECT_TRUE(fs::is_directory(folder / "nested/data"));
    EXPECT_EQ(folders->logs_dir, folder / "nested/data/logs");

    write_text(folder / "file", "");
    ScopedEnv blocked("TOBRIN_DATA_DIR", (folder / "file/data").c_str());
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
    ScopedEnv data_home("XDG_DATA_HOME", (root / "xdg").c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env("TOBRIN_DATA_DIR", c.override_dir ? c.override_dir->c_str() : nullptr);
        ASSERT_EQ(data_folder_owner(), c.override_dir ? DataFolderOwner::User : DataFolderOwner::Program);
        auto folders = resolve_app_folders();
        ASSERT_TRUE(folders.has_value()) << folders.error().message();
        EXPECT_EQ(folders->data_dir, c.folder);
        EXPECT_EQ(mode_of(c.folder), c.mode);
    }
}
