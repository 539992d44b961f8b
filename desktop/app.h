#pragma once

#include "desktop/access_grants.h"
#include "desktop/asset_scope.h"
#include "desktop/desktop_error.h"
#include "desktop/embedded_assets.h"
#include "desktop/main_loop.h"
#include "desktop/state_registry.h"
#include "desktop/task_pool.h"
#include "desktop/window_config.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::desktop {

// What the page sees of the framework: the scheme its invoke() calls are posted to,
// and the global object the framework defines in every page. A page's policy lets
// it connect to the scheme's origin.
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";
inline constexpr std::string_view kPageGlobal = "__TOBRIN__";
// Events the framework itself sends to a window's page (files dragged onto it).
inline constexpr std::string_view kDragEnterEvent = "tobrin://drag-enter";
inline constexpr std::string_view kDragOverEvent = "tobrin://drag-over";
inline constexpr std::string_view kDragDropEvent = "tobrin://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "tobrin://drag-leave";
// The desktop's appearance choices (desktop_preferences.h) as they change, to the pages
// that listen; the bridge's onDesktopPreferences() listens to it.
inline constexpr std::string_view kDesktopPreferencesEvent = "tobrin://desktop-preferences";

struct PhysicalPosition {
    int x { 0 };
    int y { 0 };
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    int width { 0 };
    int height { 0 };
    bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    bool operator==(const PhysicalRect&) const = default;
};

struct MonitorInfo {
    std::string name;
    PhysicalRect bounds;
    PhysicalRect work_area;
    double scale_factor { 1 };
};

class App;

// A window and its web view. Every method may be called from any thread: the work
// is carried out on the main thread (and waited for). Once the window is gone,
// or the loop has ended, operations fail with WindowNotFound or LoopEnded.
class Window {
public:
    const std::string& label() const { return m_label; }

    std::expected<void, DesktopError> show();
    std::expected<void, DesktopError> hide();
    std::expected<void, DesktopError> set_focus();
    std::expected<void, DesktopError> minimize();
    std::expected<void, DesktopError> unminimize();
    std::expected<void, DesktopError> close();   // as if the user closed it (may be prevented)
    std::expected<void, DesktopError> destroy(); // closes without asking

    std::expected<bool, DesktopError> is_visible();
    std::expected<bool, DesktopError> is_minimized();
    std::expected<bool, DesktopError> is_focused();

    std::expected<void, DesktopError> set_size(double logical_width, double logical_height);
    std::expected<void, DesktopError> set_position(PhysicalPosition);
    std::expected<PhysicalPosition, DesktopError> outer_position();
    std::expected<PhysicalSize, DesktopError> outer_size();
    std::expected<PhysicalSize, DesktopError> inner_size();
    std::expected<double, DesktopError> scale_factor();
    std::expected<std::optional<MonitorInfo>, DesktopError> current_monitor();

    // Click-through: with true, every click passes to the windows beneath.
    std::expected<void, DesktopError> set_ignore_cursor_events(bool);
    // Clicks are taken only inside `region` (window coordinates, physical pixels)
    // and pass through elsewhere; nothing takes them everywhere again.
    std::expected<void, DesktopError> set_input_region(std::optional<PhysicalRect> region);
    // Where the screen has no compositing manager, a transparent window's clear pixels
    // show as black: there the window is cut to `shape` (window coordinates, physical
    // pixels) with its corners rounded by `corner_radius` logical pixels. A composited
    // screen shows the whole window. The cut follows a compositing manager starting
    // or stopping. nullopt: the whole window everywhere.
    std::expected<void, DesktopError> set_visible_shape(std::optional<PhysicalRect> shape, double corner_radius);

    // The web view inside the window, apart from the window's own visibility.
    std::expected<void, DesktopError> set_webview_visible(bool);

    // The address of the page the web view shows.
    std::expected<std::string, DesktopError> url();

    // Sends an event to this window's page (when it listens to it).
    void emit(std::string_view event, const nlohmann::json& payload);

    Window(App&, std::string label); // made by App::build_window
    ~Window();

private:
    friend class App;
    template<typename T, typename F>
    std::expected<T, DesktopError> on_main(F&& body);

    App& m_app;
    std::string m_label;
    struct Native;
    std::unique_ptr<Native> m_native; // touched on the main thread only
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
    explicit WindowEvent(WindowEventKind event_kind)
        : kind(event_kind)
    {
    }
    WindowEventKind kind;
    // For CloseRequested: keep the window open (the handler may hide it instead).
    void prevent_close() { m_prevented = true; }
    bool close_prevented() const { return m_prevented; }

private:
    bool m_prevented { false };
};

