/*
 * Tells a window's page which local files are dragged over it, as enter, drop and leave events.
 * The data handler stores the paths in the window's dragged_paths; the drop and leave handlers
 * read that list and emit nothing while it is empty. Each handler locks a weak reference first and
 * does nothing once the window is gone.
 */
#include "desktop/app_impl.h"

namespace tobrin::desktop {

namespace {

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer user)
{
    auto* ref = static_cast<WindowRef*>(user);
    auto window = ref->window.lock();
    auto* native = window ? App::Impl::native(*window) : nullptr;
    if (!native)
        return;
    auto& paths = native->dragged_paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    // Data can arrive repeatedly during one drag, so only an arrival that finds the list empty
    // announces the enter.
    bool entering = paths.empty();
    paths.clear();
    // A selection without URIs gives null, and a URI that is not a local file gives no path and is
    // skipped.
    for (gchar** uri = uris; uri && *uri; ++uri)
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    g_strfreev(uris);
    if (entering && !paths.empty())
        window->emit(kDragEnterEvent, { { "type", "enter" }, { "paths", paths } });
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer user)
{
    auto* ref = static_cast<WindowRef*>(user);
    auto window = ref->window.lock();
    auto* native = window ? App::Impl::native(*window) : nullptr;
    if (native && !native->dragged_paths.empty()) {
        window->emit(
            kDragDropEvent,
            { { "type", "drop" }, { "paths", native->dragged_paths }, { "position", { { "x", x }, { "y", y } } } });
        native->dragged_paths.clear();
    }
    // FALSE lets the signal go on to WebKit's handler; TRUE would end it here.
    return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user)
{
    auto* ref = static_cast<WindowRef*>(user);
    auto window = ref->window.lock();
    auto* native = window ? App::Impl::native(*window) : nullptr;
    // The paths are kept, because GTK emits drag-leave before drag-drop too and the drop still has
    // to report them.
    if (native && !native->dragged_paths.empty())
        window->emit(kDragLeaveEvent, { { "type", "leave" } });
}

} // namespace

void App::Impl::connect_file_drop(const std::shared_ptr<Window>& window)
{
    WebKitWebView* view = native(*window)->view;
    // These run before WebKit's own handlers, which still deliver the page's DOM
    // drag events; the page additionally learns the dropped files' paths.
    connect_for(window, view, "drag-data-received", G_CALLBACK(&on_drag_data_received));
    connect_for(window, view, "drag-drop", G_CALLBACK(&on_drag_drop));
    connect_for(window, view, "drag-leave", G_CALLBACK(&on_drag_leave));
}

} // namespace tobrin::desktop
