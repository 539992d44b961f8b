#pragma once

#include <optional>
#include <string>

namespace tobrin::desktop {

// Overlay: an on-screen overlay such as the pill. Window managers float it (a tiling
// one never tiles it), keep it above the others and out of task lists, pagers and the
// focus. It is a utility window, which the common tiling managers float by type; a
// fixed size (not resizable) makes the rest float it too.
enum class WindowKind { Normal, Overlay };

// A window description. Sizes are logical (device-independent) pixels.
struct WindowConfig {
    WindowKind kind { WindowKind::Normal };
    std::string label { "main" };
    std::string url { "index.html" }; // a page of the embedded assets
    std::string title { "Window" };
    double width { 800 };
    double height { 600 };
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x; // initial position, logical
    std::optional<double> y;
    bool center { false };
    bool resizable { true };
    bool maximizable { true };
    bool minimizable { true };
    bool closable { true };
    bool focus { true };        // takes the focus when first shown
    bool focusable { true };    // false: never takes the keyboard focus
    bool transparent { false }; // RGBA window, transparent web view background
    bool visible { true };
    bool decorations { true };
    bool always_on_top { false };
    bool visible_on_all_workspaces { false };
    bool skip_taskbar { false };
    bool shadow { true };
    bool drag_drop_enabled { true }; // dropped files reach the page as paths
};

} // namespace tobrin::desktop
