/*
 * Works out whether the desktop wants a dark look and reduced motion, and reports changes while
 * the watch lives. Raw readings from GTK's settings, the GTK_THEME variable and the settings
 * portal gather in one DesktopAppearance, which a pure function reduces to two flags. The
 * constructor takes GTK's values at once; the portal's arrive later through a chain of
 * asynchronous calls: session bus, then signal subscription and first read. Each later reading
 * goes through update(), which calls back only when a flag has changed.
 */
#include "desktop/desktop_preferences.h"

#include "tobrin-base/log.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kPreferencesLog = "tobrin_desktop";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr std::string_view kAppearance = "org.freedesktop.appearance";

bool ends_with_dark(std::string_view name)
{
    // Only the name's letters are lowered before comparing, so the suffix here must stay lower
    // case; "Adwaita-Dark" matches. The length check keeps the subtraction below from wrapping
    // round for shorter names.
    constexpr std::string_view kSuffix = "-dark";
    if (name.size() < kSuffix.size())
        return false;
    auto tail = name.substr(name.size() - kSuffix.size());
    return std::ranges::equal(tail, kSuffix,
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool theme_is_dark(std::string_view theme)
{
    // A theme may carry a variant after a colon. "Adwaita:dark" is dark by its variant, and
    // "Foo-dark:light" is still dark by its name; the variant itself is compared with case.
    auto colon = theme.find(':');
    if (colon != std::string_view::npos)
        return theme.substr(colon + 1) == "dark" || ends_with_dark(theme.substr(0, colon));
    return ends_with_dark(theme);
}

} // namespace

DesktopPreferences desktop_preferences(const DesktopAppearance& appearance)
{
    // A non-empty GTK_THEME replaces the theme name from the settings; an empty one counts as
    // unset.
    const std::string& theme = appearance.gtk_theme_variable && !appearance.gtk_theme_variable->empty()
                                   ? *appearance.gtk_theme_variable
                                   : appearance.gtk_theme_name;
    DesktopPreferences preferences;
    // Any one source is enough for dark, and none can veto another: a portal value other than 1
    // still gives dark when the theme is "Adwaita-dark". Reduced motion works the same way, from
    // animations switched off or a portal value of 1.
    preferences.dark = appearance.portal_color_scheme == 1u || appearance.gtk_prefers_dark || theme_is_dark(theme);
    preferences.reduced_motion = !appearance.gtk_animations || appearance.portal_reduced_motion == 1u;
    return preferences;
}

std::string page_preferences_json(const DesktopPreferences& preferences)
{
    // Doubled braces are fmt's escape for literal ones, and bools print as JSON literals:
    // {"dark":true,"reducedMotion":false}.
    return fmt::format(R"({{"dark":{},"reducedMotion":{}}})", preferences.dark, preferences.reduced_motion);
}

// The GLib callbacks get a raw pointer to this object, so it must stay at one address and be
// detached from them before it is freed. `settings` is borrowed from GTK; `bus` and `cancellable`
// are references owned here.
struct DesktopPreferencesWatch::Impl {
    std::function<void(const DesktopPreferences&)> changed;
    DesktopAppearance appearance;
    DesktopPreferences preferences;
    GtkSettings* settings { nullptr };
    std::vector<gulong> settings_handlers;
    GCancellable* cancellable { g_cancellable_new() };
    GDBusConnection* bus { nullptr };
    guint portal_subscription { 0 };

    void read_gtk()
    {
        if (!settings)
            return;
        // g_object_get writes a gboolean, which is an int, so a C++ bool must not be passed in its
        // place. The theme name comes back as a copy to be freed.
        gboolean dark = FALSE, animations = TRUE;
        gchar* theme = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
                     "gtk-enable-animations", &animations, nullptr);
        appearance.gtk_prefers_dark = dark;
        appearance.gtk_theme_name = theme ? theme : "";
        appearance.gtk_animations = animations;
        g_free(theme);
    }

    void update()
    {
        // Going from one light theme to another changes the appearance but neither flag, so it
        // ends here without a callback.
        auto now = desktop_preferences(appearance);
        if (now == preferences)
            return;
        // Stored before the callback runs, so current() already gives the new value inside it.
        preferences = now;
        TOBRIN_LOG_DEBUG(kPreferencesLog, "desktop preferences: dark {}, reduced motion {}", now.dark,
                         now.reduced_motion);
        if (changed)
            changed(now);
    }

    // One value of org.freedesktop.appearance; the portal wraps values in a variant
    // once more in its older versions.
    void take_portal_value(std::string_view key, GVariant* value)
    {
        // Both branches yield a reference of our own, so the single unref below is right for
        // either.
        GVariant* inner = g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(value)
                                                                              : g_variant_ref(value);
        // A value of another type, or under another key, leaves the earlier reading in place.
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
            if (key == "color-scheme")
                appearance.portal_color_scheme = g_variant_get_uint32(inner);
            else if (key == "reduced-motion")
                appearance.portal_reduced_motion = g_variant_get_uint32(inner);
        }
        g_variant_unref(inner);
    }

    static void on_gtk_setting(GObject*, GParamSpec*, gpointer data)
    {
        auto* impl = static_cast<Impl*>(data);
        impl->read_gtk();
        impl->update();
    }

    static void on_portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer data)
    {
        auto* impl = static_cast<Impl*>(data);
        const gchar* space = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // With & the strings are borrowed from `parameters` and must not be freed; `value` is a
        // new reference and must be.
        g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
        if (space == kAppearance)
            impl->take_portal_value(key, value);
        g_variant_unref(value);
        impl->update();
    }

    static void on_portal_read(GObject* source, GAsyncResult* result, gpointer data)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
            // No portal on this desktop (or it is gone): GTK's settings alone.
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                TOBRIN_LOG_DEBUG(kPreferencesLog, "no settings portal: {}", error->message);
            g_error_free(error);
            return;
        }
        // `data` is touched only after the failure path has returned. When the destructor cancels
        // the call, this callback still runs later, with a pointer to an Impl that is already
        // freed.
        auto* impl = static_cast<Impl*>(data);
        GVariant* spaces = g_variant_get_child_value(reply, 0);
        GVariantIter space_iter;
        g_variant_iter_init(&space_iter, spaces);
        const gchar* space = nullptr;
        GVariant* entries = nullptr;
        // g_variant_iter_next hands out a new reference to `entries` each round, hence the unref
        // at the end of the body.
        while (g_variant_iter_next(&space_iter, "{&s@a{sv}}", &space, &entries)) {
            if (space == kAppearance) {
                GVariantIter entry_iter;
                g_variant_iter_init(&entry_iter, entries);
                const gchar* key = nullptr;
                GVariant* value = nullptr;
                while (g_variant_iter_next(&entry_iter, "{&sv}", &key, &value)) {
                    impl->take_portal_value(key, value);
                    g_variant_unref(value);
                }
            }
            g_variant_unref(entries);
        }
        g_variant_unref(spaces);
        g_variant_unref(reply);
        // Called once after the whole reply, so two changed values cause one callback rather than
        // two.
        impl->update();
    }

    static void on_bus(GObject*, GAsyncResult* result, gpointer data)
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                TOBRIN_LOG_DEBUG(kPreferencesLog, "no session bus for the settings portal: {}", error->message);
            g_error_free(error);
            return;
        }
        // As in on_portal_read, the Impl may be gone when the call was cancelled, so it is used
        // only after success.
        auto* impl = static_cast<Impl*>(data);
        impl->bus = bus;
        // Subscribed before the first read is sent, so a change made in between is not missed. The
        // namespace argument limits delivery to signals whose first argument equals it.
        impl->portal_subscription = g_dbus_connection_signal_subscribe(
            bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, std::string(kAppearance).c_str(),
            G_DBUS_SIGNAL_FLAGS_NONE, &on_portal_changed, impl, nullptr);
        const gchar* spaces[] = { std::string_view(kAppearance).data(), nullptr };
        // Not started for us: a desktop that has a portal runs it already, and a
        // desktop without one keeps GTK's settings.
        g_dbus_connection_call(bus, kPortalName, kPortalPath, kPortalSettings, "ReadAll",
                               g_variant_new("(^as)", spaces), G_VARIANT_TYPE("(a{sa{sv}})"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, impl->cancellable, &on_portal_read, impl);
    }
};

