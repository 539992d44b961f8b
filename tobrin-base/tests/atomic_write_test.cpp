#include "tobrin-base/atomic_write.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

using namespace tobrin::base;
using tobrin::testing::read_text;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

TEST(AtomicWrite, ReplacesTheWholeFileAndLeavesNoTemporary)
{
    TempFolder folder;
    auto target = folder / "settings.json";
    write_text(target, "old content that is longer than the new");
    ASSERT_TRUE(write_file_atomically(target, "{}").has_value());
    EXPECT_EQ(read_text(target), "{}");
    EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));

    ASSERT_TRUE(write_file_atomically(folder / "new.json", "").has_value());
    EXPECT_TRUE(fs::exists(folder / "new.json"));
}

TEST(AtomicWrite, KeepsTheOldFileWhenTheNewOneCannotBeWritten)
{
    TempFolder folder;
    auto target = folder / "settings.json";
    write_text(target, "precious");
    // A folder squatting on the temporary name makes the first step fail.
    write_text(folder / "settings.json.tmp" / "squatter", "x");
    auto result = write_file_atomically(target, "new");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::errc::is_a_directory);
    EXPECT_EQ(read_text(target), "precious");
}

TEST(AtomicWrite, FailsWhenTheTargetIsAFolder)
{
    TempFolder folder;
    fs::create_directories(folder / "settings.json");
    write_text(folder / "settings.json" / "inside", "x");
    auto result = write_file_atomically(folder / "settings.json", "{}");
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));
    EXPECT_TRUE(fs::exists(folder / "settings.json" / "inside"));
}
