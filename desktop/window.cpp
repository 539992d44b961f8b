/*
 * Carries out a window's operations on the GTK main thread, whichever thread asks. Nearly every
 * method hands a small body to on_main, which waits for it and turns a vanished window or an ended
 * loop into an error. Positions, frame sizes and regions cross this interface in physical pixels,
 * while GTK works in logical ones, so the bodies convert by the window's scale factor; set_size
 * takes logical pixels. The native handles are filled in when the window is built and cleared when
 * it is destroyed, and on_main checks them on each call.
 */
#include "desktop/app_impl.h"
#include "desktop/monitors.h"
#include "desktop/window_shape.h"

#include <cmath>

namespace tobrin::desktop {

// Native starts without handles: until build_window fills them in, calls through on_main give
// WindowNotFound.
Window::Window(App& app, std::string label)
    : m_app(app)
    , m_label(std::move(label))
    , m_native(std::make_unique<Native>())
{
}

Window::~Window() = default;

template<typename T, typename F>
std::expected<T, DesktopError> Window::on_main(F&& body)
{
    // Starts as WindowNotFound and stays so when the posted task finds the GTK window already
    // gone. The handle is tested inside the task, on the main thread, because a window can be
    // destroyed between the call and its turn. As the call waits for the task, bodies may capture
    // the caller's locals by reference.
    std::expected<T, DesktopError> result = std::unexpected(DesktopError(DesktopErrorKind::WindowNotFound, m_label));
    bool ran = m_app.main_loop().post_and_wait([&] {
        if (m_native && m_native->window)
            result = body(GTK_WINDOW(m_native->window));
    });
    if (!ran)
        return std::unexpected(DesktopError(DesktopErrorKind::LoopEnded));
    return result;
}

namespace {
using Done = std::expected<void, DesktopError>;
double window_scale(GtkWindow* window)
{
    // GTK gives a whole number; as a double it lets the divisions below drop fractions only at the
    // final cast.
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}
} // namespace

Done Window::show()
{
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_widget_show(GTK_WIDGET(window));
        return {};
    });
}

Done Window::hide()
{
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_widget_hide(GTK_WIDGET(window));
        return {};
    });
}

Done Window::set_focus()
{
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_window_present(window);
        return {};
    });
}

Done Window::minimize()
{
    // A request to the window manager, which may carry it out later or not at all: is_minimized
    // asked right after may still say no.
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_window_iconify(window);
        return {};
    });
}

Done Window::unminimize()
{
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_window_deiconify(window);
        return {};
    });
}

Done Window::close()
{
    // Asks as the title bar's button does: the delete-event handler may prevent it, so success
    // here means only that the request was made.
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_window_close(window);
        return {};
    });
}

Done Window::destroy()
{
    // Skips the close request, so no handler can prevent it. The destroy signal clears the native
    // handles, and later calls give WindowNotFound.
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_widget_destroy(GTK_WIDGET(window));
        return {};
    });
}

std::expected<bool, DesktopError> Window::is_visible()
{
    return on_main<bool>([](GtkWindow* window) -> std::expected<bool, DesktopError> {
        return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
    });
}

