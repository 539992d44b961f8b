/*
 * Checks three steps of serving a local file: AssetScope decides whether a path may be served,
 * asset_url and asset_request_path carry a path through a URL and back, and parse_byte_range turns
 * a Range header into inclusive positions. Only the first test touches the disk.
 */
#include "desktop/asset_scope.h"

#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

namespace tobrin::desktop {
namespace {

using testing::TempFolder;
using testing::write_text;

TEST(AssetScope, ServesOnlyFilesInsideAllowedFolders)
{
    TempFolder root;
    write_text(root / "recordings" / "a.wav", "a");
    write_text(root / "recordings" / "2024" / "b.wav", "b");
    write_text(root / "flat" / "c.wav", "c");
    write_text(root / "flat" / "deeper" / "d.wav", "d");
    write_text(root / "secret.json", "{}");
    // Both links lie inside the allowed folder, so comparing path text would accept them; what
    // counts is where they lead.
    std::filesystem::create_symlink(root / "secret.json", root / "recordings" / "link.wav");
    std::filesystem::create_symlink(root.path(), root / "recordings" / "up");

    AssetScope scope;
    scope.allow_directory(root / "recordings", Recursive::Yes);
    scope.allow_directory(root / "flat", Recursive::No);

    struct Case {
        std::filesystem::path path;
        bool served;
    };
    const Case cases[] = {
        { root / "recordings" / "a.wav", true },
        { root / "recordings" / "2024" / "b.wav", true },
        { root / "flat" / "c.wav", true },
        { root / "flat" / "deeper" / "d.wav", false }, // not recursive
        { root / "secret.json", false },
        { root / "recordings" / ".." / "secret.json", false },
        { root / "recordings" / "link.wav", false }, // a link leading out
        { root / "recordings" / "up" / "secret.json", false },
        { root / "recordings", false }, // a folder, not a file
        { root / "recordings" / "missing.wav", false },
        { "recordings/a.wav", false }, // relative
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(scope.resolve(c.path).has_value(), c.served);
    }
    // With no folder allowed, even a file that the other scope serves is refused.
    EXPECT_FALSE(AssetScope {}.resolve(root / "recordings" / "a.wav"));
}

TEST(AssetUrl, RoundTripsPathsWithAnyCharacter)
{
    // The last path holds a literal "%2F": unless its percent sign is encoded too, decoding would
    // turn it into a slash and name another file.
    for (std::filesystem::path path : { "/home/u/a.wav", "/home/u/with space/ñ 漢字#?%.wav", "/x/%2F..%2F" }) {
        auto url = asset_url(path);
        ASSERT_TRUE(url.starts_with("asset://localhost/"));
        EXPECT_EQ(url.find_first_of(" #?", 18), std::string::npos) << url;
        // Cuts one character less than above, because the request path keeps its leading slash.
        EXPECT_EQ(asset_request_path(url.substr(std::string("asset://localhost").size())), path);
    }
}

TEST(ParseByteRange, Cases)
{
    struct Case {
        std::string_view header;
        std::uint64_t size;
        RangeParse result;
        std::uint64_t first, last;
    };
    // For 100 bytes the last position is 99, so "90-200" is clipped to it, and a suffix of 500
    // starts at 0. "-0" asks for no bytes and cannot be satisfied. Reversed, multiple, non-numeric
    // or non-byte ranges count as no range at all and give the whole file.
    const Case cases[] = {
        { "bytes=0-", 100, RangeParse::Partial, 0, 99 },      { "bytes=10-19", 100, RangeParse::Partial, 10, 19 },
        { "bytes=90-200", 100, RangeParse::Partial, 90, 99 }, { "bytes=-10", 100, RangeParse::Partial, 90, 99 },
        { "bytes=-500", 100, RangeParse::Partial, 0, 99 },    { "bytes=100-", 100, RangeParse::Unsatisfiable, 0, 0 },
        { "bytes=0-", 0, RangeParse::Unsatisfiable, 0, 0 },   { "bytes=-0", 100, RangeParse::Unsatisfiable, 0, 0 },
        { "bytes=20-10", 100, RangeParse::Whole, 0, 0 },      { "bytes=0-1,5-6", 100, RangeParse::Whole, 0, 0 },
        { "items=0-1", 100, RangeParse::Whole, 0, 0 },        { "bytes=x-1", 100, RangeParse::Whole, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        ByteRange range {};
        EXPECT_EQ(parse_byte_range(c.header, c.size, range), c.result);
        // The positions have a meaning only for a partial result; the zeros in the other rows are
        // not compared.
        if (c.result == RangeParse::Partial) {
            EXPECT_EQ(range.first, c.first);
            EXPECT_EQ(range.last, c.last);
        }
    }
}

} // namespace
} // namespace tobrin::desktop
