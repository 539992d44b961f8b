#pragma once

// The outline a window is cut to where the screen has no compositing manager: there an
// RGBA window's transparent pixels show as black, so a window whose page draws a
// rounded shape on a clear background is cut to that shape instead.

#include "desktop/app.h"

#include <vector>

namespace tobrin::desktop {

// A rectangle with corners rounded by `radius` pixels (at most half its shorter side),
// as rows of whole pixels: a pixel is in when its centre is. Empty for an empty
// rectangle.
std::vector<PhysicalRect> rounded_rect_spans(const PhysicalRect&, int radius);

} // namespace tobrin::desktop