std::expected<bool, DesktopError> Window::is_minimized()
{
    return on_main<bool>([](GtkWindow* window) -> std::expected<bool, DesktopError> {
        // A window has no GdkWindow before it is realized; it then counts as not minimized.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    });
}

std::expected<bool, DesktopError> Window::is_focused()
{
    return on_main<bool>(
        [](GtkWindow* window) -> std::expected<bool, DesktopError> { return gtk_window_is_active(window) != FALSE; });
}

Done Window::set_size(double width, double height)
{
    return on_main<void>([&](GtkWindow* window) -> Done {
        // GTK refuses sizes below one, so 0.4, cut to 0, becomes 1.
        int w = std::max(1, static_cast<int>(width));
        int h = std::max(1, static_cast<int>(height));
        // A fixed-size window follows its child's size request, so resizing the window alone would
        // have no effect.
        if (!gtk_window_get_resizable(window) && m_native->view)
            gtk_widget_set_size_request(GTK_WIDGET(m_native->view), w, h);
        gtk_window_resize(window, w, h);
        return {};
    });
}

Done Window::set_position(PhysicalPosition position)
{
    return on_main<void>([&](GtkWindow* window) -> Done {
        // Physical to logical, cut toward zero: at scale 2, x 301 becomes 150.
        double scale = window_scale(window);
        gtk_window_move(window, static_cast<int>(position.x / scale), static_cast<int>(position.y / scale));
        return {};
    });
}

namespace {
// The window's frame (decorations included) in physical pixels.
std::expected<PhysicalRect, DesktopError> physical_frame(GtkWindow* window)
{
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk)
        return std::unexpected(DesktopError(DesktopErrorKind::WindowNotFound, "not realized"));
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return to_physical(frame, window_scale(window));
}
} // namespace

std::expected<PhysicalPosition, DesktopError> Window::outer_position()
{
    return on_main<PhysicalPosition>([](GtkWindow* window) -> std::expected<PhysicalPosition, DesktopError> {
        auto frame = physical_frame(window);
        if (!frame)
            return std::unexpected(frame.error());
        return PhysicalPosition { frame->x, frame->y };
    });
}

std::expected<PhysicalSize, DesktopError> Window::outer_size()
{
    return on_main<PhysicalSize>([](GtkWindow* window) -> std::expected<PhysicalSize, DesktopError> {
        auto frame = physical_frame(window);
        if (!frame)
            return std::unexpected(frame.error());
        return PhysicalSize { frame->width, frame->height };
    });
}

std::expected<PhysicalSize, DesktopError> Window::inner_size()
{
    return on_main<PhysicalSize>([](GtkWindow* window) -> std::expected<PhysicalSize, DesktopError> {
        // The content's size without the decorations that outer_size counts: a logical width of
        // 400 at scale 2 gives 800.
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        double scale = window_scale(window);
        return PhysicalSize { static_cast<int>(width * scale), static_cast<int>(height * scale) };
    });
}

std::expected<double, DesktopError> Window::scale_factor()
{
    return on_main<double>(
        [](GtkWindow* window) -> std::expected<double, DesktopError> { return window_scale(window); });
}

std::expected<std::optional<MonitorInfo>, DesktopError> Window::current_monitor()
{
    using Result = std::expected<std::optional<MonitorInfo>, DesktopError>;
    return on_main<std::optional<MonitorInfo>>([](GtkWindow* window) -> Result {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
        // No monitor, as for a window not yet realized, is an empty success and not an error.
        if (!monitor)
            return std::optional<MonitorInfo> {};
        return std::optional<MonitorInfo>(monitor_info(monitor));
    });
}

Done Window::set_ignore_cursor_events(bool ignore)
{
    // An empty region lets the pointer through to whatever lies below; no region gives the whole
    // window its input back.
    if (ignore)
        return set_input_region(PhysicalRect { 0, 0, 0, 0 });
    return set_input_region(std::nullopt);
}

Done Window::set_input_region(std::optional<PhysicalRect> region)
{
    return on_main<void>([&](GtkWindow* window) -> Done {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        if (!gdk)
            return std::unexpected(DesktopError(DesktopErrorKind::WindowNotFound, "not realized"));
        // Synced, not only queued: the pointer may cross the edge right after this
        // returns, and the caller counts on the new shape being in force.
        if (!region) {
            gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
            gdk_display_sync(gdk_window_get_display(gdk));
            return {};
        }
        // Cut to logical pixels: at scale 2 a width of 301 becomes 150, and a width of 1 becomes
        // 0. A side of 0 makes the region empty, and the window then takes no pointer input at
        // all.
        double scale = window_scale(window);
        cairo_rectangle_int_t rect { static_cast<int>(region->x / scale), static_cast<int>(region->y / scale),
                                     static_cast<int>(region->width / scale),
                                     static_cast<int>(region->height / scale) };
        cairo_region_t* shape = rect.width > 0 && rect.height > 0 ? cairo_region_create_rectangle(&rect)
                                                                  : cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, shape, 0, 0);
        cairo_region_destroy(shape);
        gdk_display_sync(gdk_window_get_display(gdk));
        return {};
    });
}

