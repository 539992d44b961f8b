// The tray icon as a tray host sees it: a fake StatusNotifierWatcher on the test
// desktop's private session bus receives the registration, then the test reads the
// item's properties and menu and clicks an entry over D-Bus.

#include "desktop/tray.h"

#include "tobrin-base/channel.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tobrin::desktop {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

struct Registration {
    std::string sender;
    std::string service;
};

// Serves the watcher on the main loop; every registration goes to the channel.
class FakeWatcher {
public:
    explicit FakeWatcher(base::Channel<Registration>& registrations)
        : m_registrations(registrations)
    {
        m_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable {
            +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeWatcher*>(data);
                if (std::string_view(method) == "RegisterStatusNotifierItem") {
                    const gchar* service = nullptr;
                    g_variant_get(parameters, "(&s)", &service);
                    self->m_registrations.send({ sender, service });
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                gpointer) -> GVariant* {
                std::string_view name = property;
                if (name == "IsStatusNotifierHostRegistered")
                    return g_variant_new_boolean(TRUE);
                if (name == "ProtocolVersion")
                    return g_variant_new_int32(0);
                return g_variant_new_strv(nullptr, 0);
            },
            nullptr,
            {},
        };
        m_object = g_dbus_connection_register_object(m_connection, "/StatusNotifierWatcher", node->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        m_owned = reply != nullptr;
        if (reply)
            g_variant_unref(reply);
    }
    ~FakeWatcher()
    {
        if (m_object)
            g_dbus_connection_unregister_object(m_connection, m_object);
        g_object_unref(m_connection);
    }
    bool owned() const { return m_owned; }
    GDBusConnection* connection() const { return m_connection; }

private:
    base::Channel<Registration>& m_registrations;
    GDBusConnection* m_connection { nullptr };
    guint m_object { 0 };
    bool m_owned { false };
};

GVariant* call(GDBusConnection* bus, const std::string& destination, const std::string& path, const char* interface,
               const char* method, GVariant* parameters)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination.c_str(), path.c_str(), interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

std::string item_property(GDBusConnection* bus, const Registration& item, const char* name)
{
    std::string path = item.service.starts_with('/') ? item.service : "/StatusNotifierItem";
    GVariant* reply = call(bus, item.sender, path, "org.freedesktop.DBus.Properties", "Get",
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

std::vector<std::pair<int, std::string>> menu_labels(GDBusConnection* bus, const Registration& item,
                                                     const std::string& menu)
{
    std::vector<std::pair<int, std::string>> labels;
    const gchar* no_properties[] = { nullptr };
    GVariant* reply = call(bus, item.sender, menu, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, no_properties));
    if (!reply)
        return labels;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        properties = g_variant_get_child_value(child, 1);
        const gchar* label = nullptr;
        const gchar* type = nullptr;
        if (g_variant_lookup(properties, "type", "&s", &type) && std::string_view(type) == "separator")
            labels.emplace_back(id, "---");
        else if (g_variant_lookup(properties, "label", "&s", &label))
            labels.emplace_back(id, label);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return labels;
}

std::vector<std::uint8_t> tiny_png()
{
    // 1x1 RGBA, as written by the fixture generator.
    return { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
             0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
             0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x1f, 0x1e, 0xf7, 0x1f, 0x00, 0x05, 0x2e, 0x02, 0x35,
             0x48, 0x2c, 0x58, 0x73, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82 };
}

TEST(Tray, RegistersWithTheHostAndReportsMenuClicks)
{
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    AppConfig config;
    config.identifier = "org.example.TrayTest";
    auto app = App::create(std::move(config));
    ASSERT_TRUE(app);
    base::Channel<Registration> registrations;
    base::Channel<std::string> clicks;
    std::unique_ptr<FakeWatcher> watcher;
    std::thread driver;
    (*app)->run([&](App& running) -> std::expected<void, DesktopError> {
        watcher = std::make_unique<FakeWatcher>(registrations);
        if (!watcher->owned())
            return std::unexpected(DesktopError(DesktopErrorKind::Setup, "the watcher name is taken"));
        driver = std::thread([&] {
            // The loop ends whichever way the checks end.
            struct Exit {
                App& app;
                ~Exit() { app.exit(0); }
            } exit_at_end { running };
            auto status = std::make_shared<MenuItem>(running, "status", "Tobrin · Ready", false);
            auto open = std::make_shared<MenuItem>(running, "open", "Open Tobrin", true);
            auto quit = std::make_shared<MenuItem>(running, "quit", "Quit", true);
            TrayConfig tray_config { "main",
                                     tiny_png(),
                                     "Tobrin",
                                     { status, MenuSeparator {}, open, quit },
                                     [&](const std::string& id) { clicks.send(id); },
                                     "open" };
            auto tray = Tray::create(running, tray_config);
            ASSERT_TRUE(tray) << tray.error().describe();

            auto item = registrations.receive_for(60s);
            ASSERT_TRUE(item) << "no RegisterStatusNotifierItem";
            GDBusConnection* bus = watcher->connection();
            EXPECT_EQ(item_property(bus, *item, "Id"), "main");
            EXPECT_EQ(item_property(bus, *item, "Title"), "Tobrin");
            EXPECT_EQ(item_property(bus, *item, "Status"), "Active");
            EXPECT_EQ(item_property(bus, *item, "IconName"), "main-1");
            std::string menu = item_property(bus, *item, "Menu");
            ASSERT_FALSE(menu.empty());

            auto labels = menu_labels(bus, *item, menu);
            std::vector<std::string> texts;
            for (const auto& [id, label] : labels)
                texts.push_back(label);
            EXPECT_EQ(texts, (std::vector<std::string> { "Tobrin · Ready", "---", "Open Tobrin", "Quit" }));

            // Relabelling and clicking work on the live menu.
            status->set_text("Tobrin · Listening");
            (*tray)->set_tooltip("Tobrin · Listening");
            EXPECT_EQ(menu_labels(bus, *item, menu).front().second, "Tobrin · Listening");
            EXPECT_EQ(item_property(bus, *item, "Title"), "Tobrin · Listening");
            ASSERT_TRUE((*tray)->set_icon(tiny_png()));
            EXPECT_EQ(item_property(bus, *item, "IconName"), "main-2");
            int quit_id = labels.back().first;
            GVariant* clicked = call(bus, item->sender, menu, "com.canonical.dbusmenu", "Event",
                                     g_variant_new("(isvu)", quit_id, "clicked", g_variant_new_int32(0), 0u));
            if (clicked)
                g_variant_unref(clicked);
            EXPECT_EQ(clicks.receive_for(60s), "quit");

            (*tray)->set_visible(false);
            EXPECT_EQ(item_property(bus, *item, "Status"), "Passive");
        });
        return {};
    });
    driver.join();
    watcher.reset();
}

} // namespace
} // namespace tobrin::desktop
