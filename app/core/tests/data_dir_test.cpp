#include "app/core/data_dir.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
    ASSERT_TRUE(folders.has_value()) << folders.error();
    EXPECT_TRUE(fs::is_directory(folder / "nested/data"));
    EXPECT_EQ(folders->logs_dir, folder / "nested/data/logs");

    write_text(folder / "file", "");
    ScopedEnv blocked("TOBRIN_DATA_DIR", (folder / "file/data").c_str());
    EXPECT_FALSE(resolve_app_folders().has_value());
}
