/*
 * Feeds small tar.bz2 archives, built by the test, to extract_model_archive and checks what lands
 * in the model folder and what is reported. The fixture's `extract` packs the entries, writes the
 * archive beside the model folder and unpacks it; the test of damaged bytes calls the function
 * directly. A result is either the list of unpacked files in archive order or an EngineError,
 * whose kind separates a cancel from an I/O failure. Within one test, repeated calls unpack into
 * the same folder.
 */
#include "tobrin-engine/store_archive.h"

#include "store_test_support.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

namespace tobrin::engine {
namespace {

using test::ArchiveEntry;
using test::make_tar_bz2;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;
using Kind = ArchiveEntry::Kind;
using Files = std::vector<InstalledFile>;

class ArchiveTest : public ::testing::Test {
protected:
    // Must be declared first: the two paths below are built from it when the fixture is
    // constructed.
    TempFolder m_folder;
    std::filesystem::path m_model = m_folder / "model";
    std::filesystem::path m_archive = m_folder / "model.tar.bz2";
    std::atomic<bool> m_cancel { false };

    void SetUp() override { std::filesystem::create_directories(m_model); }

    std::expected<Files, EngineError> extract(const std::vector<ArchiveEntry>& entries)
    {
        write_text(m_archive, make_tar_bz2(entries));
        return extract_model_archive(m_archive, m_model, m_cancel);
    }
};

TEST_F(ArchiveTest, FlattensTheTopFolderAndListsFilesInOrder)
{
    // The first folder of each name is dropped, with backslashes read as slashes and "." parts
    // ignored: "./other-dir/./extra.txt" ends as "extra.txt". README lies in no folder and is
    // skipped, as are links and a test_wavs folder directly under the top one; the test_wavs under
    // sub stays.
    auto files = extract({
        { "model-dir", "", Kind::Folder },
        { "model-dir/tokens.txt", "tokens" },
        { "model-dir/encoder.int8.onnx", "encoder!" },
        { "README", "top-level file" },
        { "model-dir/test_wavs/0.wav", "RIFF" },
        { "model-dir/sub/test_wavs/0.wav", "RIFF" },
        { "./other-dir/./extra.txt", "x" },
        { "model-dir\\win\\file.bin", "win" },
        { "model-dir/link", "tokens.txt", Kind::Symlink },
        { "model-dir/hard", "model-dir/tokens.txt", Kind::Hardlink },
        { "model-dir/empty-folder/", "", Kind::Folder },
    });
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(*files, (Files { { "tokens.txt", 6 },
                               { "encoder.int8.onnx", 8 },
                               { "sub/test_wavs/0.wav", 4 },
                               { "extra.txt", 1 },
                               { "win/file.bin", 3 } }));
    EXPECT_EQ(read_text(m_model / "encoder.int8.onnx"), "encoder!");
    EXPECT_EQ(read_text(m_model / "win" / "file.bin"), "win");
    EXPECT_FALSE(std::filesystem::exists(m_model / "test_wavs"));
    EXPECT_FALSE(std::filesystem::exists(m_model / "README"));
    EXPECT_FALSE(std::filesystem::exists(m_model / "link"));
    EXPECT_FALSE(std::filesystem::exists(m_model / "hard"));
    EXPECT_TRUE(std::filesystem::is_directory(m_model / "empty-folder"));
}

TEST_F(ArchiveTest, NameLeavingTheFolderStopsEverything)
{
    // Each bad name follows a good entry, so the error must come even after a file was accepted.
    // The list mixes parent steps, absolute paths, drive letters and a network share, with both
    // kinds of slash.
    for (std::string name : { "model-dir/../evil", "../evil", "/etc/evil", "C:/evil", "c:evil",
                              "\\\\server\\share\\evil", "model-dir\\..\\..\\evil" }) {
        auto files = extract({ { "model-dir/tokens.txt", "x" }, { name, "evil" } });
        ASSERT_FALSE(files) << name;
        EXPECT_EQ(files.error().message(), "invalid model file " + m_archive.string() + ": unsafe path in archive")
            << name;
    }
    EXPECT_FALSE(std::filesystem::exists(m_folder / "evil"));
}

TEST_F(ArchiveTest, ArchiveWithoutModelFilesIsEmpty)
{
    // Folders alone, entries that are skipped and no entries at all end alike: with no file to
    // list, the result is an error and not an empty list.
    for (const auto& entries : std::vector<std::vector<ArchiveEntry>> {
             { { "model-dir", "", Kind::Folder }, { "model-dir/sub", "", Kind::Folder } },
             { { "README", "x" } },
             { { "model-dir/test_wavs/0.wav", "x" }, { "model-dir/link", "x", Kind::Symlink } },
             {},
         }) {
        auto files = extract(entries);
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error().message(), "invalid model file " + m_archive.string() + ": archive is empty");
    }
}

TEST_F(ArchiveTest, CancelledBeforeTheFirstEntry)
{
    // Set before the call, so the flag has to be looked at before the first file is written.
    m_cancel = true;
    auto files = extract({ { "model-dir/tokens.txt", "x" } });
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind(), EngineErrorKind::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(m_model / "tokens.txt"));
}

