/*
 * Checks pausing, resuming, muting and unmuting against a live session bus and a live sound
 * server, through the openers in tobrin::platform instead of fakes. The first test puts one
 * playing and one paused player on the bus, quiets, restores, and reads the players' own status to
 * see what reached them. The second asks pactl for the mute state and undoes the mute through the
 * marker file instead of a restore. Each test skips itself when its server's environment variable
 * is unset. A player runs on a thread of its own and shares its status with the test thread under
 * a mutex.
 */
#include "app/dictation/other_audio.h"
#include "tobrin-base/testing/command_output.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

using namespace tobrin::app;
using tobrin::store::OtherAudio;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPlayerXml = R"(<node>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Pause"/>
    <method name="Play"/>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="CanPause" type="b" access="read"/>
  </interface>
</node>)";

// A media player on the private session bus, served by its own GLib loop.
class FakePlayer {
public:
    // Returns only after serve has registered the object and made its name request, so a listing
    // that follows can find the player. The promise lives in this stack frame, so the constructor
    // has to wait here for the thread to use it.
    FakePlayer(std::string name, std::string status)
        : m_name(std::move(name))
        , m_status(std::move(status))
    {
        std::promise<void> ready;
        auto started = ready.get_future();
        m_thread = std::thread([this, &ready] { serve(ready); });
        started.wait();
    }
    ~FakePlayer()
    {
        // Quitting makes g_main_loop_run return on the player's thread, which then frees what it
        // created there. The join must finish before the members that thread uses are destroyed.
        g_main_loop_quit(m_loop);
        m_thread.join();
    }
    std::string status()
    {
        std::lock_guard lock(m_mutex);
        return m_status;
    }

private:
    void serve(std::promise<void>& ready)
    {
        GMainContext* context = g_main_context_new();
        // GDBus delivers calls to an object in the context that was thread-default when it was
        // registered. Without this push they would go to the global default context, which nothing
        // here runs.
        g_main_context_push_thread_default(context);
        m_loop = g_main_loop_new(context, FALSE);
        // A connection of its own, so each player holds its own bus name.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // The message bus flag makes GDBus send the Hello call that a bus requires before it
        // accepts others such as RequestName.
        GDBusConnection* own = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPlayerXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer raw) {
                auto* self = static_cast<FakePlayer*>(raw);
                {
                    std::lock_guard lock(self->m_mutex);
                    // The XML declares no methods but Pause and Play, so whatever is not Pause is
                    // Play.
                    self->m_status = std::string(method) == "Pause" ? "Paused" : "Playing";
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
               gpointer raw) -> GVariant* {
                auto* self = static_cast<FakePlayer*>(raw);
                if (std::string(property) == "CanPause")
                    return g_variant_new_boolean(TRUE);
                std::lock_guard lock(self->m_mutex);
                return g_variant_new_string(self->m_status.c_str());
            },
            nullptr,
            {},
        };
        g_dbus_connection_register_object(own, "/org/mpris/MediaPlayer2", info->interfaces[0], &vtable, this, nullptr,
                                          nullptr);
        // The name is requested after the object is registered, so whoever sees the name can
        // already query the player behind it.
        GVariant* reply = g_dbus_connection_call_sync(
            own, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", m_name.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        ready.set_value();
        g_main_loop_run(m_loop);
        g_object_unref(own);
        g_dbus_node_info_unref(info);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::string m_name;
    std::mutex m_mutex;
    std::string m_status;
    // Created on the player's thread before the promise is fulfilled, so the constructor's wait
    // makes it visible to the destructor without a lock.
    GMainLoop* m_loop { nullptr };
    std::thread m_thread;
};

} // namespace

TEST(OtherAudioOnTheDesktop, PausesAndResumesRealMediaPlayers)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus";
    tobrin::testing::LogCapture quiet;
    tobrin::testing::TempFolder folder;
    FakePlayer music("org.mpris.MediaPlayer2.testmusic", "Playing");
    FakePlayer video("org.mpris.MediaPlayer2.testvideo", "Paused");

    auto sessions = tobrin::platform::open_media_sessions();
    auto output = tobrin::platform::open_output_mute();
    auto quieted = quiet_other_audio(folder.path(), OtherAudio::PauseMedia, { *sessions, *output });
    // The whole list is compared, so another player paused on the same bus would fail this too.
    EXPECT_EQ(quieted.paused, std::vector<std::string> { "org.mpris.MediaPlayer2.testmusic" });
    EXPECT_EQ(music.status(), "Paused");
    EXPECT_EQ(video.status(), "Paused");

    restore_other_audio(folder.path(), quieted, { *sessions, *output });
    EXPECT_EQ(music.status(), "Playing");
    EXPECT_EQ(video.status(), "Paused");
}

TEST(OtherAudioOnTheDesktop, MutesAndUnmutesTheDefaultSpeaker)
{
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "needs a sound server";
    tobrin::testing::LogCapture quiet;
    tobrin::testing::TempFolder folder;
    auto sessions = tobrin::platform::open_media_sessions();
    auto output = tobrin::platform::open_output_mute();
    // Asserted before anything is muted: on a machine with another default sink the test stops
    // here and leaves that sink alone.
    ASSERT_EQ(tobrin::testing::command_output("pactl get-default-sink"), "vsink\n");
    // An output that is muted already would be left as it is, and the test would then prove
    // nothing.
    ASSERT_EQ(tobrin::testing::command_output("pactl get-sink-mute vsink"), "Mute: no\n");

    auto quieted = quiet_other_audio(folder.path(), OtherAudio::Mute, { *sessions, *output });
    EXPECT_TRUE(quieted.muted);
    EXPECT_EQ(tobrin::testing::command_output("pactl get-sink-mute vsink"), "Mute: yes\n");
    EXPECT_TRUE(fs::exists(folder / std::string(kMuteMarkerName)));

    // A crash here would leave the marker; the next start undoes the mute.
    unmute_if_left_muted(folder.path(), *output);
    EXPECT_EQ(tobrin::testing::command_output("pactl get-sink-mute vsink"), "Mute: no\n");
    EXPECT_FALSE(fs::exists(folder / std::string(kMuteMarkerName)));
}
