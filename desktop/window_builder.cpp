/*
 * Builds a window with its web view from a description, wires its signals and takes it out of the
 * app's table when GTK destroys it. build_window creates the toplevel and the view, connects the
 * handlers, enters the window in the table, and only then loads the page and shows what should be
 * seen. Each handler gets a WindowRef, through which it reaches the app and, if it still exists,
 * the window. A close request passes through the delete-event handler, which may stop it;
 * destruction leads to forget, which clears the handles other methods test.
 */
#include "desktop/app_impl.h"
#include "desktop/asset_server.h"

namespace tobrin::desktop {

namespace {

void apply_window_hints(GtkWindow* window, const WindowConfig& description)
{
    bool overlay = description.kind == WindowKind::Overlay;
    gtk_window_set_title(window, description.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(description.width), static_cast<int>(description.height));
    // An overlay is a utility window: tiling window managers float those, where a
    // normal window would be tiled (the pill stretched over half the screen). Not a
    // notification: not every tiling manager floats that type. A window that cannot
    // be resized has a fixed size in its hints, which i3, dwm and xmonad float too.
    if (overlay)
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_resizable(window, description.resizable);
    gtk_window_set_decorated(window, description.decorations);
    gtk_window_set_deletable(window, description.closable);
    // An overlay overrides the description from here on: it stays out of the taskbar and pager,
    // sits above other windows and does not take the focus, even where the description says
    // focusable.
    gtk_window_set_skip_taskbar_hint(window, description.skip_taskbar || overlay);
    gtk_window_set_skip_pager_hint(window, description.skip_taskbar || overlay);
    gtk_window_set_keep_above(window, description.always_on_top || overlay);
    gtk_window_set_accept_focus(window, description.focusable && !overlay);
    gtk_window_set_focus_on_map(window, description.focusable && description.focus && !overlay);
    if (description.visible_on_all_workspaces)
        gtk_window_stick(window);
    // Centering wins over a given position, and a position needs both coordinates: x without y is
    // ignored and the window manager places the window.
    if (description.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    else if (description.x && description.y)
        gtk_window_move(window, static_cast<int>(*description.x), static_cast<int>(*description.y));
}

void apply_size_limits(GtkWindow* window, const WindowConfig& description)
{
    GdkGeometry hints {};
    int hint_mask = 0;
    // GTK takes limits in pairs, so a missing half gets a value that does not bind: a min_width of
    // 300 alone gives a minimum of 300 by 0. The maximum is filled up with G_MAXSHORT. A pair with
    // neither half set stays out of the mask, and GTK ignores its zeros.
    if (description.min_width || description.min_height) {
        hints.min_width = static_cast<int>(description.min_width.value_or(0));
        hints.min_height = static_cast<int>(description.min_height.value_or(0));
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (description.max_width || description.max_height) {
        hints.max_width = static_cast<int>(description.max_width.value_or(G_MAXSHORT));
        hints.max_height = static_cast<int>(description.max_height.value_or(G_MAXSHORT));
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask)
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
}

GtkWidget* make_toplevel(const WindowConfig& description)
{
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    apply_window_hints(GTK_WINDOW(top), description);
    apply_size_limits(GTK_WINDOW(top), description);
    // The visual must be chosen before the window is realized. Without an alpha visual the window
    // keeps the default one and stays opaque. App-paintable keeps GTK from drawing the theme's
    // background behind the page.
    if (description.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(top)))
            gtk_widget_set_visual(top, visual);
        gtk_widget_set_app_paintable(top, TRUE);
    }
    return top;
}

WebKitWebView* make_web_view(WebKitWebContext* context, WebKitWebView* related, const WindowConfig& description,
                             bool automation, const DesktopPreferences& preferences)
{
    // The view takes its own reference to the manager, so ours is dropped once the view exists. A
    // related view gets its web context from the view it is related to, which is why only the
    // first branch goes without one.
    WebKitUserContentManager* content = make_bridge_content_manager(preferences);
    // Related views share one web process: every window shows a page of our own, and
    // each further process would cost as much memory again.
    auto* view = WEBKIT_WEB_VIEW(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                               "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                               "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The view paints its own background, opaque by default, which would cover the transparent
    // toplevel.
    if (description.transparent) {
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(view, &clear);
    }
    // A window that cannot be resized takes its child's requested size and ignores
    // its default size: the web view asks for exactly the described size.
    if (!description.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(description.width),
                                    static_cast<int>(description.height));
    return view;
}

// What the window manager offers in the title bar and menu. With GDK_FUNC_ALL
// set, the other bits name what to take away.
void remove_window_functions(GtkWidget* top, const WindowConfig& description)
{
    // Needs the GdkWindow, so the window must be realized first. Example: only maximizable is
    // false, so the call passes ALL with MAXIMIZE, and everything but maximizing is offered. With
    // nothing to remove, the window manager's defaults stay.
    int removed = (description.maximizable ? 0 : GDK_FUNC_MAXIMIZE) | (description.minimizable ? 0 : GDK_FUNC_MINIMIZE)
                  | (description.closable ? 0 : GDK_FUNC_CLOSE) | (description.resizable ? 0 : GDK_FUNC_RESIZE);
    if (removed)
        gdk_window_set_functions(gtk_widget_get_window(top), static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
}

void load_page(WebKitWebView* view, std::string page)
{
    // Leaves exactly one slash after the origin: "/a.html" and "a.html" load the same address, and
    // an empty page loads the root.
    while (page.starts_with('/'))
        page.erase(0, 1);
    webkit_web_view_load_uri(view, (std::string(kAppOrigin) + "/" + page).c_str());
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* ref = static_cast<WindowRef*>(data);
    auto window = ref->window.lock();
    // A new document starts with no listeners and no events; the old page's are gone.
    if (event == WEBKIT_LOAD_COMMITTED && window && App::Impl::native(*window)) {
        App::Impl::native(*window)->listeners.clear();
        App::Impl::drop_page_events(*App::Impl::native(*window));
    }
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    // WebKit has made its storage for the page by now (off the main thread: a walk
    // through folders).
    ref->impl->pool.spawn([impl = ref->impl] { impl->keep_webview_folder_private(); });
    // Reported for each finished load, with an empty string when the view has no address.
    const char* uri = webkit_web_view_get_uri(view);
    if (window && ref->impl->page_load_handler)
        ref->impl->page_load_handler(*window, uri ? uri : "");
}

// A page's window.close() (or a driver closing its browsing context) is a close
// request like the title bar's: the window-event handler may still prevent it.
void on_page_close(WebKitWebView* view, gpointer)
{
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(top))
        gtk_window_close(GTK_WINDOW(top));
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* ref = static_cast<WindowRef*>(data);
    auto window = ref->window.lock();
    if (!window)
        return FALSE;
    // The handler's answer comes back in the event. TRUE stops GTK here and the window stays;
    // FALSE lets GTK go on to destroy it, which leads to on_destroy.
    WindowEvent event { WindowEventKind::CloseRequested };
    ref->impl->fire(*window, event);
    return event.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data)
{
    auto* ref = static_cast<WindowRef*>(data);
    auto window = ref->window.lock();
    if (!window)
        return;
    // Forgotten before the event is fired: the handler finds the label free and may build a new
    // window under it. The local shared pointer keeps the Window alive for the event after the
    // table has let go of it.
    ref->impl->forget(*window);
    WindowEvent event { WindowEventKind::Destroyed };
    ref->impl->fire(*window, event);
}

template<WindowEventKind kKind>
gboolean on_focus_change(GtkWidget*, GdkEvent*, gpointer data)
{
    // One instance is made per kind, so the signal itself tells which event to fire. FALSE lets
    // GTK do its own focus handling afterwards.
    auto* ref = static_cast<WindowRef*>(data);
    if (auto window = ref->window.lock()) {
        WindowEvent event { kKind };
        ref->impl->fire(*window, event);
    }
    return FALSE;
}

} // namespace

void App::Impl::connect_for(const std::shared_ptr<Window>& window, gpointer instance, const char* signal,
                            GCallback callback)
{
    // Each connection owns its own WindowRef, deleted by GLib when the handler is disconnected or
    // the instance goes. It refers to the window weakly, so handlers do not keep a Window alive
    // and must lock it before use.
    g_signal_connect_data(
        instance, signal, callback, new WindowRef { this, window },
        [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, static_cast<GConnectFlags>(0));
}

std::expected<std::shared_ptr<Window>, DesktopError> App::Impl::build_window(const WindowConfig& description)
{
    {
        // Calls GTK directly, so it must run on the main thread. The lock is taken only around
        // each use of the table and not across GTK calls, whose signals can lead to handlers that
        // take it too, such as forget.
        std::lock_guard lock(windows_mutex);
        if (windows.contains(description.label))
            return std::unexpected(DesktopError(DesktopErrorKind::WindowExists, description.label));
    }
    auto window = std::make_shared<Window>(app, description.label);
    auto& native = *window->m_native;
    native.config = description;
    native.window = make_toplevel(description);
    // Any window with a live view will do. The first window finds none and gets its view from the
    // context instead.
    WebKitWebView* related = nullptr;
    {
        std::lock_guard lock(windows_mutex);
        for (const auto& [label, other] : windows)
            if (other->m_native && other->m_native->view) {
                related = other->m_native->view;
                break;
            }
    }
    native.view = make_web_view(context, related, description, config.automation,
                                desktop_preferences ? desktop_preferences->current() : DesktopPreferences {});
    // The container takes over the view's floating reference. From here the view lives and dies
    // with the window, and native.view only points to it.
    gtk_container_add(GTK_CONTAINER(native.window), GTK_WIDGET(native.view));

    // Handlers are connected before the load starts, so the first page's load events are not
    // missed.
    connect_navigation_policy(window);
    connect_for(window, native.view, "load-changed", G_CALLBACK(&on_load_changed));
    connect_for(window, native.view, "close", G_CALLBACK(&on_page_close));
    connect_for(window, native.view, "script-dialog", G_CALLBACK(&show_script_dialog));
    // A web view accepts drops by itself; with drag and drop off, that is taken away from it.
    if (description.drag_drop_enabled)
        connect_file_drop(window);
    else
        gtk_drag_dest_unset(GTK_WIDGET(native.view));
    connect_for(window, native.window, "delete-event", G_CALLBACK(&on_delete_event));
    connect_for(window, native.window, "destroy", G_CALLBACK(&on_destroy));
    connect_for(window, native.window, "focus-in-event", G_CALLBACK(&on_focus_change<WindowEventKind::Focused>));
    connect_for(window, native.window, "focus-out-event", G_CALLBACK(&on_focus_change<WindowEventKind::Unfocused>));

    {
        // Entered before the page loads, so that whatever the page sets off can already find the
        // window by its label.
        std::lock_guard lock(windows_mutex);
        windows.emplace(description.label, window);
    }
    load_page(native.view, description.url);
    // Shown even when the window stays hidden: showing the toplevel later does not show its
    // children.
    gtk_widget_show(GTK_WIDGET(native.view));
    // Creates the GdkWindow for hidden windows too. remove_window_functions needs it, and so do
    // calls such as set_input_region.
    gtk_widget_realize(native.window);
    remove_window_functions(native.window, description);
    if (description.visible) {
        gtk_widget_show(native.window);
        if (description.focus && description.focusable)
            gtk_window_present(GTK_WINDOW(native.window));
    }
    return window;
}

void App::Impl::forget(Window& window)
{
    // Declared outside the lock's block: if this is the last reference, the Window ends after the
    // mutex is released, and not before the lines below have used it.
    std::shared_ptr<Window> keep;
    {
        std::lock_guard lock(windows_mutex);
        auto found = windows.find(window.label());
        // The label alone is not enough: it may by now belong to a newer window, which must stay
        // in the table.
        if (found != windows.end() && found->second.get() == &window) {
            keep = found->second;
            windows.erase(found);
        }
    }
    // Native itself remains and only its handles are cleared, so calls from code still holding the
    // Window fail with WindowNotFound and do not reach a destroyed widget.
    if (window.m_native) {
        drop_page_events(*window.m_native);
        window.m_native->window = nullptr;
        window.m_native->view = nullptr;
    }
}

} // namespace tobrin::desktop
