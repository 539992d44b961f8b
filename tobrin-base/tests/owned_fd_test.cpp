#include "tobrin-base/owned_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>

using tobrin::base::OwnedFd;

namespace {

bool is_open_descriptor(int fd)
{
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

// Both ends of a new pipe; the test owns the numbers.
std::array<int, 2> new_pipe()
{
    std::array<int, 2> ends { -1, -1 };
    EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    return ends;
}

} // namespace

// A number closed twice may by then belong to a file another thread opened: the owner
// closes once, reports a close that already happened as done, and never closes -1.
TEST(OwnedFd, ClosesOnceAndASecondCloseIsNoFailure)
{
    auto [read_end, write_end] = new_pipe();
    OwnedFd owner(read_end);
    EXPECT_TRUE(owner.close());
    EXPECT_FALSE(is_open_descriptor(read_end));
    EXPECT_EQ(owner.get(), -1);
    EXPECT_FALSE(owner);
    EXPECT_TRUE(owner.close()) << "a second close was reported as a failure";
    EXPECT_TRUE(OwnedFd().close());
    ::close(write_end);
}

TEST(OwnedFd, AMoveLeavesMinusOneBehindAndASelfMoveKeepsTheDescriptor)
{
    auto [read_end, write_end] = new_pipe();
    {
        OwnedFd first(read_end);
        OwnedFd second(std::move(first));
        EXPECT_EQ(first.get(), -1);
        OwnedFd third;
        third = std::move(second);
        EXPECT_EQ(second.get(), -1);
        ASSERT_EQ(third.get(), read_end);

        auto& same = third;
        third = std::move(same);
        EXPECT_EQ(third.get(), read_end);
        EXPECT_TRUE(is_open_descriptor(read_end)) << "a self-move closed the descriptor it keeps";
    }
    EXPECT_FALSE(is_open_descriptor(read_end)) << "the last owner did not close it";

    // Assigning over an owner closes what it held.
    OwnedFd holder(write_end);
    holder = OwnedFd();
    EXPECT_FALSE(is_open_descriptor(write_end));
}