DesktopPreferencesWatch::DesktopPreferencesWatch(std::function<void(const DesktopPreferences&)> changed)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->settings = gtk_settings_get_default();
    if (const char* variable = std::getenv("GTK_THEME"))
        m_impl->appearance.gtk_theme_variable = variable;
    m_impl->read_gtk();
    // Set directly rather than through update(), so the starting state causes no callback; the
    // owner gets it from current(), without the portal's values as yet.
    m_impl->preferences = desktop_preferences(m_impl->appearance);
    m_impl->changed = std::move(changed);
    if (m_impl->settings)
        for (const char* name :
             { "notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name", "notify::gtk-enable-animations" })
            m_impl->settings_handlers.push_back(
                g_signal_connect(m_impl->settings, name, G_CALLBACK(&Impl::on_gtk_setting), m_impl.get()));
    g_bus_get(G_BUS_TYPE_SESSION, m_impl->cancellable, &Impl::on_bus, m_impl.get());
}

DesktopPreferencesWatch::~DesktopPreferencesWatch()
{
    // Cancelling makes a pending bus or portal call end in its error path, which leaves the Impl
    // alone. The handlers and the subscription need removing by hand, as GTK's settings and the
    // shared bus connection can outlive this watch.
    g_cancellable_cancel(m_impl->cancellable);
    for (gulong handler : m_impl->settings_handlers)
        g_signal_handler_disconnect(m_impl->settings, handler);
    if (m_impl->bus) {
        if (m_impl->portal_subscription)
            g_dbus_connection_signal_unsubscribe(m_impl->bus, m_impl->portal_subscription);
        g_object_unref(m_impl->bus);
    }
    g_object_unref(m_impl->cancellable);
}

DesktopPreferences DesktopPreferencesWatch::current() const
{
    return m_impl->preferences;
}

} // namespace tobrin::desktop
