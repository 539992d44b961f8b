// What the desktop lacks reaches the user as notices, each once: a session bus that
// is missing says so and not also that no tray is there.

#include "app/program/desktop_checks.h"

#include <gtest/gtest.h>

namespace {

using namespace tobrin::app;

TEST(DesktopProblemNotices, NamesEachMissingPartOnceAndNothingWhenAllIsThere)
{
    struct Case {
        const char* what;
        DesktopFindings found;
        std::vector<Notice> notices;
    };
    const std::expected<void, ProgramError> sound_ok {};
    const std::expected<void, ProgramError> no_sound = std::unexpected(
        ProgramError(ProgramErrorKind::SoundServer, "connection refused"));
    const std::expected<bool, ProgramError> no_bus = std::unexpected(
        ProgramError(ProgramErrorKind::SessionBus, "no session bus: DBUS_SESSION_BUS_ADDRESS unset"));
    const Case cases[] = {
        { "all there", { sound_ok, true }, {} },
        { "no tray host", { sound_ok, false }, { Notice::warning("no_tray_host") } },
        { "no session bus",
          { sound_ok, no_bus },
          { Notice::warning("no_session_bus", "no session bus: DBUS_SESSION_BUS_ADDRESS unset") } },
        { "no sound server", { no_sound, true }, { Notice::warning("no_sound_server", "connection refused") } },
        { "neither",
          { no_sound, false },
          { Notice::warning("no_sound_server", "connection refused"), Notice::warning("no_tray_host") } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop_problem_notices(c.found), c.notices) << c.what;
}

} // namespace
