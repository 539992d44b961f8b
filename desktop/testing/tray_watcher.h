#pragma once

// A StatusNotifierWatcher of the test's own on the session bus: the tray host a tray
// icon registers with. It is served on a thread with its own main context, so it
// answers whether the toolkit's main loop runs in this process, in another one, or is
// blocked by the caller. A second connection reads the registered item's properties
// and menu and clicks its entries, as a tray host does.

#include "tobrin-base/channel.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tobrin::testing {

// How the watcher answers whether a tray host has registered with it.
struct TrayHostAnswer {
    bool registered = true;
    // Before each answer: a watcher on a busy machine, or one that is slow itself.
    std::chrono::milliseconds delay { 0 };
};

class TrayWatcher {
public:
    struct Item {
        std::string sender;
        std::string path;
    };

    // A menu entry; a separator reads "---" and is disabled.
    struct MenuEntry {
        int id;
        std::string label;
        bool enabled;
    };

    // Told of every call to an item that fails and of a click on an entry the menu does
    // not have: a test fails itself there, a program reports it.
    using FailureSink = std::function<void(const std::string&)>;

    using HostAnswer = TrayHostAnswer;

    explicit TrayWatcher(FailureSink on_failure, HostAnswer answer = {})
        : m_on_failure(std::move(on_failure))
        , m_context(g_main_context_new())
        , m_host_registered(answer.registered)
        , m_answer_delay(answer.delay)
    {
        base::Channel<bool> ready;
        m_thread = std::thread([this, &ready] { serve(ready); });
        // serve() always answers, after at most the bus's own call timeouts.
        m_owned = ready.receive().value_or(false);
    }
    ~TrayWatcher()
    {
        m_stop = true;
        g_main_context_wakeup(m_context);
        m_thread.join();
        g_main_context_unref(m_context);
        if (m_calls)
            g_object_unref(m_calls);
    }
    TrayWatcher(const TrayWatcher&) = delete;
    TrayWatcher& operator=(const TrayWatcher&) = delete;

    // Whether the watcher's name is ours (the primary owner): else another tray host
    // receives the registrations.
    bool owned() const { return m_owned; }

    // A host registers with the watcher, or the last one leaves; the watcher says so
    // with its signal, as a panel coming up or going away makes it do.
    void set_host_registered(bool registered)
    {
        m_host_registered = registered;
        g_dbus_connection_emit_signal(m_bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                      nullptr, nullptr);
    }

    // The next item that registered, in the order they did; a zero limit only looks.
    std::optional<Item> next_item(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        return m_items.receive_for(limit);
    }

    // A string or object-path property of the item; empty when the call fails.
    std::string property(const Item& item, const char* name)
    {
        GVariant* reply = call(item.sender, item.path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!reply)
            return {};
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        std::string value = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)
                                    || g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH)
                                ? g_variant_get_string(boxed, nullptr)
                                : "";
        g_variant_unref(boxed);
        g_variant_unref(reply);
        return value;
    }

    // The top level of the item's menu, in order.
    std::vector<MenuEntry> menu(const Item& item)
    {
        std::vector<MenuEntry> entries;
        std::string path = property(item, "Menu");
        const gchar* no_properties[] = { nullptr };
        GVariant* reply = call(item.sender, path, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, no_properties));
        if (!reply)
            return entries;
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = 0;
            g_variant_get_child(child, 0, "i", &id);
            GVariant* properties = g_variant_get_child_value(child, 1);
            const gchar* label = nullptr;
            const gchar* type = nullptr;
            gboolean enabled = TRUE;
            g_variant_lookup(properties, "enabled", "b", &enabled);
            if (g_variant_lookup(properties, "type", "&s", &type) && std::string_view(type) == "separator")
                entries.push_back({ id, "---", false });
            else if (g_variant_lookup(properties, "label", "&s", &label))
                entries.push_back({ id, label, enabled != FALSE });
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return entries;
    }

    std::vector<std::string> labels(const Item& item)
    {
        std::vector<std::string> texts;
        for (const auto& entry : menu(item))
            texts.push_back(entry.label);
        return texts;
    }

    // Clicks the first entry with this label, as a user does in the tray's menu.
    void click(const Item& item, const std::string& label)
    {
        std::string path = property(item, "Menu");
        for (const auto& entry : menu(item))
            if (entry.label == label) {
                GVariant* reply = call(item.sender, path, "com.canonical.dbusmenu", "Event",
                                       g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
                if (reply)
                    g_variant_unref(reply);
                return;
            }
        m_on_failure("no menu entry " + label);
    }

    // Waits until `holds` is true for the item's menu labels.
    bool wait_for_labels(const Item& item, const std::function<bool(const std::vector<std::string>&)>& holds,
                         std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (holds(labels(item)))
                return true;
            // dbusmenu announces every change with LayoutUpdated or ItemsPropertiesUpdated.
            if (!m_menu_changed.receive_until(deadline))
                return holds(labels(item));
            while (m_menu_changed.try_receive()) { }
        }
    }