// One call from a page.
struct Invocation {
    std::string command;
    nlohmann::json args; // an object (empty when the page passed none)
    std::string window_label;
    std::string page_url;
    std::vector<GrantEntry> grants; // what the access check matched
};

// The answer to one call: exactly one resolve() or reject(), from any thread.
// A reply dropped unanswered rejects with "command dropped without a reply", so
// the page's promise always settles.
class Reply {
public:
    Reply() = default;
    void resolve(nlohmann::json value);
    // The same with the value already written as JSON text, sent as written (its keys
    // keep their order). The text must be one valid JSON value.
    void resolve_json_text(std::string value_json);
    void reject(std::string error);
    explicit operator bool() const { return static_cast<bool>(m_state); }

    struct State;
    explicit Reply(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

private:
    std::shared_ptr<State> m_state;
};

// Takes a program command: answers (now, or later by moving the reply away, for
// example into a pool task) and returns true; returns false for a name that is
// not one of its commands, and the page gets "Command {name} not found".
using CommandHandler = std::function<bool(Invocation&, Reply&)>;

// A framework or plug-in command ("plugin:<plugin>|<command>"). `scope` is the
// call's scope (its entries' command scopes and the plug-in's scope).
struct PluginCall {
    Invocation& invocation;
    ScopeLists scope;
    Reply& reply;
};
using PluginCommand = std::function<void(PluginCall&)>;

struct AppConfig {
    std::string identifier; // reverse-domain application id
    std::string product_name;
    std::string version;
    std::vector<WindowConfig> windows;
    // Sent on every page (with the script hashes added); none: no policy header.
    std::optional<std::string> content_security_policy;
    EmbeddedAssets assets;
    Capability capability;
    // Where the web views keep storage and cache; none: WebKit's default.
    std::optional<std::filesystem::path> webview_data_dir;
    // Lets WebKitWebDriver drive this program's web views (tests only).
    bool automation { false };
};

// Returns DesktopError(DesktopErrorKind::Setup, why) when the program cannot start.
using SetupHook = std::function<std::expected<void, DesktopError>(App&)>;

class App {
public:
    // Initialises GTK; fails when there is no display.
    static std::expected<std::unique_ptr<App>, DesktopError> create(AppConfig);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs the event loop on the calling thread; `setup` runs first thing in it.
    // A setup error is logged and ends the loop with exit code 1. Returns the
    // exit code; the exit handlers have run and the windows are gone by then.
    int run(SetupHook setup);
    void exit(int code);

    const AppConfig& config() const;
    MainLoop& main_loop();
    TaskPool& pool();
    StateRegistry& state();
    AssetScope& asset_scope();

    template<typename T>
    bool manage(std::shared_ptr<T> value)
    {
        return state().manage(std::move(value));
    }
    template<typename T>
    std::shared_ptr<T> try_state()
    {
        return state().try_state<T>();
    }

    // Builds a window and its web view from a description (from any thread).
    std::expected<std::shared_ptr<Window>, DesktopError> build_window(const WindowConfig&);
    std::shared_ptr<Window> window(std::string_view label) const;
    std::vector<std::shared_ptr<Window>> windows() const;

    // Sends an event to every window whose page listens to it (from any thread).
    void emit(std::string_view event, const nlohmann::json& payload);
    void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
    // The same with the payload already written as JSON text, delivered as written
    // (its keys keep their order).
    void emit_json_text(std::string_view event, std::string payload_json);
    void emit_json_text_to(std::string_view label, std::string_view event, std::string payload_json);

    std::optional<PhysicalPosition> cursor_position();
    std::vector<MonitorInfo> monitors();
    std::optional<MonitorInfo> primary_monitor();
    std::optional<MonitorInfo> monitor_from_point(PhysicalPosition);

    // Handlers: registered before run(); called on the main thread.
    void set_command_handler(CommandHandler);
    void on_window_event(std::function<void(Window&, WindowEvent&)>);
    void on_page_load(std::function<void(Window&, const std::string& url)>);
    void on_exit(std::function<void()>);
    void register_plugin_command(std::string plugin, std::string command, PluginCommand);

    struct Impl;

private:
    explicit App(AppConfig);
    friend class Window;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tobrin::desktop
