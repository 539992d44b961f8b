// The tray icon as a tray host sees it: a fake StatusNotifierWatcher on the test
// desktop's private session bus receives the registration, then the test reads the
// item's properties and menu and clicks an entry over D-Bus.

#include "desktop/tray.h"

#include "desktop/instance_client.h"
#include "desktop/testing/tray_watcher.h"
#include "tobrin-base/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace tobrin::desktop {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> tiny_png()
{
    // 1x1 RGBA, as written by the fixture generator.
    return { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
             0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
             0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x1f, 0x1e, 0xf7, 0x1f, 0x00, 0x05, 0x2e, 0x02, 0x35,
             0x48, 0x2c, 0x58, 0x73, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82 };
}

TEST(Tray, RegistersWithTheHostAndReportsMenuClicks)
{
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    AppConfig config;
    config.identifier = "org.example.TrayTest";
    auto app = App::create(std::move(config));
    ASSERT_TRUE(app);
    base::Channel<std::string> clicks;
    std::unique_ptr<tobrin::testing::TrayWatcher> watcher;
    std::shared_ptr<Tray> kept; // a program holds its tray until the process ends
    std::filesystem::path icon_folder = instance_client::instance_folder("org.example.TrayTest") / "tray-main";
    std::thread driver;
    (*app)->run([&](App& running) -> std::expected<void, DesktopError> {
        watcher = std::make_unique<tobrin::testing::TrayWatcher>(
            [](const std::string& failure) { ADD_FAILURE() << failure; });
        if (!watcher->owned())
            return std::unexpected(DesktopError(DesktopErrorKind::Setup, "the watcher name is taken"));
        driver = std::thread([&] {
            // The loop ends whichever way the checks end.
            struct Exit {
                App& app;
                ~Exit() { app.exit(0); }
            } exit_at_end { running };
            auto status = std::make_shared<MenuItem>(running, "status", "Tobrin · Ready", false);
            auto open = std::make_shared<MenuItem>(running, "open", "Open Tobrin", true);
            auto quit = std::make_shared<MenuItem>(running, "quit", "Quit", true);
            TrayConfig tray_config { "main",
                                     tiny_png(),
                                     "Tobrin",
                                     { status, MenuSeparator {}, open, quit },
                                     [&](const std::string& id) { clicks.send(id); },
                                     "open" };
            auto tray = Tray::create(running, tray_config);
            ASSERT_TRUE(tray) << tray.error().message();
            kept = *tray;
            // The images are for this user's tray host alone.
            EXPECT_EQ(std::filesystem::status(icon_folder).permissions(), std::filesystem::perms::owner_all);
            EXPECT_EQ(std::filesystem::status(icon_folder / "main-1.png").permissions(),
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

            auto item = watcher->next_item(60s);
            ASSERT_TRUE(item) << "no RegisterStatusNotifierItem";
            EXPECT_EQ(watcher->property(*item, "Id"), "main");
            EXPECT_EQ(watcher->property(*item, "Title"), "Tobrin");
            EXPECT_EQ(watcher->property(*item, "Status"), "Active");
            EXPECT_EQ(watcher->property(*item, "IconName"), "main-1");
            ASSERT_FALSE(watcher->property(*item, "Menu").empty());

            EXPECT_EQ(watcher->labels(*item),
                      (std::vector<std::string> { "Tobrin · Ready", "---", "Open Tobrin", "Quit" }));

            // Relabelling and clicking work on the live menu.
            status->set_text("Tobrin · Listening");
            (*tray)->set_tooltip("Tobrin · Listening");
            EXPECT_EQ(watcher->labels(*item).front(), "Tobrin · Listening");
            EXPECT_EQ(watcher->property(*item, "Title"), "Tobrin · Listening");
            ASSERT_TRUE((*tray)->set_icon(tiny_png()));
            EXPECT_EQ(watcher->property(*item, "IconName"), "main-2");
            watcher->click(*item, "Quit");
            EXPECT_EQ(clicks.receive_for(60s), "quit");

            (*tray)->set_visible(false);
            EXPECT_EQ(watcher->property(*item, "Status"), "Passive");
        });
        return {};
    });
    driver.join();
    watcher.reset();
    // The loop has ended: the images are gone though the tray is still held.
    ASSERT_TRUE(kept);
    EXPECT_FALSE(std::filesystem::exists(icon_folder));
    kept.reset();
}

} // namespace
} // namespace tobrin::desktop
