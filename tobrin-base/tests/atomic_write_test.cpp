#include "tobrin-base/atomic_write.h"
#include "tobrin-base/testing/file_modes.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tobrin::base;
using tobrin::testing::mode_of;
using tobrin::testing::read_text;
using tobrin::testing::ScopedUmask;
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

// A full disk, met through the real system call: /dev/full stands under the temporary
// name, so every write fails with ENOSPC. The old file stays and the link is removed.
TEST(AtomicWrite, ReportsAFullDiskAndKeepsTheOldFile)
{
    TempFolder folder;
    auto target = folder / "settings.json";
    write_text(target, "precious");
    fs::create_symlink("/dev/full", folder / "settings.json.tmp");
    auto result = write_file_atomically(target, "new");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::errc::no_space_on_device);
    EXPECT_EQ(read_text(target), "precious");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "settings.json.tmp")));
}

namespace {

// Stand-ins for write(2), each following one script of answers; every call is kept.
struct ScriptedWrite {
    static inline std::vector<ssize_t> answers;
    static inline std::string received;
    static inline std::size_t calls = 0;

    static ssize_t write(int, const void* data, std::size_t size)
    {
        // Past the script the stand-in fails, so a caller that does not stop cannot spin.
        if (calls >= answers.size()) {
            ++calls;
            errno = EBADF;
            return -1;
        }
        ssize_t answer = answers[calls++];
        if (answer == -1)
            errno = EINTR;
        if (answer > 0)
            received.append(static_cast<const char*>(data), std::min(size, static_cast<std::size_t>(answer)));
        return answer;
    }
};

} // namespace

TEST(WriteAll, ResumesShortAndInterruptedWritesAndStopsOnAWriteThatTakesNothing)
{
    struct Case {
        const char* name;
        std::vector<ssize_t> answers; // -1: interrupted by a signal
        std::error_code error;        // none: every byte arrives
        std::size_t calls;
    };
    const Case cases[] = {
        { "short writes and a signal", { 3, -1, 2, 5 }, {}, 4 },
        { "a write taking nothing", { 4, 0 }, std::make_error_code(std::errc::io_error), 2 },
        { "an error", {}, std::make_error_code(std::errc::bad_file_descriptor), 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWrite::answers = c.answers;
        ScriptedWrite::received.clear();
        ScriptedWrite::calls = 0;
        auto result = write_all(-1, "0123456789", &ScriptedWrite::write);
        EXPECT_EQ(ScriptedWrite::calls, c.calls);
        if (!c.error) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(ScriptedWrite::received, "0123456789");
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// Settings name the user's servers and words: the written file is theirs alone, whether
// it is new, replaces one readable by everyone, or reuses a temporary file a crash left.
TEST(AtomicWrite, TheWrittenFileIsTheUsersAlone)
{
    ScopedUmask umask(0); // a file gets the mode it was made with
    TempFolder folder;
    ASSERT_TRUE(write_file_atomically(folder / "new.json", "{}").has_value());
    EXPECT_EQ(mode_of(folder / "new.json"), 0600u);

    write_text(folder / "old.json", "old");
    ::chmod((folder / "old.json").c_str(), 0644);
    write_text(folder / "old.json.tmp", "left by a crash");
    ::chmod((folder / "old.json.tmp").c_str(), 0666);
    ASSERT_TRUE(write_file_atomically(folder / "old.json", "{}").has_value());
    EXPECT_EQ(mode_of(folder / "old.json"), 0600u);
    EXPECT_EQ(read_text(folder / "old.json"), "{}");
}
