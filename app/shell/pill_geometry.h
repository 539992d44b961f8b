#pragma once

// Where the pill window goes and which part of it takes the mouse. The window is a
// fixed 420 x 140 (logical) transparent frame; the pill the page draws inside it is
// smaller and changes size with the style and the dictation, so only the pill's own
// rectangle takes clicks and the rest of the frame lets them through to whatever lies
// beneath.

#include "app/core/recording_status.h"
#include "tobrin-store/settings.h"

#include <cstdint>

namespace tobrin::app {

struct PixelRect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    bool operator==(const PixelRect&) const = default;
};

enum class PillEdge { Top, Bottom };

inline constexpr double kPillWindowWidth = 420;
inline constexpr double kPillWindowHeight = 140;
inline constexpr double kPillWindowGap = 12;   // between the window and the work area's edge
inline constexpr double kPillFramePadding = 8; // the page's frame around the pill

// The pill as the page lays it out, in logical pixels: the compact row, and the live
// pill with the most live text it shows (three lines under the row).
inline constexpr double kCompactPillWidth = 260;
inline constexpr double kCompactPillHeight = 56;
inline constexpr double kLivePillWidth = 400;
inline constexpr double kLivePillHeight = 56 + 58 + 14;
// A failure's whole sentence, in any language, wraps inside the live pill's rectangle.
inline constexpr double kErrorPillWidth = kLivePillWidth;
inline constexpr double kErrorPillHeight = kLivePillHeight;
// The page's rounding of the pill's corners.
inline constexpr double kPillCornerRadius = 28;

// "top_center" puts the pill at the top; everything else at the bottom.
PillEdge pill_edge(store::OverlayPosition);

// A product of a logical size and a scale, as a whole number of physical pixels:
// truncated toward zero, saturating at the 32-bit range, 0 for a value that is not a
// number.
int scaled_pixels(double logical, double scale);

// The window's rectangle in physical pixels on a monitor whose work area (physical
// pixels) and scale are given: centred horizontally, 12 logical pixels from the edge.
PixelRect pill_window_rect(const PixelRect& work_area, double scale, PillEdge);

// What the pill looks like at a moment.
struct PillLook {
    store::OverlayStyle style { store::OverlayStyle::Full };
    RecordingState state { RecordingState::Idle };
    bool has_live_text { false };
    bool operator==(const PillLook&) const = default;
};

// Whether the page shows the wide pill with live text: the live style, while
// recording, once there is live text.
bool pill_is_live(const PillLook&);

// Whether the page shows the wide pill: with live text, or with a failure's sentence.
bool pill_is_wide(const PillLook&);

// The pill's rectangle inside a window of `window_width` x `window_height` physical
// pixels, in window coordinates: centred horizontally, inside the frame's padding at
// the pill's edge. Whole pixels covering the pill entirely (edges included).
PixelRect pill_hit_zone(int window_width, int window_height, double scale, PillEdge, const PillLook&);

} // namespace tobrin::app
