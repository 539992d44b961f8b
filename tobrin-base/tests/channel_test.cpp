/*
 * Tests a queue between threads from both ends. Messages from several senders keep each sender's
 * own order, and closing refuses new messages but leaves the queued ones to be received. An empty
 * result stands for a closed and drained channel, or for a wait that ran out.
 */
#include "tobrin-base/channel.h"
#include "tobrin-base/thread.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using tobrin::base::Channel;
using namespace std::chrono_literals;

TEST(Channel, DeliversEveryMessageFromManySendersInEachSendersOrder)
{
    Channel<std::pair<int, int>> channel;
    constexpr int kSenders = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i)
                channel.send({ s, i });
        });
    // next[s] is the number expected from sender s. Senders may interleave, so after {0, 0} both
    // {0, 1} and {2, 0} are right.
    std::vector<int> next(kSenders, 0);
    for (int n = 0; n < kSenders * kEach; ++n) {
        auto message = channel.receive_for(30s);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->second, next[message->first]++);
    }
    for (auto& t : senders)
        t.join();
    EXPECT_FALSE(channel.try_receive().has_value());
}

TEST(Channel, DrainsWhatWasSentBeforeClosingThenEnds)
{
    Channel<int> channel;
    channel.send(1);
    channel.send(2);
    channel.close();
    EXPECT_FALSE(channel.send(3));
    EXPECT_EQ(channel.receive(), 1);
    EXPECT_EQ(channel.receive(), 2);
    EXPECT_EQ(channel.receive(), std::nullopt);
}

TEST(Channel, ClosingWakesABlockedReceiver)
{
    Channel<int> channel;
    // Starts as 7 so that only a receive that returned can empty it.
    std::optional<int> got = 7;
    // The close may come before or after the receiver blocks; the result must be the same.
    auto receiver = std::thread([&] { got = channel.receive(); });
    channel.close();
    receiver.join();
    EXPECT_EQ(got, std::nullopt);
}

TEST(Channel, TimedReceiveReturnsNothingWhenNothingCame)
{
    Channel<int> channel;
    EXPECT_EQ(channel.receive_for(1ms), std::nullopt);
    EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now()), std::nullopt);
    channel.send(5);
    EXPECT_EQ(channel.receive_for(0ms), 5);
}
