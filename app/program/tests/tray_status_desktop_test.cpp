// The tray's state in the real program's page, on the test desktop's private bus: a
// program started hidden (as the autostart entry starts it) without a tray says so in
// the main window opened later, and that page follows a StatusNotifierWatcher that
// comes, loses its host, gets it back and goes, while nothing focuses or shows the
// window again.

#include <gtest/gtest.h>

#include "app/program/tests/page_session.h"

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace {

using namespace tobrin::testing;
using nlohmann::json;

constexpr const char* kNoTray = "No tray found.";

// The page's text, tested as the user reads it.
constexpr const char* kSaysNoTray = "document.body.innerText.includes(arguments[0]) "
                                    "&& document.querySelector('button[title=\"Quit Tobrin\"]') !== null";
constexpr const char* kSaysNothingOfTheTray = "document.querySelector('nav') !== null "
                                              "&& !document.body.innerText.includes(arguments[0]) "
                                              "&& document.querySelector('button[title=\"Quit Tobrin\"]') === null";

TEST(TrayStatusInThePage, FollowsTheTrayAsItComesAndGoesInAWindowOpenedAfterTheChecks)
{
    if (!desktop_available())
        GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    Sandbox sandbox;
    std::ofstream(sandbox.data() / "settings.json") << json {
        { "onboarding_done", true }, { "mossline_import_done", true }, { "last_seen_version", TOBRIN_VERSION },
        { "ui_language", "en" },     { "sounds_enabled", false },
    }.dump(2);
    FileWatch log(sandbox.log_file());
    std::string error;
    // Started as the autostart entry starts it: the main window is made only when the
    // user opens it, after the desktop checks have said there is no tray.
    auto page = PageSession::start(TOBRIN_PROGRAM, sandbox, { "--start-hidden" }, error);
    ASSERT_TRUE(page) << error;
    ASSERT_TRUE(log.wait_for("notice no_tray_host"));
    ASSERT_EQ(Program(TOBRIN_PROGRAM, {}, sandbox).wait_exit(60s), 0);
    bool opened = false;
    for (auto deadline = in(60s); !opened && millis_left(deadline) > 0;)
        opened = page->switch_to_window("index.html");
    ASSERT_TRUE(opened) << "the main window did not open";
    auto tray_status = [&] {
        auto reply = page->invoke("get_tray_status");
        return reply.ok ? reply.value.value("hostPresent", json()) : json(reply.error);
    };

    EXPECT_TRUE(page->wait_for(kSaysNoTray, kNoTray)) << "no tray, and the page does not say so";
    EXPECT_EQ(tray_status(), false);

    // The window stays as it is, neither focused nor shown again: the page hears each
    // change all the same.
    auto watcher = std::make_unique<FakeTrayHost>(TrayHostAnswer { .registered = true });
    ASSERT_TRUE(watcher->owned());
    EXPECT_TRUE(page->wait_for(kSaysNothingOfTheTray, kNoTray)) << "a tray came up, and the page still says none";
    EXPECT_EQ(tray_status(), true);

    watcher->set_host_registered(false);
    EXPECT_TRUE(page->wait_for(kSaysNoTray, kNoTray)) << "the tray's host left, and the page did not follow";
    EXPECT_EQ(tray_status(), false);

    watcher->set_host_registered(true);
    EXPECT_TRUE(page->wait_for(kSaysNothingOfTheTray, kNoTray)) << "the host came back, and the page did not follow";
    watcher.reset();
    EXPECT_TRUE(page->wait_for(kSaysNoTray, kNoTray)) << "the watcher went, and the page did not follow";
}

} // namespace
