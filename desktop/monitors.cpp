/*
 * Reports the monitors and the pointer in physical pixels, computed from GDK's logical ones. The
 * App methods that query GDK do so in a task given to the loop's call(), so a caller on another
 * thread blocks until the main thread has run it. What comes back is plain data, a snapshot that
 * does not follow later monitor changes.
 */
#include "desktop/monitors.h"

#include "desktop/app_impl.h"

#include <cmath>

namespace tobrin::desktop {

PhysicalRect to_physical(const GdkRectangle& rect, double scale)
{
    // Position and size are rounded separately, halves away from zero: at scale 1.5, x = 101 gives
    // 151.5 and so 152.
    return { static_cast<int>(std::lround(rect.x * scale)), static_cast<int>(std::lround(rect.y * scale)),
             static_cast<int>(std::lround(rect.width * scale)), static_cast<int>(std::lround(rect.height * scale)) };
}

// Calls GDK directly, so it belongs on the main thread; the callers here reach it inside call().
MonitorInfo monitor_info(GdkMonitor* monitor)
{
    MonitorInfo info;
    const char* model = gdk_monitor_get_model(monitor);
    // GDK may know no model, and a std::string must not be built from null.
    info.name = model ? model : "";
    info.scale_factor = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    info.bounds = to_physical(geometry, info.scale_factor);
    GdkRectangle work_area;
    gdk_monitor_get_workarea(monitor, &work_area);
    info.work_area = to_physical(work_area, info.scale_factor);
    return info;
}

std::optional<PhysicalPosition> App::cursor_position()
{
    auto result = m_impl->loop->call([]() -> std::optional<PhysicalPosition> {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
        // Scaled by the same factor as the bounds of the monitor under the pointer, so the two can
        // be compared.
        return PhysicalPosition { x * scale, y * scale };
    });
    // The outer optional is empty when the loop ended first, the inner one when there is no
    // pointer.
    return result ? *result : std::nullopt;
}

std::vector<MonitorInfo> App::monitors()
{
    auto result = m_impl->loop->call([] {
        std::vector<MonitorInfo> all;
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
            all.push_back(monitor_info(gdk_display_get_monitor(display, i)));
        return all;
    });
    return result.value_or(std::vector<MonitorInfo> {});
}

std::optional<MonitorInfo> App::primary_monitor()
{
    auto result = m_impl->loop->call([]() -> std::optional<MonitorInfo> {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        // A display may name no primary monitor; the first one listed then stands in.
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return std::nullopt;
        return monitor_info(monitor);
    });
    return result ? *result : std::nullopt;
}

std::optional<MonitorInfo> App::monitor_from_point(PhysicalPosition point)
{
    for (const auto& monitor : monitors()) {
        const auto& b = monitor.bounds;
        // Right and bottom edges are exclusive: with x = 0 and width 1920, 1919 is inside and 1920
        // is not.
        if (point.x >= b.x && point.y >= b.y && point.x < b.x + b.width && point.y < b.y + b.height)
            return monitor;
    }
    return std::nullopt;
}

} // namespace tobrin::desktop
