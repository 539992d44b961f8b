/*
 * Checks how desktop_preferences reduces the many settings of a DesktopAppearance to two answers,
 * dark and reduced motion. Each case starts from the same light baseline, changes one or two
 * fields and compares both answers, so a setting that spills over into the wrong one fails too.
 * The appearances are filled in by hand, not read from a running desktop.
 */
#include "desktop/desktop_preferences.h"

#include <gtest/gtest.h>

namespace tobrin::desktop {
namespace {

// Each row is a way a desktop says dark or animations off, or seems to without saying it.
TEST(DesktopPreferencesFrom, EachSourceOfTheDesktopCounts)
{
    struct Case {
        const char* name;
        DesktopAppearance appearance;
        // Dark first, then reduced motion; the second is the opposite of GTK's setting, so
        // animations off gives { false, true }.
        DesktopPreferences expected;
    };
    auto with = [](auto change) {
        DesktopAppearance appearance;
        appearance.gtk_theme_name = "Adwaita";
        change(appearance);
        return appearance;
    };
    // A theme name counts as dark by its "-dark" ending in either case: "Breeze-Dark" does,
    // "Darkish" does not. Of the portal's colour schemes only 1 turns the page dark; 0 and 2 leave
    // it light.
    const Case cases[] = {
        { "a light desktop", with([](auto&) {}), { false, false } },
        { "GTK prefers dark", with([](auto& a) { a.gtk_prefers_dark = true; }), { true, false } },
        { "a dark theme's name", with([](auto& a) { a.gtk_theme_name = "Yaru-dark"; }), { true, false } },
        { "a dark theme's name in capitals", with([](auto& a) { a.gtk_theme_name = "Breeze-Dark"; }), { true, false } },
        { "a theme that only has dark in its name",
          with([](auto& a) { a.gtk_theme_name = "Darkish"; }),
          { false, false } },
        { "GTK_THEME's dark variant", with([](auto& a) { a.gtk_theme_variable = "Adwaita:dark"; }), { true, false } },
        { "GTK_THEME names a dark theme",
          with([](auto& a) { a.gtk_theme_variable = "Adwaita-dark"; }),
          { true, false } },
        { "GTK_THEME light over a dark setting",
          with([](auto& a) {
              a.gtk_theme_name = "Adwaita-dark";
              // A theme named in the variable replaces the one in the settings, so "Adwaita" wins
              // over "Adwaita-dark".
              a.gtk_theme_variable = "Adwaita";
          }),
          { false, false } },
        { "GTK_THEME set empty leaves the setting",
          with([](auto& a) {
              a.gtk_theme_name = "Adwaita-dark";
              a.gtk_theme_variable = "";
          }),
          { true, false } },
        { "the portal prefers dark", with([](auto& a) { a.portal_color_scheme = 1; }), { true, false } },
        { "the portal prefers light", with([](auto& a) { a.portal_color_scheme = 2; }), { false, false } },
        { "the portal has no preference", with([](auto& a) { a.portal_color_scheme = 0; }), { false, false } },
        { "GTK's animations off", with([](auto& a) { a.gtk_animations = false; }), { false, true } },
        { "the portal reduces motion", with([](auto& a) { a.portal_reduced_motion = 1; }), { false, true } },
        { "the portal does not", with([](auto& a) { a.portal_reduced_motion = 0; }), { false, false } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop_preferences(c.appearance), c.expected);
    }
}

} // namespace
} // namespace tobrin::desktop
