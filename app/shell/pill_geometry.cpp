/*
 * Works out the pill's placement from plain numbers, without touching a window. Logical sizes are
 * multiplied by the monitor's scale, then brought to whole pixels through saturate: the window's
 * size is truncated, while the clickable zone is rounded outward.
 */
#include "app/shell/pill_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tobrin::app {

namespace {

int saturate(double value)
{
    // Checked first because clamp lets a NaN through, and converting that to int is undefined.
    if (std::isnan(value))
        return 0;
    constexpr double kMax = std::numeric_limits<int>::max();
    constexpr double kMin = std::numeric_limits<int>::min();
    return static_cast<int>(std::clamp(value, kMin, kMax));
}

} // namespace

PillEdge pill_edge(store::OverlayPosition position)
{
    return position == store::OverlayPosition::TopCenter ? PillEdge::Top : PillEdge::Bottom;
}

int scaled_pixels(double logical, double scale)
{
    return saturate(std::trunc(logical * scale));
}

PixelRect pill_window_rect(const PixelRect& work_area, double scale, PillEdge edge)
{
    std::int64_t width = scaled_pixels(kPillWindowWidth, scale);
    std::int64_t height = scaled_pixels(kPillWindowHeight, scale);
    std::int64_t gap = scaled_pixels(kPillWindowGap, scale);
    // On a 1920 x 1080 work area at 0,0 with scale 1.5, the window is 630 x 210 and the gap 18, so
    // x is 645 and y is 18 at the top or 852 at the bottom. A work area narrower than the window
    // gives an x left of its edge.
    std::int64_t x = work_area.x + (static_cast<std::int64_t>(work_area.width) - width) / 2;
    std::int64_t y = edge == PillEdge::Top ? work_area.y + gap : work_area.y + work_area.height - gap - height;
    return { saturate(static_cast<double>(x)), saturate(static_cast<double>(y)), static_cast<int>(width),
             static_cast<int>(height) };
}

bool pill_is_live(const PillLook& look)
{
    bool recording = look.state == RecordingState::Listening || look.state == RecordingState::Locked;
    return look.style == store::OverlayStyle::Full && recording && look.has_live_text;
}

bool pill_is_wide(const PillLook& look)
{
    return pill_is_live(look) || look.state == RecordingState::Error;
}

PixelRect pill_hit_zone(int window_width, int window_height, double scale, PillEdge edge, const PillLook& look)
{
    // The zone is also the window's visible shape where nothing composites: a pill
    // larger than it would be cut, a smaller one would leave a dark band.
    bool live = pill_is_live(look);
    bool error = !live && pill_is_wide(look);
    double width = (live ? kLivePillWidth : error ? kErrorPillWidth : kCompactPillWidth) * scale;
    double height = (live ? kLivePillHeight : error ? kErrorPillHeight : kCompactPillHeight) * scale;
    double padding = kPillFramePadding * scale;
    double left = (window_width - width) * 0.5;
    double top = edge == PillEdge::Top ? padding : window_height - padding - height;
    // The edges are rounded, not the size: a compact pill 390 wide in a 631-pixel window spans
    // 120.5 to 510.5, so the zone runs from 120 to 511 and is 391 wide.
    int x = saturate(std::floor(left));
    int y = saturate(std::floor(top));
    int right = saturate(std::ceil(left + width));
    int bottom = saturate(std::ceil(top + height));
    return { x, y, right - x, bottom - y };
}

} // namespace tobrin::app
