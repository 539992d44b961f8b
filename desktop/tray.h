#pragma once

#include "desktop/app.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tobrin::desktop {

// One entry of a tray menu. Setters may be called from any thread.
class MenuItem {
public:
    MenuItem(App&, std::string id, std::string text, bool enabled);
    ~MenuItem();
    const std::string& id() const { return m_id; }
    void set_text(std::string text);
    void set_enabled(bool enabled);

    struct Native;
    std::unique_ptr<Native> m_native; // main thread only

private:
    App& m_app;
    std::string m_id;
};

struct MenuSeparator { };
using MenuEntry = std::variant<std::shared_ptr<MenuItem>, MenuSeparator>;

struct TrayConfig {
    std::string id;
    std::vector<std::uint8_t> icon_png;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    // Runs on the main thread with the chosen entry's id.
    std::function<void(const std::string& id)> on_menu_event;
    // AppIndicator hosts never report a left click on the icon: where the host
    // supports it, a middle click activates this entry instead. Hosts open the
    // menu on any click, so the menu's first entry is the place for "Open".
    std::string secondary_activate_item;
};

// A status-notifier tray icon (AppIndicator). Without a tray host it stays quiet.
// Methods may be called from any thread.
class Tray {
public:
    static std::expected<std::shared_ptr<Tray>, DesktopError> create(App&, TrayConfig);
    ~Tray();

    std::expected<void, DesktopError> set_icon(std::vector<std::uint8_t> png);
    void set_tooltip(std::string text); // shown by hosts that show the title
    void set_visible(bool visible);

    struct Native;

private:
    Tray(App&, TrayConfig);
    App& m_app;
    TrayConfig m_config;
    std::unique_ptr<Native> m_native;
};

} // namespace tobrin::desktop
