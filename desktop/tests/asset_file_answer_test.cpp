/*
 * Writes files into a temporary folder, allows that folder in an AssetScope and asks
 * answer_asset_file for a status, headers and a body stream. The body is produced only when read,
 * so the tests check the announced length and range and then drain the stream to compare the
 * actual bytes. The last two tests guard what building an answer must not do: open a FIFO or read
 * the file's content.
 */
#include "desktop/asset_file_answer.h"

#include "tobrin-base/testing/fifo_without_writer.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tobrin::desktop {
namespace {

using tobrin::testing::TempFolder;
using tobrin::testing::write_text;

// An absent header gives nullopt, so a table row can demand that a header is missing.
std::optional<std::string> header(const AssetFileAnswer& answer, std::string_view name)
{
    for (const auto& [key, value] : answer.headers)
        if (key == name)
            return value;
    return std::nullopt;
}

// Everything the body stream yields, to its end.
std::string read_body(const AssetFileAnswer& answer)
{
    std::string body;
    char chunk[64 * 1024];
    for (;;) {
        gssize got = g_input_stream_read(answer.body.get(), chunk, sizeof chunk, nullptr, nullptr);
        // The read returns 0 at the end and -1 on an error. Both stop the loop, so an error shows
        // up as a body that is too short.
        if (got <= 0)
            break;
        body.append(chunk, static_cast<std::size_t>(got));
    }
    return body;
}

// What this thread has read through read(2) and its kin, by the kernel's count.
std::optional<std::uint64_t> bytes_read_by_this_thread()
{
    // thread-self is the calling thread, so reads by other threads do not count. The rchar figure
    // includes reads served from the page cache, so a file already in memory cannot hide a read.
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return std::nullopt;
}

std::string patterned(std::size_t size)
{
    std::string text(size, '\0');
    // Makes a slice from the wrong offset visible: the pattern repeats every 251 bytes, which does
    // not line up with power-of-two block sizes. Byte 256 is 5, not 0 again.
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(i % 251);
    return text;
}

TEST(AssetFileAnswer, RangesAnswerTheirBytesWithTheRightStatus)
{
    TempFolder root;
    const std::string content = patterned(1000);
    write_text(root / "recordings" / "take.wav", content);
    write_text(root / "recordings" / "empty.wav", "");
    AssetScope scope;
    scope.allow_directory(root / "recordings", Recursive::Yes);

    struct Case {
        std::string file;
        std::optional<std::string_view> range;
        int status;
        std::optional<std::string> content_range;
        std::size_t first;
        std::size_t length;
    };
    // Ends are inclusive and are clipped to the file: for 1000 bytes, "-10" means the last ten,
    // 990 to 999, and "990-5000" ends at 999 as well. A start at 1000 is one past the last byte,
    // which gives 416 with only the size in Content-Range. An empty file has no first byte, so
    // even "0-" fails there.
    const Case cases[] = {
        { "take.wav", std::nullopt, 200, std::nullopt, 0, 1000 },
        { "take.wav", "bytes=0-", 206, "bytes 0-999/1000", 0, 1000 },
        { "take.wav", "bytes=10-19", 206, "bytes 10-19/1000", 10, 10 },
        { "take.wav", "bytes=-10", 206, "bytes 990-999/1000", 990, 10 },
        { "take.wav", "bytes=990-5000", 206, "bytes 990-999/1000", 990, 10 },
        { "take.wav", "bytes=999-999", 206, "bytes 999-999/1000", 999, 1 },
        { "take.wav", "bytes=1000-", 416, "bytes */1000", 0, 0 },
        { "take.wav", "bytes=19-10", 200, std::nullopt, 0, 1000 }, // not understood: the whole file
        { "empty.wav", std::nullopt, 200, std::nullopt, 0, 0 },
        { "empty.wav", "bytes=0-", 416, "bytes */0", 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + std::string(c.range.value_or("no range")));
        auto answer = answer_asset_file(scope, root / "recordings" / c.file, c.range);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(header(answer, "Content-Range"), c.content_range);
        EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "app://localhost");
        EXPECT_EQ(answer.length, c.length);
        // The stream ends where the answer says, not at the end of the file.
        EXPECT_EQ(read_body(answer), content.substr(c.first, c.length));
        if (c.status != 416) {
            EXPECT_EQ(answer.content_type, "audio/wav");
        }
    }
}

