#include "desktop/tray_host.h"

#include "tobrin-base/log.h"

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tobrin::desktop {

namespace {

constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kStatusNotifierWatcherPath = "/StatusNotifierWatcher";
constexpr std::string_view kTrayHostLogTarget = "tobrin_desktop::tray_host";

std::string_view tray_host_presence_name(TrayHostPresence presence)
{
    switch (presence) {
    case TrayHostPresence::Unknown: return "not known yet";
    case TrayHostPresence::Present: return "present";
    case TrayHostPresence::Absent: return "absent";
    }
    return "?";
}

} // namespace

// The bus's callbacks run on the main context of the thread that made the watch; they
// alone touch `m_bus`, `m_owner` and `m_query`. `m_mutex` guards what presence() reads
// and the ids the destructor ends, which may happen on another thread.
struct TrayHostWatch::Impl {
    using Box = std::weak_ptr<Impl>;

    // One read of the host's presence; its cancellable tells whether it is still the
    // current one.
    struct Query {
        Box impl;
        GCancellable* cancellable;
    };

    std::mutex m_mutex;
    TrayHostPresence m_presence { TrayHostPresence::Unknown };
    std::optional<std::string> m_bus_error;
    bool m_stopped { false };
    guint m_watch { 0 };
    guint m_subscription { 0 };
    GCancellable* m_cancellable { g_cancellable_new() };
    std::function<void()> m_changed;

    GDBusConnection* m_bus { nullptr };
    std::string m_owner;               // the watcher's unique name; empty while none owns it
    GCancellable* m_query { nullptr }; // the read under way, cancelled when its owner goes

    ~Impl()
    {
        cancel_query();
        g_object_unref(m_cancellable);
        if (m_bus)
            g_object_unref(m_bus);
    }

    void set_presence(TrayHostPresence presence)
    {
        {
            std::lock_guard lock(m_mutex);
            if (presence == m_presence)
                return;
            m_presence = presence;
            TOBRIN_LOG_INFO(kTrayHostLogTarget, "tray host {}", tray_host_presence_name(presence));
        }
        tell_changed();
    }

    // Outside the lock: the listener reads presence().
    void tell_changed()
    {
        std::function<void()> changed;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                return;
            changed = m_changed;
        }
        if (changed)
            changed();
    }

    void cancel_query()
    {
        if (!m_query)
            return;
        g_cancellable_cancel(m_query);
        g_object_unref(m_query);
        m_query = nullptr;
    }

    static void delete_box(gpointer data) { delete static_cast<Box*>(data); }

    static void on_bus(GObject*, GAsyncResult* result, gpointer data)
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        auto self = static_cast<Box*>(data)->lock();
        delete static_cast<Box*>(data);
        if (!self || !bus) {
            if (self && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                std::string why = error ? error->message : "no session bus";
                TOBRIN_LOG_WARN(kTrayHostLogTarget, "no session bus: {}", why);
                {
                    std::lock_guard lock(self->m_mutex);
                    self->m_bus_error = std::move(why);
                }
                self->tell_changed();
            }
            g_clear_error(&error);
            if (bus)
                g_object_unref(bus);
            return;
        }
        std::lock_guard lock(self->m_mutex);
        self->m_bus = bus;
        if (self->m_stopped)
            return;
        // Signals first: a host that registers just after the name appears is heard.
        // Neither call runs a callback before this one has returned.
        self->m_subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, kStatusNotifierWatcherName, nullptr, kStatusNotifierWatcherPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, new Box(self), delete_box);
        self->m_watch = g_bus_watch_name_on_connection(bus, kStatusNotifierWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                       on_appeared, on_vanished, new Box(self), delete_box);
    }

    static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data)
    {
        auto self = static_cast<Box*>(data)->lock();
        if (!self)
            return;
        self->m_owner = owner;
        // A new watcher has not said yet whether a host has registered with it.
        self->set_presence(TrayHostPresence::Unknown);
        self->ask();
    }

    static void on_vanished(GDBusConnection*, const gchar*, gpointer data)
    {
        auto self = static_cast<Box*>(data)->lock();
        if (!self)
            return;
        self->m_owner.clear();
        self->cancel_query();
        self->set_presence(TrayHostPresence::Absent);
    }

    static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                          GVariant*, gpointer data)
    {
        auto self = static_cast<Box*>(data)->lock();
        // Only the name's owner speaks for the tray; anyone may send a signal.
        if (!self || !sender || self->m_owner.empty() || self->m_owner != sender)
            return;
        std::string_view name = signal;
        if (name == "StatusNotifierHostRegistered") {
            self->cancel_query();
            self->set_presence(TrayHostPresence::Present);
        } else if (name == "StatusNotifierHostUnregistered") {
            // Other hosts may still be registered: the watcher knows.
            self->ask();
        }
    }

    // Asks the current owner; the presence keeps its value until the answer.
    void ask()
    {
        cancel_query();
        m_query = g_cancellable_new();
        // No time limit: a slow answer still counts, and an owner that goes away
        // cancels the read.
        g_dbus_connection_call(m_bus, m_owner.c_str(), kStatusNotifierWatcherPath, "org.freedesktop.DBus.Properties",
                               "Get",
                               g_variant_new("(ss)", kStatusNotifierWatcherName, "IsStatusNotifierHostRegistered"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, m_query, on_answer,
                               new Query { m_self, G_CANCELLABLE(g_object_ref(m_query)) });
    }

    static void on_answer(GObject* source, GAsyncResult* result, gpointer data)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        auto* query = static_cast<Query*>(data);
        auto self = query->impl.lock();
        // A read that was cancelled (its owner went, a host registered, a newer read
        // began) says nothing about now, whatever it returned.
        bool current = self && self->m_query == query->cancellable && !g_cancellable_is_cancelled(query->cancellable);
        g_object_unref(query->cancellable);
        delete query;
        if (!current) {
            g_clear_error(&error);
            if (reply)
                g_variant_unref(reply);
            return;
        }
        g_object_unref(self->m_query);
        self->m_query = nullptr;
        if (!reply) {
            // A watcher that cannot say is no tray we can count on.
            TOBRIN_LOG_WARN(kTrayHostLogTarget, "the status-notifier watcher did not answer: {}", error->message);
            g_clear_error(&error);
            self->set_presence(TrayHostPresence::Absent);
            return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        bool present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        self->set_presence(present ? TrayHostPresence::Present : TrayHostPresence::Absent);
    }

    Box m_self;
};

