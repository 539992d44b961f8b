#include "tobrin-hotkeys/capture.h"

#include <gtest/gtest.h>

#include <variant>

using namespace tobrin::hotkeys;

namespace {

bool heard_cancel(ListenerChannel& channel)
{
    auto message = channel.try_receive();
    return message && std::holds_alternative<ShutdownListener>(*message);
}

} // namespace

// Two captures overlap (the page started a second before the first had ended): the
// end of the first must not take away the second's way to be cancelled, or every
// listener stays paused until the second capture times out.
TEST(ShortcutCapture, AnOlderCaptureEndingLeavesTheNewerOneCancellable)
{
    ASSERT_EQ(capture_count().load(), 0);
    auto first = std::make_shared<ListenerChannel>();
    auto second = std::make_shared<ListenerChannel>();

    begin_shortcut_capture(first);
    begin_shortcut_capture(second);
    end_shortcut_capture(first);
    EXPECT_EQ(capture_count().load(), 1) << "the second capture still pauses the listeners";

    cancel_shortcut_capture();
    EXPECT_TRUE(heard_cancel(*second));
    EXPECT_FALSE(first->try_receive().has_value());
    end_shortcut_capture(second);
    EXPECT_EQ(capture_count().load(), 0);

    // The cancel took the channel out of the slot: another cancel reaches nobody.
    cancel_shortcut_capture();
    EXPECT_FALSE(second->try_receive().has_value());
}
