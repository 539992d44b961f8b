// Without a tray (stock GNOME: no StatusNotifier host on the bus) the program offers
// its own way out: closing the main window quits, and the user is told why there is no
// tray, as of other problems the user can fix. With a tray closing only hides the
// window (the shell's tray test), also when the tray is slow to say it is there.

#include "app/program/tests/program_under_test.h"

#include <gtest/gtest.h>

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace {

using namespace tobrin::testing;

class ProgramWithoutTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop_available())
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    }

    Sandbox sandbox;
};

TEST_F(ProgramWithoutTray, ClosingTheMainWindowQuitsAndTheUserIsTold)
{
    XWatch x;
    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, {}, sandbox);
    ASSERT_TRUE(x.wait_until([&] { return x.find("Tobrin") && x.viewable(*x.find("Tobrin")); }));
    EXPECT_TRUE(log.wait_for("no_tray_host"));

    auto main = *x.find("Tobrin");
    x.ask_to_close(main);
    EXPECT_EQ(tobrin.wait_exit(60s), 0);
    EXPECT_TRUE(log.wait_for("no tray holds the program"));
    EXPECT_TRUE(log.wait_for("Tobrin exiting"));
}

// A tray whose watcher is slow to answer (a busy machine) is still a tray: closing the
// main window hides it, and the program lives on in the tray.
TEST_F(ProgramWithoutTray, ASlowTrayStillHoldsTheProgramWhenTheMainWindowCloses)
{
    FakeTrayHost host({ .registered = true, .delay = 1500ms });
    ASSERT_TRUE(host.owned());
    XWatch x;
    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, {}, sandbox);
    ASSERT_TRUE(x.wait_until([&] { return x.find("Tobrin") && x.viewable(*x.find("Tobrin")); }));

    auto main = *x.find("Tobrin");
    x.ask_to_close(main);
    ASSERT_TRUE(log.wait_for("the main window was closed"));
    EXPECT_TRUE(log.text().contains("hidden, a tray holds the program")) << log.text();
    EXPECT_TRUE(x.wait_until([&] { return !x.viewable(main); }));
    EXPECT_FALSE(tobrin.wait_exit(0ms)) << "the program ended";
}

// Another problem the user can fix is told the same way: a sound server that is not
// there (no dictation can record).
TEST_F(ProgramWithoutTray, AMissingSoundServerIsToldAsANotice)
{
    sandbox.env["PULSE_SERVER"] = "unix:" + (sandbox.runtime() / "no-sound-server").string();
    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    EXPECT_TRUE(log.wait_for("notice no_sound_server"));
    EXPECT_TRUE(log.wait_for("notice no_tray_host"));
    EXPECT_FALSE(tobrin.wait_exit(0ms)) << "the program ended";
}

} // namespace