namespace {

// Kept on the GTK window itself, so that the screen's signal, connected for as long as
// the window lives, finds it there.
struct VisibleShape {
    PhysicalRect rect;          // physical pixels
    double corner_radius { 0 }; // logical pixels
};
constexpr const char* kVisibleShapeKey = "tobrin-visible-shape";
// Separate from the shape's key, so that clearing or replacing the shape does not connect the
// signal a second time.
constexpr const char* kFollowsCompositingKey = "tobrin-follows-compositing";

void apply_visible_shape(GtkWidget* top)
{
    auto* shape = static_cast<VisibleShape*>(g_object_get_data(G_OBJECT(top), kVisibleShapeKey));
    // With no stored shape, or on a composited screen where transparent pixels blend by
    // themselves, clipping is removed. Otherwise the window is cut to the shape. Run again
    // whenever compositing goes on or off, so it must also undo its earlier result.
    if (!shape || gdk_screen_is_composited(gtk_widget_get_screen(top))) {
        gtk_widget_shape_combine_region(top, nullptr);
        return;
    }
    // GTK takes the shape in logical pixels and scales it itself.
    int scale = std::max(1, gtk_widget_get_scale_factor(top));
    // The position rounds down and the size rounds up: at scale 2, x 5 becomes 2 and width 301
    // becomes 151.
    PhysicalRect logical { shape->rect.x / scale, shape->rect.y / scale, (shape->rect.width + scale - 1) / scale,
                           (shape->rect.height + scale - 1) / scale };
    cairo_region_t* region = cairo_region_create();
    // The rounded rectangle is put together from plain ones, since a cairo region holds only
    // rectangles. The radius is already logical and is rounded, not scaled.
    for (const auto& span : rounded_rect_spans(logical, static_cast<int>(std::lround(shape->corner_radius)))) {
        cairo_rectangle_int_t rectangle { span.x, span.y, span.width, span.height };
        cairo_region_union_rectangle(region, &rectangle);
    }
    gtk_widget_shape_combine_region(top, region);
    cairo_region_destroy(region);
}

void on_composited_changed(GdkScreen*, gpointer top)
{
    apply_visible_shape(GTK_WIDGET(top));
}

} // namespace

Done Window::set_visible_shape(std::optional<PhysicalRect> shape, double corner_radius)
{
    return on_main<void>([&](GtkWindow* window) -> Done {
        GtkWidget* top = GTK_WIDGET(window);
        if (!g_object_get_data(G_OBJECT(top), kFollowsCompositingKey)) {
            // Disconnected by GLib when the window goes.
            g_signal_connect_object(gtk_widget_get_screen(top), "composited-changed",
                                    G_CALLBACK(&on_composited_changed), top, static_cast<GConnectFlags>(0));
            g_object_set_data(G_OBJECT(top), kFollowsCompositingKey, GINT_TO_POINTER(1));
        }
        // Replacing or clearing the entry runs the deleter of the old shape, and so does the
        // window's end. This comes before apply_visible_shape, which reads the entry.
        if (shape)
            g_object_set_data_full(G_OBJECT(top), kVisibleShapeKey, new VisibleShape { *shape, corner_radius },
                                   [](gpointer data) { delete static_cast<VisibleShape*>(data); });
        else
            g_object_set_data(G_OBJECT(top), kVisibleShapeKey, nullptr);
        apply_visible_shape(top);
        // Before the window is realized there is nothing to sync; GTK keeps the shape and applies
        // it on realizing.
        if (GdkWindow* gdk = gtk_widget_get_window(top))
            gdk_display_sync(gdk_window_get_display(gdk));
        return {};
    });
}

Done Window::set_webview_visible(bool visible)
{
    return on_main<void>([&](GtkWindow*) -> Done {
        // The view needs no check of its own: forget clears it together with the window, which
        // on_main has tested.
        gtk_widget_set_visible(GTK_WIDGET(m_native->view), visible);
        return {};
    });
}

std::expected<std::string, DesktopError> Window::url()
{
    return on_main<std::string>([&](GtkWindow*) -> std::expected<std::string, DesktopError> {
        const char* uri = webkit_web_view_get_uri(m_native->view);
        // Null before anything was loaded, given as an empty string. Copied here because the text
        // belongs to the view.
        return std::string(uri ? uri : "");
    });
}

void Window::emit(std::string_view event, const nlohmann::json& payload)
{
    // Addressed by label through the app and not run by on_main, so the caller learns nothing of a
    // missing window.
    m_app.emit_to(m_label, event, payload);
}

} // namespace tobrin::desktop
