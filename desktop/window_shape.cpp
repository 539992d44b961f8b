#include "desktop/window_shape.h"

#include <algorithm>
#include <cmath>

namespace tobrin::desktop {

std::vector<PhysicalRect> rounded_rect_spans(const PhysicalRect& rect, int radius)
{
    std::vector<PhysicalRect> spans;
    if (rect.width <= 0 || rect.height <= 0)
        return spans;
    int r = std::clamp(radius, 0, std::min(rect.width, rect.height) / 2);
    // Rows of the top and bottom bands, mirrored; each is cut at both ends by the
    // corner circle, whose centre lies r pixels in from both edges.
    for (int row = 0; row < r; ++row) {
        double dy = r - (row + 0.5);
        int inset = static_cast<int>(std::ceil(r - std::sqrt(static_cast<double>(r) * r - dy * dy) - 0.5));
        int width = rect.width - 2 * inset;
        if (width <= 0)
            continue;
        spans.push_back({ rect.x + inset, rect.y + row, width, 1 });
        spans.push_back({ rect.x + inset, rect.y + rect.height - 1 - row, width, 1 });
    }
    if (rect.height - 2 * r > 0)
        spans.push_back({ rect.x, rect.y + r, rect.width, rect.height - 2 * r });
    return spans;
}

} // namespace tobrin::desktop
