#pragma once

// The desktop's appearance choices the pages follow: a dark theme, and animations
// turned off. WebKit hands them to a page itself (prefers-color-scheme,
// prefers-reduced-motion) only when it has looked for a GPU in this process; with the
// render node named (web_context_drawing.h) it does not. So the framework reads them
// where the desktop keeps them, GTK's settings and the settings portal, and gives them
// to every page through its bridge (bridge_script.h), changes included.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tobrin::desktop {

struct DesktopPreferences {
    bool dark { false };
    bool reduced_motion { false };
    bool operator==(const DesktopPreferences&) const = default;
};

// What the desktop says, each source as it says it.
struct DesktopAppearance {
    bool gtk_prefers_dark { false };               // gtk-application-prefer-dark-theme
    std::string gtk_theme_name;                    // gtk-theme-name
    std::optional<std::string> gtk_theme_variable; // GTK_THEME, "Name" or "Name:variant": GTK draws it instead
    bool gtk_animations { true };                  // gtk-enable-animations
    // org.freedesktop.appearance in the settings portal: color-scheme (1 prefers dark,
    // 2 light, 0 no preference) and reduced-motion (1 reduces), where the portal runs.
    std::optional<std::uint32_t> portal_color_scheme;
    std::optional<std::uint32_t> portal_reduced_motion;
};

// Dark when any source says so: the portal (GNOME and KDE's switch), GTK's dark
// preference, or a dark theme (a ":dark" variant, a name ending in "-dark").
// Reduced motion when GTK's animations are off or the portal asks for it.
DesktopPreferences desktop_preferences(const DesktopAppearance&);

// {"dark": ..., "reducedMotion": ...}, as the page's bridge takes it.
std::string page_preferences_json(const DesktopPreferences&);

// Reads the preferences on the main thread (GTK started) and follows them: GTK's
// settings as they change, the portal's answer and its changes as they come.
// `changed` runs on the main thread with the new preferences, only when they differ.
class DesktopPreferencesWatch {
public:
    explicit DesktopPreferencesWatch(std::function<void(const DesktopPreferences&)> changed);
    ~DesktopPreferencesWatch();
    DesktopPreferencesWatch(const DesktopPreferencesWatch&) = delete;
    DesktopPreferencesWatch& operator=(const DesktopPreferencesWatch&) = delete;

    DesktopPreferences current() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tobrin::desktop
