#pragma once

// The framework's inside, shared by the files that each hold one concern of it:
//   app.cpp              the App object: run, exit, lookup, events, handler registration
//   web_context.cpp      the web context: storage folders, schemes, automation
//   scheme_handlers.cpp  the app:// and asset:// answers, and the schemes' registration
//   window_builder.cpp   a window and its web view from a description, step by step
//   window.cpp           the Window operations
//   file_drop.cpp        files dragged onto a window, as events to its page
//   script_dialog.cpp    the page's alert() and confirm() as native dialogs
//   navigation_policy.cpp what a page may navigate to
//   page_bridge.cpp      page calls in, replies and events out
//   builtin_plugins.cpp  the framework's own commands (event, app)
//   monitors.cpp         monitors and the cursor, in physical pixels
// Everything here runs on the main thread unless it says otherwise.

#include "desktop/app.h"
#include "desktop/desktop_preferences.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace tobrin::desktop {

inline constexpr std::string_view kAppLogTarget = "tobrin_desktop";

// JSON text for the page. Replaces, not throws, on a string that is not UTF-8:
// the page still gets an answer.
std::string json_text(const nlohmann::json&);

struct Window::Native {
    GtkWidget* window { nullptr };
    WebKitWebView* view { nullptr };
    WindowConfig config;
    std::map<std::string, std::set<std::uint64_t>> listeners;
    std::vector<std::string> dragged_paths;
    // Events for the page that it has not fetched yet, each the JSON text
    // [event, payload], and its request waiting for the next ones (page_bridge.cpp).
    std::deque<std::string> queued_events;
    WebKitURISchemeRequest* event_request { nullptr };
    bool dropping_events { false };
};

struct App::Impl {
    App& app;
    AppConfig config;
    std::shared_ptr<MainLoop> loop { std::make_shared<MainLoop>() };
    StateRegistry state;
    AssetScope scope;
    // After what its tasks use: it is destroyed first and runs what is still queued.
    TaskPool pool { "tobrin-blocking" };
    WebKitWebContext* context { nullptr };
    // The desktop's appearance choices, handed to every page (web_context.cpp).
    std::unique_ptr<DesktopPreferencesWatch> desktop_preferences;

    mutable std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;

    CommandHandler command_handler;
    std::function<void(Window&, WindowEvent&)> window_event_handler;
    std::function<void(Window&, const std::string&)> page_load_handler;
    std::vector<std::function<void()>> exit_handlers;
    std::map<std::string, std::map<std::string, PluginCommand>> plugins;
    std::atomic<std::uint64_t> next_listener_id { 1 };

    Impl(App& owner, AppConfig configuration)
        : app(owner)
        , config(std::move(configuration))
    {
    }

    // The window's native half, for the signal handlers here that are not members.
    static Window::Native* native(Window& window) { return window.m_native.get(); }

    // web_context.cpp
    void setup_context();
    void hand_desktop_preferences_to_pages(const DesktopPreferences&);
    // Takes group's and others' access away from what WebKit made in its folder.
    void keep_webview_folder_private();
    // scheme_handlers.cpp
    void register_schemes();
    // builtin_plugins.cpp
    void register_builtin_plugins();

    // window_builder.cpp
    std::expected<std::shared_ptr<Window>, DesktopError> build_window(const WindowConfig&);
    void forget(Window&);
    // Connects `callback` with a WindowRef to `window` as its user data.
    void connect_for(const std::shared_ptr<Window>& window, gpointer instance, const char* signal, GCallback callback);
    void fire(Window& window, WindowEvent& event)
    {
        if (window_event_handler)
            window_event_handler(window, event);
    }

    // page_bridge.cpp: page calls to the window whose page made them, and events out
    void dispatch(Window&, Invocation, Reply&);
    void deliver(Window&, std::string_view event, const std::string& payload_json);
    // What is queued for a page gone (a new document, the window closed) is dropped,
    // and its waiting request answered with nothing.
    static void drop_page_events(Window::Native&);
    // The page's request for its next events, answered at once when some are queued.
    static void wait_for_events(Window&, WebKitURISchemeRequest*);
    static void hand_over_events(Window::Native&);
    // file_drop.cpp
    void connect_file_drop(const std::shared_ptr<Window>&);
    // navigation_policy.cpp
    void connect_navigation_policy(const std::shared_ptr<Window>&);
};

// Signal handlers receive the window's shared handle through this box, so a
// handler never outlives the handle it uses.
struct WindowRef {
    App::Impl* impl;
    std::weak_ptr<Window> window;
};

// scheme_handlers.cpp: answers a request of one of our schemes (main thread).
struct AssetFileAnswer;
void finish_scheme_request(WebKitURISchemeRequest*, AssetFileAnswer&);

// page_bridge.cpp: a content manager with the bridge script, and the answer to a
// page's call, posted to the ipc:// scheme (its user data is the App::Impl).
// The bridge for a new web view, its page started with these preferences.
WebKitUserContentManager* make_bridge_content_manager(const DesktopPreferences&);
// Replaces the bridge of a web view's next documents.
void replace_bridge_script(WebKitUserContentManager*, const DesktopPreferences&);
void serve_page_call(WebKitURISchemeRequest*, gpointer);

// script_dialog.cpp: answers the page's alert() and confirm() with a native dialog.
gboolean show_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer);

} // namespace tobrin::desktop
