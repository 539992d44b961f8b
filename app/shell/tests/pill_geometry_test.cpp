#include "app/shell/pill_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tobrin::app;
using tobrin::store::OverlayPosition;
using tobrin::store::OverlayStyle;

TEST(PillWindowRect, SitsCentredTwelvePixelsFromTheWorkAreaEdge)
{
    struct Case {
        const char* name;
        PixelRect work_area;
        double scale;
        PillEdge edge;
        PixelRect expected;
    };
    const Case cases[] = {
        // 420 x 140 at 1.5 is 630 x 210; 1040 - 18 - 210 = 812.
        { "scaled bottom", { 0, 0, 1920, 1040 }, 1.5, PillEdge::Bottom, { 645, 812, 630, 210 } },
        { "scaled top", { 0, 0, 1920, 1040 }, 1.5, PillEdge::Top, { 645, 18, 630, 210 } },
        { "test screen", { 0, 0, 1280, 800 }, 1, PillEdge::Bottom, { 430, 648, 420, 140 } },
        // A second monitor to the right, with a panel at its top.
        { "offset monitor", { 1920, 32, 2560, 1408 }, 2, PillEdge::Top, { 2780, 56, 840, 280 } },
        // Odd widths truncate toward zero, also when the area is narrower than the pill.
        { "odd width", { 0, 0, 1001, 700 }, 1, PillEdge::Bottom, { 290, 548, 420, 140 } },
        { "narrow area", { 100, 0, 399, 300 }, 1, PillEdge::Bottom, { 90, 148, 420, 140 } },
        // 420 x 1.25 = 525, 140 x 1.25 = 175, 12 x 1.25 = 15.
        { "fractional scale", { 0, 0, 1600, 900 }, 1.25, PillEdge::Bottom, { 537, 710, 525, 175 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pill_window_rect(c.work_area, c.scale, c.edge), c.expected);
    }
}

TEST(ScaledPixels, TruncatesAndSaturates)
{
    EXPECT_EQ(scaled_pixels(12, 1.75), 21);
    EXPECT_EQ(scaled_pixels(140, 1.5), 210);
    EXPECT_EQ(scaled_pixels(420, 1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(scaled_pixels(420, -1e12), std::numeric_limits<int>::min());
    EXPECT_EQ(scaled_pixels(420, std::nan("")), 0);
}

TEST(PillEdge, OnlyTopCentreIsAtTheTop)
{
    EXPECT_EQ(pill_edge(OverlayPosition::TopCenter), PillEdge::Top);
    EXPECT_EQ(pill_edge(OverlayPosition::BottomCenter), PillEdge::Bottom);
    EXPECT_EQ(pill_edge(OverlayPosition::Hidden), PillEdge::Bottom);
}

TEST(PillHitZone, CoversThePillTheWayThePageDrawsIt)
{
    using S = RecordingState;
    struct Case {
        const char* name;
        double scale;
        PillEdge edge;
        PillLook look;
        PixelRect expected;
    };
    const Case cases[] = {
        // The compact row: 260 x 56, 8 px from the window's edge.
        { "compact listening",
          1,
          PillEdge::Bottom,
          { OverlayStyle::Compact, S::Listening, true },
          { 80, 76, 260, 56 } },
        { "compact at the top", 1, PillEdge::Top, { OverlayStyle::Compact, S::Listening, false }, { 80, 8, 260, 56 } },
        // The live style is as narrow until the first words arrive.
        { "live, no text yet", 1, PillEdge::Bottom, { OverlayStyle::Full, S::Listening, false }, { 80, 76, 260, 56 } },
        // Then 400 wide with up to three lines of text under the row: the cancel
        // button at the right end takes clicks.
        { "live with text", 1, PillEdge::Bottom, { OverlayStyle::Full, S::Listening, true }, { 10, 4, 400, 128 } },
        { "live locked", 1, PillEdge::Top, { OverlayStyle::Full, S::Locked, true }, { 10, 8, 400, 128 } },
        // It narrows again once transcription starts, and in every other state.
        { "live transcribing",
          1,
          PillEdge::Bottom,
          { OverlayStyle::Full, S::Transcribing, true },
          { 80, 76, 260, 56 } },
        // A failure's sentence takes the wide pill in either style, so no language's
        // text is cut.
        { "live error", 1, PillEdge::Bottom, { OverlayStyle::Full, S::Error, true }, { 10, 4, 400, 128 } },
        { "compact error at the top",
          1,
          PillEdge::Top,
          { OverlayStyle::Compact, S::Error, false },
          { 10, 8, 400, 128 } },
        { "live idle", 1, PillEdge::Bottom, { OverlayStyle::Full, S::Idle, true }, { 80, 76, 260, 56 } },
        // Scaled: 630 x 210 window, pill 390 x 84 (compact) or 600 x 192 (live).
        { "compact at 1.5",
          1.5,
          PillEdge::Bottom,
          { OverlayStyle::Compact, S::Listening, false },
          { 120, 114, 390, 84 } },
        { "live at 1.5", 1.5, PillEdge::Bottom, { OverlayStyle::Full, S::Listening, true }, { 15, 6, 600, 192 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int width = scaled_pixels(kPillWindowWidth, c.scale);
        int height = scaled_pixels(kPillWindowHeight, c.scale);
        PixelRect zone = pill_hit_zone(width, height, c.scale, c.edge, c.look);
        EXPECT_EQ(zone, c.expected);
        // Always inside the window, whatever the style.
        EXPECT_GE(zone.x, 0);
        EXPECT_GE(zone.y, 0);
        EXPECT_LE(zone.x + zone.width, width);
        EXPECT_LE(zone.y + zone.height, height);
    }
}

TEST(PillHitZone, RoundsOutwardSoThePillsEdgesTakeClicks)
{
    // A frame one pixel wider than asked for puts the pill at 80.5 .. 340.5.
    PixelRect zone = pill_hit_zone(421, 140, 1, PillEdge::Bottom,
                                   { OverlayStyle::Compact, RecordingState::Idle, false });
    EXPECT_EQ(zone, (PixelRect { 80, 76, 261, 56 }));
}
