#include "settings_test_support.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-store/settings_file.h"
#include "tobrin-store/settings_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tobrin::store;
using tobrin::testing::read_text;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

namespace {

TEST(SaveSettings, WritesTheExactTextAndCreatesTheFolder)
{
    TempFolder folder;
    auto data = folder / "a" / "b";
    Settings s = tobrin::store::testing::populated_settings();
    ASSERT_TRUE(save_settings(data, s).has_value());
    std::string text = read_text(data / "settings.json");
    EXPECT_EQ(text, write_settings_json(s));
    EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 3,\n"));
    EXPECT_TRUE(text.ends_with("\n}"));
    EXPECT_FALSE(fs::exists(data / "settings.json.tmp"));
    EXPECT_EQ(load_settings(data), s);
}

TEST(SaveSettings, ReportsFileErrorsAndKeepsTheOldFile)
{
    TempFolder folder;
    write_text(folder / "plain-file", "x");
    auto no_folder = save_settings(folder / "plain-file" / "data", default_settings());
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error().kind(), StoreErrorKind::Io);
    EXPECT_EQ(no_folder.error().message(), "file error: Not a directory");

    // The rename cannot replace a folder: the old content stays where it was.
    write_text(folder / "data" / "settings.json" / "inside", "old");
    auto blocked = save_settings(folder / "data", default_settings());
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().message(), "file error: Is a directory");
    EXPECT_EQ(read_text(folder / "data" / "settings.json" / "inside"), "old");
}

TEST(SaveSettings, RefusesATextThatCouldNotBeReadBack)
{
    TempFolder folder;
    Settings old;
    old.theme = Theme::Dark;
    ASSERT_TRUE(save_settings(folder.path(), old).has_value());
    Settings broken = old;
    broken.custom_words = { "ok", "\xC3" };
    auto result = save_settings(folder.path(), broken);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), StoreErrorKind::Json);
    EXPECT_TRUE(result.error().message().starts_with("invalid JSON: "));
    EXPECT_EQ(load_settings(folder.path()), old);

    // Settings the next start would refuse as too large are not written either.
    Settings huge = old;
    huge.custom_words.assign(kMaxSettingsFileBytes / 1024 + 1, std::string(1024, 'w'));
    auto too_large = save_settings(folder.path(), huge);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().kind(), StoreErrorKind::Json);
    EXPECT_EQ(load_settings(folder.path()), old);
}

// A save killed after it started writing and before its rename leaves the previous
// settings.json whole. The temporary name is a pipe here, so the child blocks inside
// its write until this test has seen the first bytes, and is killed right there.
TEST(SaveSettings, AProcessKilledBetweenWriteAndRenameLeavesTheOldFileWhole)
{
    TempFolder folder;
    Settings old;
    old.after_command = "the old command";
    ASSERT_TRUE(save_settings(folder.path(), old).has_value());
    std::string before = read_text(folder / "settings.json");

    auto pipe_path = folder / "settings.json.tmp";
    ASSERT_EQ(::mkfifo(pipe_path.c_str(), 0600), 0);
    Settings bigger;
    // Far more than a pipe holds, so the write cannot finish without a reader.
    for (int i = 0; i < 5000; ++i)
        bigger.snippets.push_back({ fmt::format("cue {}", i), std::string(40, 'x') });

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)save_settings(folder.path(), bigger);
        ::_exit(0);
    }
    int reader = ::open(pipe_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    char first[16];
    ASSERT_GT(::read(reader, first, sizeof first), 0);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(reader);
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(read_text(folder / "settings.json"), before);
    EXPECT_EQ(load_settings(folder.path()), old);
    // The leftover temporary is never read; the next save goes through as usual.
    fs::remove(pipe_path);
    ASSERT_TRUE(save_settings(folder.path(), bigger).has_value());
    EXPECT_EQ(load_settings(folder.path()), bigger);
}

} // namespace