TrayHostWatch::TrayHostWatch()
    : m_impl(std::make_shared<Impl>())
{
    m_impl->m_self = m_impl;
    g_bus_get(G_BUS_TYPE_SESSION, m_impl->m_cancellable, Impl::on_bus, new Impl::Box(m_impl));
}

TrayHostWatch::~TrayHostWatch()
{
    guint watch = 0;
    guint subscription = 0;
    GDBusConnection* bus = nullptr;
    {
        std::lock_guard lock(m_impl->m_mutex);
        m_impl->m_stopped = true;
        m_impl->m_changed = nullptr;
        watch = std::exchange(m_impl->m_watch, 0);
        subscription = std::exchange(m_impl->m_subscription, 0);
        bus = m_impl->m_bus;
    }
    g_cancellable_cancel(m_impl->m_cancellable);
    if (watch)
        g_bus_unwatch_name(watch);
    if (subscription)
        g_dbus_connection_signal_unsubscribe(bus, subscription);
}

std::expected<TrayHostPresence, DesktopError> TrayHostWatch::presence() const
{
    std::lock_guard lock(m_impl->m_mutex);
    if (m_impl->m_bus_error)
        return std::unexpected(DesktopError(DesktopErrorKind::Tray, "no session bus: " + *m_impl->m_bus_error));
    return m_impl->m_presence;
}

void TrayHostWatch::on_change(std::function<void()> changed)
{
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_changed = std::move(changed);
}

} // namespace tobrin::desktop
