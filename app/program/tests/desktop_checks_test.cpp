// What the desktop lacks reaches the user as notices, each once: a session bus that
// is missing says so and not also that no tray is there.

#include "app/program/desktop_checks.h"

#include "app/core/tests/test_core.h"

#include <gtest/gtest.h>

namespace {

using namespace tobrin::app;
using tobrin::testing::SentEvent;
using tobrin::testing::TestCore;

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

// The delay is the main loop's: with its clock held, nothing is looked at even once
// the same time has passed on the wall clock.
TEST(StartDesktopChecks, LooksOnlyOnceTheNoticeDelayHasPassedOnTheMainLoop)
{
    using namespace std::chrono_literals;
    TestCore test;
    tobrin::base::Channel<int> looks;
    start_desktop_checks(test.core, [&looks] {
        looks.send(1);
        return DesktopFindings { {}, false };
    });
    test.shell->advance(kNoticeDelay - 1ms);
    EXPECT_FALSE(looks.receive_for(kNoticeDelay + 1s).has_value()) << "looked before the main loop's delay";
    EXPECT_TRUE(test.events->take_all().empty());

    test.shell->advance(1ms);
    ASSERT_TRUE(looks.receive_for(10s).has_value()) << "no look after the delay";
    auto notice = test.events->next();
    ASSERT_TRUE(notice.has_value()) << "no notice after the look";
    EXPECT_EQ(*notice, (SentEvent { "", "notice", R"({"kind":"warning","code":"no_tray_host"})" }));
}

} // namespace
