#include "tobrin-base/testing/file_modes.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-store/history_store.h"
#include "tobrin-store/private_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tobrin::store;
using tobrin::testing::mode_of;
using tobrin::testing::ScopedUmask;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

// With a umask that takes nothing away, what a file gets is the mode it was made with, as
// on a system whose umask is 0 (and as 0644 files are under the common 022).
TEST(PrivateFolder, IsMadePrivateAndAnExistingOneNarrowedOnlyWhenAskedAndReal)
{
    ScopedUmask umask(0);
    TempFolder root;
    ASSERT_TRUE(make_private_folder(root / "a/b/new", NarrowExisting::No).has_value());
    EXPECT_EQ(mode_of(root / "a/b/new"), 0700u);
    ASSERT_TRUE(make_private_folder(root / "slash/", NarrowExisting::No).has_value());
    EXPECT_EQ(mode_of(root / "slash"), 0700u);

    struct Case {
        const char* name;
        NarrowExisting narrow;
        mode_t after;
    };
    const Case cases[] = {
        { "ours", NarrowExisting::Yes, 0700 },
        { "chosen", NarrowExisting::No, 0755 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(root / c.name);
        ::chmod((root / c.name).c_str(), 0755);
        ASSERT_TRUE(make_private_folder(root / c.name, c.narrow).has_value());
        EXPECT_EQ(mode_of(root / c.name), c.after);
    }

    // A link points where someone chose: neither it nor its folder is changed.
    fs::create_directory(root / "elsewhere");
    ::chmod((root / "elsewhere").c_str(), 0755);
    fs::create_directory_symlink(root / "elsewhere", root / "linked");
    ASSERT_TRUE(make_private_folder(root / "linked", NarrowExisting::Yes).has_value());
    EXPECT_EQ(mode_of(root / "elsewhere"), 0755u);

    write_text(root / "file", "x");
    EXPECT_FALSE(make_private_folder(root / "file", NarrowExisting::Yes).has_value());
    EXPECT_FALSE(make_private_folder(root / "file/below", NarrowExisting::Yes).has_value());
}

TEST(PrivateFile, IsCreatedPrivateAndAnExistingOneNarrowedWithItsContent)
{
    ScopedUmask umask(0);
    TempFolder root;
    ASSERT_TRUE(make_private_file(root / "new").has_value());
    EXPECT_EQ(mode_of(root / "new"), 0600u);

    write_text(root / "old", "kept");
    ::chmod((root / "old").c_str(), 0644);
    ASSERT_TRUE(make_private_file(root / "old").has_value());
    EXPECT_EQ(mode_of(root / "old"), 0600u);
    EXPECT_EQ(tobrin::testing::read_text(root / "old"), "kept");

    narrow_file_if_present(root / "missing");
    EXPECT_FALSE(fs::exists(root / "missing"));
}

// The history as SQLite and the recordings writer leave it on disk: the database, its
// WAL and shared-memory files, the recordings folder and a recording in it.
TEST(PrivateHistory, ANewHistoryIsTheUsersAlone)
{
    ScopedUmask umask(0);
    TempFolder data;
    auto store = open_history_store(data.path());
    ASSERT_TRUE(store.has_value()) << store.error().message();
    auto recording = store->new_recording_path();
    write_text(recording, "RIFF"); // truncates the file it was given, as the WAV writer does
    ASSERT_TRUE(store->insert_entry({ .text = "private", .audio_path = recording }).has_value());

    for (const char* name : { "history.db", "history.db-wal", "history.db-shm" }) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(data / name));
        EXPECT_EQ(mode_of(data / name), 0600u);
    }
    EXPECT_EQ(mode_of(data / "recordings"), 0700u);
    EXPECT_EQ(mode_of(recording), 0600u);
}

// What an earlier version left readable by everyone, a WAL that outlived a crash
// included, is narrowed at the next open; nothing in it is lost.
TEST(PrivateHistory, AnOpenHistoryLeftReadableIsNarrowed)
{
    ScopedUmask umask(0);
    TempFolder data;
    {
        auto store = open_history_store(data.path());
        ASSERT_TRUE(store.has_value());
        ASSERT_TRUE(store->insert_entry({ .text = "kept" }).has_value());
    }
    ::chmod((data / "history.db").c_str(), 0644);
    ::chmod((data / "recordings").c_str(), 0755);
    write_text(data / "history.db-journal", "");
    ::chmod((data / "history.db-journal").c_str(), 0644);

    auto store = open_history_store(data.path());
    ASSERT_TRUE(store.has_value()) << store.error().message();
    EXPECT_EQ(mode_of(data / "history.db"), 0600u);
    EXPECT_EQ(mode_of(data / "recordings"), 0700u);
    EXPECT_EQ(mode_of(data / "history.db-journal"), 0600u);
    EXPECT_EQ(store->list_entries({}).value().total, 1);
}
