/*
 * Builds small tar archives and installations in temporary folders and checks three steps of an
 * in-place update: unpacking a package within limits, recognising a folder that holds this program
 * alone, and exchanging two folders. The layout check serves both a freshly unpacked tree and an
 * existing installation, and its caller chooses the error kind it reports. Many refusals are
 * compared by their exact detail text, so rewording a message means changing its row here.
 */
#include "desktop/update_package.h"

#include "desktop/testing/update_release.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tobrin::desktop;
using tobrin::testing::make_installation;
using tobrin::testing::make_tarball;
using tobrin::testing::release_layout;
using tobrin::testing::TarCompression;
using tobrin::testing::TarMember;
using tobrin::testing::TempFolder;
using tobrin::testing::tree_contents;
using tobrin::testing::write_text;
using Type = TarMember::Type;

namespace {

// Unpacks `members` into a fresh "tree" folder below `base`.
std::expected<void, UpdateError> unpack(const TempFolder& base, const std::vector<TarMember>& members,
                                        TarCompression compression = TarCompression::Gzip,
                                        const UnpackLimits& limits = {})
{
    // The package lies beside "tree" and not in it, so a caller can list `base` afterwards and
    // expect just these two names. Use a new `base` for each call, or the second package is
    // unpacked over what the first left.
    write_text(base / "package.tar", make_tarball(members, compression));
    std::filesystem::create_directory(base / "tree");
    return unpack_update_package(base / "package.tar", base / "tree", limits);
}

} // namespace

TEST(UnpackUpdatePackage, UnpacksTheInstalledLayoutWithItsLinksAndExecutableBits)
{
    for (auto compression : { TarCompression::None, TarCompression::Gzip, TarCompression::Xz }) {
        TempFolder base;
        // Whatever the user's umask, the program stays executable for everyone.
        mode_t old_mask = ::umask(077);
        // The mask belongs to the whole process, so it is put back before an assertion can leave
        // the test. Under 077 a file created with mode 0755 comes out as 0700, so the modes
        // expected below hold only if unpacking sets them apart from creation.
        auto done = unpack(base, release_layout("new program"), compression);
        ::umask(old_mask);
        ASSERT_TRUE(done.has_value()) << done.error().message();
        auto contents = tree_contents(base / "tree");
        EXPECT_EQ(contents["bin/tobrin"], "new program");
        EXPECT_EQ(contents["lib/tobrin/libonnxruntime.so"], "-> libonnxruntime.so.1");
        EXPECT_EQ(contents["share/tobrin/runtime"], "-> ../../lib/tobrin");
        // Reads through the linked folder to show that the link resolves: from share/tobrin,
        // "../../lib/tobrin" climbs two folders to the root of the tree and goes down to
        // lib/tobrin.
        EXPECT_EQ(tobrin::testing::read_text(base / "tree/share/tobrin/runtime/libonnxruntime.so.1"),
                  "library new program");
        struct stat program { };
        ASSERT_EQ(::stat((base / "tree/bin/tobrin").c_str(), &program), 0);
        // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so a
        // stray one of those fails the comparison too.
        EXPECT_EQ(program.st_mode & 07777, 0755u);
        struct stat sound { };
        ASSERT_EQ(::stat((base / "tree/share/tobrin/sounds/start.wav").c_str(), &sound), 0);
        EXPECT_EQ(sound.st_mode & 07777, 0644u);
        EXPECT_TRUE(check_installed_layout(base / "tree", "tobrin", UpdateErrorKind::BadPackage).has_value());
    }
}

// Each row is a way a package could write outside the folder it is unpacked into, or
// leave something there that later reaches outside. None may create a file outside.
TEST(UnpackUpdatePackage, RefusesHostileMembersAndWritesNothingOutside)
{
    struct Case {
        std::string_view name;
        std::vector<TarMember> members;
        std::string_view detail;
    };
    // The climbing rows aim just above the tree. "bin/../../escape" goes down one folder and up
    // two, which is `base`/escape, and the link in lib/tobrin climbs three folders from a depth of
    // two. That is why the loop below looks for "escape" in `base`.
    const Case cases[] = {
        { "absolute name", { { "/tmp/tobrin-escape", "x" } }, "unsafe member name /tmp/tobrin-escape" },
        { "climbing name", { { "bin/../../escape", "x" } }, "unsafe member name bin/../../escape" },
        { "absolute link",
          { { "bin/link", "", Type::Symlink, "/etc/passwd" } },
          "link bin/link leads out of the tree" },
        { "climbing link",
          { { "lib/tobrin/up", "", Type::Symlink, "../../../escape" } },
          "link lib/tobrin/up leads out of the tree" },
        // "lib/a" leads to the root, so "a/.." is the folder above it, though counting
        // the names alone would say "lib".
        { "climb after a name",
          { { "lib/a", "", Type::Symlink, ".." }, { "lib/b", "", Type::Symlink, "a/../escape" } },
          "link lib/b leads out of the tree" },
        { "empty link", { { "bin/link", "", Type::Symlink, "" } }, "link bin/link leads out of the tree" },
        { "write through a linked folder",
          { { "share/", "", Type::Folder }, { "lib", "", Type::Symlink, "share" }, { "lib/x", "x" } },
          "lib is not a folder" },
        { "file over a link",
          { { "bin/link", "", Type::Symlink, "tobrin" }, { "bin/link", "x" } },
          "bin/link is given twice" },
        { "hard link",
          { { "bin/tobrin", "x" }, { "bin/copy", "", Type::Hardlink, "bin/tobrin" } },
          "hard link bin/copy" },
        { "special file", { { "bin/pipe", "", Type::Fifo } }, "special file bin/pipe" },
        { "member given twice", { { "bin/tobrin", "one" }, { "bin/tobrin", "two" } }, "bin/tobrin is given twice" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder base;
        auto done = unpack(base, c.members);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().kind(), UpdateErrorKind::BadPackage);
        EXPECT_EQ(done.error().detail(), c.detail);
        // Nothing beside the tree but the package, and nothing at the absolute name.
        EXPECT_EQ(tree_contents(base.path()).count("escape"), 0u);
        EXPECT_FALSE(std::filesystem::exists("/tmp/tobrin-escape"));
        // Catches a stray file under a name other than "escape". The tree folder itself may still
        // be there after a refusal.
        for (const auto& entry : std::filesystem::directory_iterator(base.path())) {
            EXPECT_TRUE(entry.path().filename() == "tree" || entry.path().filename() == "package.tar") << entry.path();
        }
    }
}