private:
    static constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

    GVariant* property_value(std::string_view name) const
    {
        if (name == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(m_host_registered ? TRUE : FALSE);
        if (name == "ProtocolVersion")
            return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    GVariant* reply_to(std::string_view method, GVariant* parameters) const
    {
        if (method == "GetAll") {
            GVariantBuilder all;
            g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
            for (const char* name :
                 { "RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion" })
                g_variant_builder_add(&all, "{sv}", name, property_value(name));
            return g_variant_new("(a{sv})", &all);
        }
        const gchar* name = nullptr;
        g_variant_get(parameters, "(&s&s)", nullptr, &name);
        return g_variant_new("(v)", property_value(name));
    }

    // A property call is answered on the watcher's thread, after the delay if there is one.
    void answer_property(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        if (method != "Get" && method != "GetAll") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.PropertyReadOnly",
                                                       "read-only");
            return;
        }
        if (m_answer_delay.count() == 0) {
            g_dbus_method_invocation_return_value(invocation, reply_to(method, parameters));
            return;
        }
        struct Pending {
            TrayWatcher* self;
            std::string method;
            GVariant* parameters;
            GDBusMethodInvocation* invocation;
        };
        // The value is read when the answer goes: a host that registered meanwhile counts.
        auto* pending = new Pending { this, std::string(method), g_variant_ref(parameters), invocation };
        GSource* later = g_timeout_source_new(static_cast<guint>(m_answer_delay.count()));
        g_source_set_callback(
            later,
            +[](gpointer data) -> gboolean {
                auto* pending = static_cast<Pending*>(data);
                g_dbus_method_invocation_return_value(pending->invocation,
                                                      pending->self->reply_to(pending->method, pending->parameters));
                pending->invocation = nullptr;
                return G_SOURCE_REMOVE;
            },
            pending,
            // Also when the watcher ends first: its context's end destroys the source.
            +[](gpointer data) {
                auto* pending = static_cast<Pending*>(data);
                if (pending->invocation)
                    g_object_unref(pending->invocation);
                g_variant_unref(pending->parameters);
                delete pending;
            });
        g_source_attach(later, m_context);
        g_source_unref(later);
    }

    GVariant* call(const std::string& destination, const std::string& path, const char* interface, const char* method,
                   GVariant* parameters)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_calls, destination.c_str(), path.c_str(), interface, method,
                                                      parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                      &error);
        if (error) {
            m_on_failure(std::string(method) + ": " + error->message);
            g_error_free(error);
        }
        return reply;
    }

    static GDBusConnection* connect_to_session_bus()
    {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address)
            return nullptr;
        return g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                              | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    void serve(base::Channel<bool>& ready)
    {
        g_main_context_push_thread_default(m_context);
        // Our own connections, not the process's shared one: the watcher's calls are
        // dispatched in this thread's context whatever the rest of the process does.
        GDBusConnection* bus = connect_to_session_bus();
        m_calls = connect_to_session_bus();
        if (!bus || !m_calls) {
            if (bus)
                g_object_unref(bus);
            g_main_context_pop_thread_default(m_context);
            ready.send(false);
            return;
        }
        m_bus = bus;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        // Without a property getter GDBus hands the property calls to method_call, which
        // may then answer later.
        static const GDBusInterfaceVTable vtable {
            +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<TrayWatcher*>(data);
                if (std::string_view(interface) == "org.freedesktop.DBus.Properties") {
                    self->answer_property(method, parameters, invocation);
                    return;
                }
                if (std::string_view(method) == "RegisterStatusNotifierItem") {
                    const gchar* service = nullptr;
                    g_variant_get(parameters, "(&s)", &service);
                    // An item registers by its object path or by a bus name serving the
                    // well-known path.
                    std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
                    self->m_items.send({ sender, path });
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {},
        };
        guint object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                         this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // Every menu change of any item wakes waiters.
        guint signals = g_dbus_connection_signal_subscribe(
            bus, nullptr, "com.canonical.dbusmenu", nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
                static_cast<TrayWatcher*>(data)->m_menu_changed.send(true);
            },
            this, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        guint32 answer = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        ready.send(answer == 1); // the primary owner
        while (!m_stop)
            g_main_context_iteration(m_context, TRUE);
        g_dbus_connection_signal_unsubscribe(bus, signals);
        g_dbus_connection_unregister_object(bus, object);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_main_context_pop_thread_default(m_context);
    }

    FailureSink m_on_failure;
    GMainContext* m_context;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    GDBusConnection* m_bus { nullptr };
    GDBusConnection* m_calls { nullptr };
    bool m_owned { false };
    std::atomic<bool> m_host_registered;
    std::chrono::milliseconds m_answer_delay;
    base::Channel<Item> m_items;
    base::Channel<bool> m_menu_changed;
};

} // namespace tobrin::testing
