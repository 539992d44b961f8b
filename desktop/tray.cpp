#include "desktop/tray.h"

#include "desktop/runtime_folder.h"

#include "tobrin-base/atomic_write.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tobrin::desktop {

struct MenuItem::Native {
    GtkWidget* widget { nullptr };
};

struct Tray::Native {
    AppIndicator* indicator { nullptr };
    GtkWidget* menu { nullptr };
    std::filesystem::path icon_folder;
    std::string icon_name;
    unsigned icon_serial { 0 };
};

MenuItem::MenuItem(App& app, std::string id, std::string text, bool enabled)
    : m_native(std::make_unique<Native>())
    , m_app(app)
    , m_id(std::move(id))
{
    m_app.main_loop().post_and_wait([&] {
        m_native->widget = gtk_menu_item_new_with_label(text.c_str());
        g_object_ref_sink(m_native->widget);
        gtk_widget_set_sensitive(m_native->widget, enabled);
        gtk_widget_show(m_native->widget);
    });
}

MenuItem::~MenuItem()
{
    if (m_native->widget) {
        GtkWidget* widget = m_native->widget;
        if (!m_app.main_loop().post([widget] { g_object_unref(widget); }))
            g_object_unref(widget);
    }
}

void MenuItem::set_text(std::string text)
{
    m_app.main_loop().post_and_wait([&] {
        if (m_native->widget)
            gtk_menu_item_set_label(GTK_MENU_ITEM(m_native->widget), text.c_str());
    });
}

void MenuItem::set_enabled(bool enabled)
{
    m_app.main_loop().post_and_wait([&] {
        if (m_native->widget)
            gtk_widget_set_sensitive(m_native->widget, enabled);
    });
}

Tray::Tray(App& app, TrayConfig config)
    : m_app(app)
    , m_config(std::move(config))
    , m_native(std::make_unique<Native>())
{
}

Tray::~Tray()
{
    auto* native = m_native.release();
    auto release = [native] {
        if (native->indicator)
            g_object_unref(native->indicator);
        if (native->menu)
            g_object_unref(native->menu);
        std::error_code ignored;
        if (!native->icon_folder.empty())
            std::filesystem::remove_all(native->icon_folder, ignored);
        delete native;
    };
    if (m_app.main_loop().is_main_thread() || !m_app.main_loop().post(release))
        release();
}