TEST(UnpackUpdatePackage, RefusesWhatIsNotATarballAndWhatPassesTheLimits)
{
    TempFolder base;
    write_text(base / "package.tar", "this is not an archive");
    std::filesystem::create_directory(base / "tree");
    auto garbage = unpack_update_package(base / "package.tar", base / "tree");
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().kind(), UpdateErrorKind::BadPackage);

    TempFolder empty;
    // A package without members is an error as well, so an empty tree is not reported as a
    // successful unpacking.
    auto nothing = unpack(empty, {});
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error().kind(), UpdateErrorKind::BadPackage);

    TempFolder large;
    // 64 KiB of one letter shrinks to far less than 1000 bytes under gzip, so the limit has to
    // count the 65536 unpacked bytes and not the size of the archive. One member stays well below
    // the 10 allowed, which leaves the byte limit as the cause.
    auto bomb = unpack(large, { { "share/big", std::string(64 * 1024, 'x') } }, TarCompression::Gzip,
                       { .max_entries = 10, .max_bytes = 1000 });
    ASSERT_FALSE(bomb.has_value());
    EXPECT_EQ(bomb.error().detail(), "unpacks to more than 1000 bytes");

    TempFolder many;
    // Three empty files add up to 0 bytes, so the refusal can come from the member count alone:
    // the third passes the limit of 2.
    auto crowd = unpack(many, { { "a", "" }, { "b", "" }, { "c", "" } }, TarCompression::Gzip,
                        { .max_entries = 2, .max_bytes = 1000 });
    ASSERT_FALSE(crowd.has_value());
    EXPECT_EQ(crowd.error().detail(), "more than 2 members");
}

// Only a folder that holds this program alone is ever swapped: a shared prefix such as
// /usr/local, a build folder, or a portable folder beside the program is not.
TEST(CheckInstalledLayout, AcceptsOnlyAFolderOfItsOwn)
{
    struct Case {
        std::string_view name;
        std::string_view extra; // a file added to a proper installation
        bool accepted;
    };
    // The first row adds nothing and must pass; it shows that the refusals below it come from the
    // one extra file and not from the installation they share.
    const Case cases[] = {
        { "the installed layout", "", true },
        { "a shared prefix", "include/zlib.h", false },
        { "another program beside it", "bin/other", false },
        { "a portable folder", "bin/portable", false },
        { "a build folder", "CMakeCache.txt", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder base;
        make_installation(base / "tobrin", "program");
        if (!c.extra.empty())
            write_text(base / "tobrin" / c.extra, "x");
        auto checked = check_installed_layout(base / "tobrin", "tobrin", UpdateErrorKind::NotUpdatable);
        EXPECT_EQ(checked.has_value(), c.accepted);
        if (!checked) {
            EXPECT_EQ(checked.error().kind(), UpdateErrorKind::NotUpdatable);
        }
    }
    TempFolder missing;
    // Here nothing foreign is present, but bin is empty: a folder without the program is refused
    // too.
    std::filesystem::create_directories(missing / "tobrin/bin");
    EXPECT_FALSE(check_installed_layout(missing / "tobrin", "tobrin", UpdateErrorKind::NotUpdatable).has_value());
}

TEST(SwapInstallation, PutsTheNewTreeInPlaceAndTheOldWhereTheNewWas)
{
    TempFolder base;
    make_installation(base / "tobrin", "old program");
    make_installation(base / "fresh", "new program");
    // The new tree comes first and the installation second. After the call the first path holds
    // the old version, so a caller can still delete it or swap it back.
    ASSERT_TRUE(swap_installation(base / "fresh", base / "tobrin").has_value());
    EXPECT_EQ(tobrin::testing::read_text(base / "tobrin/bin/tobrin"), "new program");
    EXPECT_EQ(tobrin::testing::read_text(base / "fresh/bin/tobrin"), "old program");

    // Nothing to swap with: the installation stays as it is.
    auto failed = swap_installation(base / "absent", base / "tobrin");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), UpdateErrorKind::Install);
    // Still "new program", because the first swap above had already taken place when the second
    // one failed.
    EXPECT_EQ(tobrin::testing::read_text(base / "tobrin/bin/tobrin"), "new program");
}
