#pragma once

#include <optional>
#include <string>

namespace tobrin::desktop {

// A window description. Sizes are logical (device-independent) pixels.
struct WindowConfig {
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