std::expected<std::shared_ptr<Tray>, DesktopError> Tray::create(App& app, TrayConfig config)
{
    // AppIndicator takes icons by name from a folder: the images go to a private
    // folder of our own, never to a shared temporary one.
    auto runtime = private_runtime_folder(app.config().identifier.empty() ? "tobrin-desktop" : app.config().identifier);
    if (!runtime)
        return std::unexpected(DesktopError(DesktopErrorKind::Tray, runtime.error().message()));
    std::shared_ptr<Tray> tray(new Tray(app, std::move(config)));
    tray->m_native->icon_folder = *runtime / fmt::format("tray-{}", tray->m_config.id);
    // Only the tray host (this user's) reads the images. A folder left open by an
    // earlier build is closed again.
    const auto& icon_folder = tray->m_native->icon_folder;
    if (::mkdir(icon_folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(
            DesktopError(DesktopErrorKind::Tray, fmt::format("{}: {}", icon_folder.string(), std::strerror(errno))));
    struct stat info { };
    if (::lstat(icon_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::unexpected(DesktopError(DesktopErrorKind::Tray, icon_folder.string() + " is not a folder"));
    if ((info.st_mode & 077) != 0 && ::chmod(icon_folder.c_str(), 0700) != 0)
        return std::unexpected(DesktopError(DesktopErrorKind::Tray, icon_folder.string() + " cannot be made private"));

    bool ran = app.main_loop().post_and_wait([&] {
        auto& native = *tray->m_native;
        native.menu = gtk_menu_new();
        g_object_ref_sink(native.menu);
        for (const auto& entry : tray->m_config.menu) {
            if (std::holds_alternative<MenuSeparator>(entry)) {
                GtkWidget* separator = gtk_separator_menu_item_new();
                gtk_widget_show(separator);
                gtk_menu_shell_append(GTK_MENU_SHELL(native.menu), separator);
                continue;
            }
            const auto& item = std::get<std::shared_ptr<MenuItem>>(entry);
            gtk_menu_shell_append(GTK_MENU_SHELL(native.menu), item->m_native->widget);
            struct Target {
                std::weak_ptr<Tray> tray;
                std::string id;
            };
            g_signal_connect_data(
                item->m_native->widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* target = static_cast<Target*>(data);
                    if (auto alive = target->tray.lock(); alive && alive->m_config.on_menu_event)
                        alive->m_config.on_menu_event(target->id);
                }),
                new Target { tray, item->id() }, [](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
                static_cast<GConnectFlags>(0));
        }
        native.indicator = app_indicator_new(tray->m_config.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        // The menu's clicks come as calls on the session bus. One that ends the program
        // (Quit) has its answer queued when the main loop stops: sent here, before the
        // process goes, or the tray host sees the program vanish without a reply.
        app.on_exit([] {
            if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                g_dbus_connection_flush_sync(bus, nullptr, nullptr);
                g_object_unref(bus);
            }
        });
        // A program keeps its tray to the end and never destroys it: its images go
        // when the loop ends, not at logout.
        app.on_exit([folder = native.icon_folder] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        app_indicator_set_icon_theme_path(native.indicator, native.icon_folder.c_str());
        // Without a tray host AppIndicator falls back to an XEmbed icon, and on the way
        // looks its icon folder up in the default theme's search path with a loop that
        // reads past the list's end when the folder is not in it (a crash). Listing the
        // folder there first ends that loop on a match.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), native.icon_folder.c_str());
        app_indicator_set_menu(native.indicator, GTK_MENU(native.menu));
        app_indicator_set_title(native.indicator, tray->m_config.tooltip.c_str());
        for (const auto& entry : tray->m_config.menu)
            if (auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry);
                item && (*item)->id() == tray->m_config.secondary_activate_item)
                app_indicator_set_secondary_activate_target(native.indicator, (*item)->m_native->widget);
        app_indicator_set_status(native.indicator, APP_INDICATOR_STATUS_ACTIVE);
    });
    if (!ran)
        return std::unexpected(DesktopError(DesktopErrorKind::LoopEnded));
    if (auto icon = tray->set_icon(tray->m_config.icon_png); !icon)
        return std::unexpected(icon.error());
    return tray;
}

std::expected<void, DesktopError> Tray::set_icon(std::vector<std::uint8_t> png)
{
    if (png.size() < 8 || std::string_view(reinterpret_cast<const char*>(png.data()), 8) != "\x89PNG\r\n\x1a\n")
        return std::unexpected(DesktopError(DesktopErrorKind::Tray, "the icon is not a PNG image"));
    std::expected<void, DesktopError> result = {};
    bool ran = m_app.main_loop().post_and_wait([&] {
        auto& native = *m_native;
        // A new name for every image: hosts cache icons by name.
        std::string name = fmt::format("{}-{}", m_config.id, ++native.icon_serial);
        auto file = native.icon_folder / (name + ".png");
        auto written = base::write_file_atomically(
            file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
        if (!written) {
            result = std::unexpected(DesktopError(DesktopErrorKind::Tray, written.error().message()));
            return;
        }
        app_indicator_set_icon_full(native.indicator, name.c_str(), m_config.tooltip.c_str());
        if (!native.icon_name.empty()) {
            std::error_code ignored;
            std::filesystem::remove(native.icon_folder / (native.icon_name + ".png"), ignored);
        }
        native.icon_name = name;
    });
    if (!ran)
        return std::unexpected(DesktopError(DesktopErrorKind::LoopEnded));
    return result;
}

void Tray::set_tooltip(std::string text)
{
    m_app.main_loop().post_and_wait([&] {
        m_config.tooltip = text;
        app_indicator_set_title(m_native->indicator, text.c_str());
    });
}

void Tray::set_visible(bool visible)
{
    m_app.main_loop().post_and_wait([&] {
        app_indicator_set_status(m_native->indicator,
                                 visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    });
}

} // namespace tobrin::desktop
