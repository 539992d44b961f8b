// Without a session bus or a sound server, the media players and the output's mute
// switch report that the service cannot be reached, with the system's own words for
// the log. Its own program: GLib keeps the first bus connection (or failure) of a
// process.

#include "platform/media_sessions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace tobrin::platform;

TEST(NoMediaServices, EveryCallFailsAsUnreachable)
{
    std::string suffix = std::to_string(::getpid());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=/nonexistent-tobrin-bus-" + suffix).c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:/nonexistent-tobrin-pulse-" + suffix).c_str(), 1);

    auto sessions = open_media_sessions();
    auto listed = sessions->list_sessions();
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().kind(), PlatformErrorKind::Unavailable);
    EXPECT_FALSE(listed.error().detail().empty());
    auto status = sessions->playback_status("org.mpris.MediaPlayer2.absent");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind(), PlatformErrorKind::Unavailable);
    EXPECT_FALSE(sessions->try_pause("org.mpris.MediaPlayer2.absent"));

    auto output = open_output_mute();
    auto muted = output->is_muted();
    ASSERT_FALSE(muted.has_value());
    EXPECT_EQ(muted.error().kind(), PlatformErrorKind::Unavailable);
    EXPECT_FALSE(muted.error().detail().empty());
    auto set = output->set_muted(true);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().kind(), PlatformErrorKind::Unavailable);
}