TEST(AssetFileAnswer, ALongRangeIsCappedAndTheWholeFileIsNot)
{
    TempFolder root;
    // From offset 100, the cap plus 900 bytes are left, so the cap cuts the range and not the end
    // of the file.
    const std::string content = patterned(kMaxRangeBytes + 1000);
    write_text(root / "long.mp3", content);
    AssetScope scope;
    scope.allow_directory(root.path(), Recursive::No);

    auto ranged = answer_asset_file(scope, root / "long.mp3", "bytes=100-");
    EXPECT_EQ(ranged.status, 206);
    // The last position is inclusive, hence the -1; the figure after the slash is still the full
    // size, from which a player can tell that more follows.
    EXPECT_EQ(header(ranged, "Content-Range"),
              "bytes 100-" + std::to_string(100 + kMaxRangeBytes - 1) + "/" + std::to_string(content.size()));
    EXPECT_EQ(read_body(ranged), content.substr(100, kMaxRangeBytes));
    EXPECT_EQ(ranged.content_type, "audio/mpeg");

    // Without a Range header the status is 200, which promises the whole file, so the cap must not
    // apply.
    auto whole = answer_asset_file(scope, root / "long.mp3", std::nullopt);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.length, content.size());
    EXPECT_EQ(read_body(whole), content);
}

TEST(AssetFileAnswer, OutsideTheScopeIsRefused)
{
    TempFolder root;
    write_text(root / "recordings" / "a.wav", "a");
    write_text(root / "settings.json", "{\"key\":\"secret\"}");
    AssetScope scope;
    scope.allow_directory(root / "recordings", Recursive::Yes);
    // The second path starts inside the allowed folder but climbs out of it. The missing file gets
    // the same 403 as the forbidden ones, so the answer does not reveal which files exist.
    for (const auto& path : { root / "settings.json", root / "recordings" / ".." / "settings.json",
                              root / "recordings" / "missing.wav" }) {
        SCOPED_TRACE(path.string());
        auto answer = answer_asset_file(scope, path, "bytes=0-");
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(read_body(answer), "forbidden");
        EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "app://localhost");
    }
}

// GIO's own open blocks on a FIFO: a stray one among the recordings must be refused
// before it is opened, or it would hold a worker for ever.
TEST(AssetFileAnswer, AFifoInTheScopeIsRefusedWithoutOpeningIt)
{
    TempFolder root;
    std::filesystem::create_directories(root / "recordings");
    tobrin::testing::FifoWithoutWriter fifo(root / "recordings" / "stuck.wav");
    AssetScope scope;
    scope.allow_directory(root / "recordings", Recursive::Yes);
    std::optional<AssetFileAnswer> answer;
    // The time limit turns a blocking open into a failed test. Stopping here also keeps the line
    // below from reading an answer that was not filled in.
    ASSERT_TRUE(fifo.call_returns_within(std::chrono::seconds(10),
                                         [&] { answer = answer_asset_file(scope, fifo.path(), std::nullopt); }));
    EXPECT_EQ(answer->status, 403);
}

// The answer was once read whole where the request arrives, on the main thread:
// a 60 MB recording stalled the window. Building it must read nothing of the body:
// the kernel's count of this thread's reads shows it, and reading the body
// afterwards shows the count would have caught it.
TEST(AssetFileAnswer, BuildingTheAnswerReadsNothingOfTheFile)
{
    if (!bytes_read_by_this_thread())
        GTEST_SKIP() << "no per-thread I/O accounting in /proc";
    TempFolder root;
    constexpr std::uintmax_t kSize = 24 * 1024 * 1024;
    {
        std::ofstream(root / "long.wav", std::ios::binary);
    }
    // Growing the empty file gives 24 MB of zeros without writing them, so the setup stays quick.
    std::filesystem::resize_file(root / "long.wav", kSize);
    AssetScope scope;
    scope.allow_directory(root.path(), Recursive::No);

    auto before = *bytes_read_by_this_thread();
    auto answer = answer_asset_file(scope, root / "long.wav", std::nullopt);
    auto built = *bytes_read_by_this_thread();
    ASSERT_EQ(answer.status, 200);
    // The allowance leaves room for small reads, such as those of the /proc file itself, yet is
    // far below the 24 MB that reading the body would add.
    EXPECT_LT(built - before, 1024u * 1024u);

    EXPECT_EQ(read_body(answer).size(), kSize);
    // The stream is read synchronously on this thread, so its bytes land in the same counter.
    EXPECT_GE(*bytes_read_by_this_thread() - built, kSize);
}

} // namespace
} // namespace tobrin::desktop
