#include "tobrin-base/file_read.h"
#include "tobrin-base/testing/fifo_without_writer.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

using namespace tobrin::base;
using tobrin::testing::FifoWithoutWriter;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
using namespace std::chrono_literals;

namespace {

TEST(ReadWholeFile, ReadsEveryByte)
{
    TempFolder folder;
    std::string content;
    // Longer than one read, with bytes a text reader would stop at or change.
    for (int i = 0; i < 200000; ++i)
        content += static_cast<char>(i % 256);
    content += "\r\n\x1A";
    write_text(folder / "big.bin", content);
    write_text(folder / "empty", "");
    EXPECT_EQ(read_whole_file(folder / "big.bin", content.size()), content);
    EXPECT_EQ(read_whole_file(folder / "empty", 0), "");
}

// A file past the reader's limit is refused before anything is allocated for it: a
// sparse terabyte costs no disk and must cost no memory either.
TEST(ReadWholeFile, RefusesMoreThanTheLimit)
{
    TempFolder folder;
    write_text(folder / "ten", "0123456789");
    write_text(folder / "sparse", "");
    std::filesystem::resize_file(folder / "sparse", std::uintmax_t(1) << 40);

    struct Case {
        std::filesystem::path file;
        std::size_t limit;
        bool accepted;
    };
    const Case cases[] = {
        { folder / "ten", 10, true },
        { folder / "ten", 9, false },
        { folder / "sparse", 4096, false },
        // Files under /proc report a size of 0: the limit holds against what is read.
        { "/proc/self/cmdline", 1, false },
        { "/proc/self/cmdline", 1 << 20, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string() + " limit " + std::to_string(c.limit));
        auto result = read_whole_file(c.file, c.limit);
        if (c.accepted) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_LE(result->size(), c.limit);
            EXPECT_FALSE(result->empty());
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), FileReadError::TooLarge) << result.error().message();
        }
    }
}

TEST(ReadWholeFile, RefusesWhatIsNotARegularFile)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "folder");
    FifoWithoutWriter fifo(folder / "fifo");

    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string socket_path = (folder / "socket").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::filesystem::path file;
        std::error_code error;
    };
    const Case cases[] = {
        { folder / "missing", std::make_error_code(std::errc::no_such_file_or_directory) },
        { folder / "folder", std::make_error_code(std::errc::is_a_directory) },
        { fifo.path(), FileReadError::NotRegularFile },
        { folder / "socket", std::make_error_code(std::errc::no_such_device_or_address) },
        // A device that never ends: reading it whole would never return.
        { "/dev/zero", FileReadError::NotRegularFile },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        std::expected<std::string, std::error_code> result;
        // A blocking open of the FIFO would wait for a writer that never comes.
        ASSERT_TRUE(fifo.call_returns_within(30s, [&] { result = read_whole_file(c.file, 1 << 20); }))
            << "reading did not return";
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error) << result.error().message();
    }
    ::close(listener);
    EXPECT_EQ(make_error_code(FileReadError::NotRegularFile).message(), "not a regular file");
}

} // namespace
