/*
 * Runs webkit_environment() over tables of cases and checks the settings it returns by name. One
 * table varies the folder of device nodes while the user's compositing choice stays unset; the
 * other varies that choice over a folder the test puts nothing into. Both read the result through
 * one lookup helper, and SCOPED_TRACE puts the case's name into a failure.
 */
#include "desktop/web_context_drawing.h"

#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tobrin::desktop {
namespace {

// A missing setting gives "<unset>" and not an empty text, so a failure tells a setting left out
// from one set to nothing.
std::string drawing_setting_value(const std::vector<EnvironmentSetting>& settings, std::string_view name)
{
    for (const auto& one : settings)
        if (one.name == name)
            return one.value;
    return "<unset>";
}

// A render node is always named, so that WebKit never opens EGL in this process to
// look for one: where there is none, the stand-in that is no GPU.
TEST(WebKitEnvironment, NamesTheFirstRenderNodeOfTheFolderAndTheStandInWhereThereIsNone)
{
    struct Case {
        const char* name;
        std::vector<std::string> nodes; // empty: no folder at all
        std::string expected;           // "<none>": the stand-in named
    };
    const Case cases[] = {
        { "no GPU, no folder", {}, "<none>" },
        { "a primary node alone", { "card0" }, "<none>" },
        { "the primary node is not a render node", { "card0", "renderD129", "renderD128" }, "renderD128" },
        { "numbers compare as numbers, not as text", { "renderD1000", "renderD130" }, "renderD130" },
        { "a second GPU alone", { "card1", "renderD129" }, "renderD129" },
        { "names that only look like render nodes", { "card0", "renderD", "renderD12x", "renderD131" }, "renderD131" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tobrin::testing::TempFolder root;
        auto dri = root / "dri";
        // Plain empty files stand for the devices, so the cases differ by file names alone.
        for (const auto& node : c.nodes)
            tobrin::testing::write_text(dri / node, "");
        auto settings = webkit_environment(std::nullopt, dri);
        // For card0, renderD129 and renderD128 the setting must be the full path of renderD128,
        // the lowest number, whatever order the files were made in.
        EXPECT_EQ(drawing_setting_value(settings, "WEBKIT_WEB_RENDER_DEVICE_FILE"),
                  c.expected == "<none>" ? std::string(kNoRenderNode) : (dri / c.expected).string());
    }
}

TEST(WebKitEnvironment, KeepsTheGraphicsSwitchesWhereTheUserTurnedCompositingOn)
{
    struct Case {
        const char* name;
        std::optional<std::string_view> user_compositing;
        bool drawn_without_gl;
    };
    const Case cases[] = {
        { "not set", std::nullopt, true },
        { "turned off", "1", true },
        { "set empty, which WebKit reads as off", "", true },
        { "turned on", "0", false },
    };
    tobrin::testing::TempFolder root;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = webkit_environment(c.user_compositing, root.path());
        // Compositing or not, the monitor is none of the drawing's business.
        EXPECT_EQ(drawing_setting_value(settings, kNoMemoryPressureMonitor), "1");
        if (!c.drawn_without_gl) {
            // The count catches what lookups by name would miss: with "0" the monitor's setting is
            // the whole list, so a render node named here as well would fail.
            EXPECT_EQ(settings.size(), 1u);
            continue;
        }
        EXPECT_EQ(drawing_setting_value(settings, "WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
        EXPECT_EQ(drawing_setting_value(settings, "WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
        EXPECT_EQ(drawing_setting_value(settings, "GDK_GL"), "disable");
    }
}

} // namespace
} // namespace tobrin::desktop