TEST_F(ArchiveTest, DamagedOrForeignArchivesAreIoErrors)
{
    // Must pack to more than 264 bytes for the second case, which replaces 64 bytes from offset
    // 200 and takes up the rest at 264.
    std::string archive = make_tar_bz2({ { "model-dir/tokens.txt", test::make_bytes(100000) } });
    struct Case {
        const char* why;
        std::string bytes;
    };
    const Case cases[] = {
        { "cut short", archive.substr(0, archive.size() / 2) },
        { "flipped bytes", archive.substr(0, 200) + std::string(64, '\x55') + archive.substr(264) },
        { "not compressed", make_tar_bz2({ { "model-dir/tokens.txt", "x" } }, /*compress=*/false) },
        { "not an archive", "hello" },
    };
    for (const auto& c : cases) {
        write_text(m_archive, c.bytes);
        auto files = extract_model_archive(m_archive, m_model, m_cancel);
        ASSERT_FALSE(files) << c.why;
        EXPECT_EQ(files.error().kind(), EngineErrorKind::Io) << c.why << ": " << files.error().message();
    }
    auto missing = extract_model_archive(m_folder / "absent.tar.bz2", m_model, m_cancel);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), EngineErrorKind::Io);
}

TEST_F(ArchiveTest, LinksAlreadyInTheFolderAreNotFollowed)
{
    std::filesystem::create_directories(m_folder / "outside");
    write_text(m_folder / "outside" / "tokens.txt", "keep");
    std::filesystem::create_directory_symlink(m_folder / "outside", m_model / "sub");
    std::filesystem::create_symlink(m_folder / "outside" / "tokens.txt", m_model / "tokens.txt");

    // One name leads through a linked folder, the other is itself a link. Both must fail;
    // following either would replace "keep" outside the model folder.
    auto into_folder = extract({ { "model-dir/sub/tokens.txt", "evil" } });
    ASSERT_FALSE(into_folder);
    EXPECT_EQ(into_folder.error().kind(), EngineErrorKind::Io);
    auto onto_file = extract({ { "model-dir/tokens.txt", "evil" } });
    ASSERT_FALSE(onto_file);
    EXPECT_EQ(onto_file.error().kind(), EngineErrorKind::Io);
    EXPECT_EQ(read_text(m_folder / "outside" / "tokens.txt"), "keep");
}

TEST_F(ArchiveTest, UnpackingAgainOverwritesEarlierFiles)
{
    // Longer than "new", so a file opened without being cut to zero would keep a tail of the old
    // text.
    write_text(m_model / "tokens.txt", "an older and longer text");
    auto files = extract({ { "model-dir/tokens.txt", "new" } });
    ASSERT_TRUE(files);
    EXPECT_EQ(read_text(m_model / "tokens.txt"), "new");
}

} // namespace
} // namespace tobrin::engine
