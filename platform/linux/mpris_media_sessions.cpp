/*
 * Lists, queries, pauses and resumes media players over the D-Bus session bus with blocking calls.
 * Listing yields bus names, and those same strings are the session argument the other operations
 * use as the destination of their calls. The object keeps no state: each request fetches the bus
 * connection from GIO, makes its call and drops every reference it took, so nothing is cached
 * between calls.
 */
#include "platform/media_sessions.h"

#include <gio/gio.h>

#include <cstring>

namespace tobrin::platform {

namespace {

constexpr const char* kPlayerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// Limits the wait for each reply, so a hung player holds the calling thread for 1.5 s per call.
// try_pause makes two calls and can take up to 3 s.
constexpr int kCallTimeoutMs = 1500;

// Consumes the error: the message belongs to the GError, so it is copied before the free. A null
// error gives the fallback text.
std::string take_error(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

std::unexpected<PlatformError> failure(PlatformErrorKind kind, GError* error)
{
    return std::unexpected(PlatformError(kind, take_error(error)));
}

class MprisSessions final : public MediaSessions {
public:
    std::expected<std::vector<std::string>, PlatformError> list_sessions() override
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus)
            return failure(PlatformErrorKind::Unavailable, error);
        // With the reply type given, GIO turns a reply of another shape into an error, so the
        // unpacking below can rely on (as).
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        g_object_unref(bus);
        if (!reply)
            return failure(PlatformErrorKind::Failed, error);
        std::vector<std::string> sessions;
        GVariantIter* names = nullptr;
        const char* name = nullptr;
        // Unpacking allocates the iterator, which has to be freed here. The &s format only borrows
        // each name from the reply, so a match is copied before the reply is released. No match
        // gives an empty list, which counts as success.
        g_variant_get(reply, "(as)", &names);
        while (g_variant_iter_next(names, "&s", &name))
            if (std::strncmp(name, kPlayerPrefix, std::strlen(kPlayerPrefix)) == 0)
                sessions.emplace_back(name);
        g_variant_iter_free(names);
        g_variant_unref(reply);
        return sessions;
    }

    // A player is known by its bus name; that name is what resuming matches on.
    std::string app_id(const std::string& session) override { return session; }

    // An error means the property could not be fetched. A value that is not a string, or is a word
    // not listed here, becomes Other.
    std::expected<PlaybackStatus, PlatformError> playback_status(const std::string& session) override
    {
        auto value = property(session, "PlaybackStatus");
        if (!value)
            return std::unexpected(value.error());
        std::string status;
        if (g_variant_is_of_type(*value, G_VARIANT_TYPE_STRING))
            status = g_variant_get_string(*value, nullptr);
        g_variant_unref(*value);
        if (status == "Playing")
            return PlaybackStatus::Playing;
        if (status == "Paused")
            return PlaybackStatus::Paused;
        if (status == "Stopped")
            return PlaybackStatus::Stopped;
        return PlaybackStatus::Other;
    }

    bool try_pause(const std::string& session) override
    {
        // A player that says it cannot pause would ignore the call; count it as refused.
        auto can_pause = property(session, "CanPause");
        if (!can_pause)
            return false;
        // The type is tested first because g_variant_get_boolean accepts nothing but a boolean;
        // another type counts as not allowed.
        bool allowed = g_variant_is_of_type(*can_pause, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(*can_pause);
        g_variant_unref(*can_pause);
        // True means the player answered the Pause call, not that playback has already stopped.
        return allowed && call(session, "Pause");
    }

    bool try_play(const std::string& session) override { return call(session, "Play"); }

private:
    // On success the caller owns the returned value and must unref it.
    std::expected<GVariant*, PlatformError> property(const std::string& session, const char* name)
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus)
            return failure(PlatformErrorKind::Unavailable, error);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, session.c_str(), kObjectPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kPlayerInterface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            kCallTimeoutMs, nullptr, &error);
        g_object_unref(bus);
        if (!reply)
            return failure(PlatformErrorKind::Failed, error);
        GVariant* value = nullptr;
        // Unwrapping the variant takes a reference of its own, so the value outlives the reply
        // released next.
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    // The reason for a failure is dropped; take_error is called here only to free the GError.
    bool call(const std::string& session, const char* method)
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            take_error(error);
            return false;
        }
        GVariant* reply = g_dbus_connection_call_sync(bus, session.c_str(), kObjectPath, kPlayerInterface, method,
                                                      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                      &error);
        g_object_unref(bus);
        if (!reply) {
            take_error(error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }
};

} // namespace

// Opening contacts nothing, so a missing session bus first shows in the result of a later call.
std::unique_ptr<MediaSessions> open_media_sessions()
{
    return std::make_unique<MprisSessions>();
}

} // namespace tobrin::platform
