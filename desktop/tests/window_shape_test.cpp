/*
 * Checks the spans that make up a rounded rectangle by probing them pixel by pixel, not by
 * comparing them with a fixed list, so the same shape cut into other spans still passes. One
 * helper tells whether a point is covered and the other adds up the spans' areas; the two together
 * reveal overlaps, and the area is then held against the geometric one.
 */
#include "desktop/window_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tobrin::desktop {
namespace {

// The right and bottom edges are outside: a span at x 80 with width 260 covers columns 80 to 339.
bool covers(const std::vector<PhysicalRect>& spans, int x, int y)
{
    for (const auto& span : spans)
        if (x >= span.x && y >= span.y && x < span.x + span.width && y < span.y + span.height)
            return true;
    return false;
}

// A pixel held by two spans counts twice here, which is what the overlap check relies on.
long area(const std::vector<PhysicalRect>& spans)
{
    long total = 0;
    for (const auto& span : spans)
        total += static_cast<long>(span.width) * span.height;
    return total;
}

TEST(RoundedRectSpans, CoverTheRoundedRectangleAndNothingElse)
{
    struct Case {
        const char* name;
        PhysicalRect rect;
        int radius;
        // For 100 by 20 with radius 50 this is 10, half of the height.
        int effective_radius; // after clamping to half the shorter side
    };
    const Case cases[] = {
        { "the compact pill, ends fully round", { 80, 76, 260, 56 }, 28, 28 },
        { "the live pill", { 10, 4, 400, 128 }, 28, 28 },
        { "a radius larger than the rectangle allows", { 0, 0, 100, 20 }, 50, 10 },
        { "square corners", { 5, 5, 30, 10 }, 0, 0 },
        { "odd sizes", { 3, 7, 41, 23 }, 9, 9 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spans = rounded_rect_spans(c.rect, c.radius);
        const auto& r = c.rect;
        // Every pixel is inside the rectangle, and covered once.
        EXPECT_EQ(covers(spans, r.x - 1, r.y + r.height / 2), false);
        EXPECT_EQ(covers(spans, r.x + r.width, r.y + r.height / 2), false);
        EXPECT_EQ(covers(spans, r.x + r.width / 2, r.y - 1), false);
        EXPECT_EQ(covers(spans, r.x + r.width / 2, r.y + r.height), false);
        long covered = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                covered += covers(spans, x, y);
        // The loop counts a pixel once however many spans hold it. A larger area therefore means
        // an overlap, or a span reaching outside the rectangle.
        EXPECT_EQ(covered, area(spans)) << "overlapping spans";
        // The middle of every edge is in; the corners are out unless they are square.
        EXPECT_TRUE(covers(spans, r.x, r.y + r.height / 2));
        EXPECT_TRUE(covers(spans, r.x + r.width - 1, r.y + r.height / 2));
        EXPECT_TRUE(covers(spans, r.x + r.width / 2, r.y));
        EXPECT_TRUE(covers(spans, r.x + r.width / 2, r.y + r.height - 1));
        bool square = c.effective_radius == 0;
        EXPECT_EQ(covers(spans, r.x, r.y), square);
        EXPECT_EQ(covers(spans, r.x + r.width - 1, r.y), square);
        EXPECT_EQ(covers(spans, r.x, r.y + r.height - 1), square);
        EXPECT_EQ(covers(spans, r.x + r.width - 1, r.y + r.height - 1), square);
        // The area of a rectangle less its four corners' outside of a quarter circle,
        // within the pixels along the arcs.
        double exact = static_cast<double>(r.width) * r.height
                       - (4 - std::numbers::pi) * c.effective_radius * c.effective_radius;
        // For 260 by 56 with radius 28 the exact area is about 14560 - 673 = 13887, and the spans
        // may differ by 57 pixels. Square corners leave a tolerance of 1.
        EXPECT_NEAR(static_cast<double>(area(spans)), exact, 2.0 * c.effective_radius + 1);
    }
}

TEST(RoundedRectSpans, AnEmptyRectangleHasNone)
{
    // A zero width and a negative height both count as empty, even with a radius that is not zero.
    EXPECT_TRUE(rounded_rect_spans({ 0, 0, 0, 56 }, 28).empty());
    EXPECT_TRUE(rounded_rect_spans({ 0, 0, 260, -1 }, 28).empty());
}

} // namespace
} // namespace tobrin::desktop
