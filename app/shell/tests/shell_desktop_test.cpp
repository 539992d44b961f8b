// The real program on the test desktop: started hidden into the tray and quit from
// its menu, its launch flags on a first start and on second launches, the pill's
// place, stacking, focus and clickable zone, the tray's texts, a dying dictation
// thread, and recordings played by the page under the content security policy.
// `tobrin` is the program itself; the probe is the same program with a scripted
// dictation (tests/shell_probe.cpp) where a test needs dictation commands to act.

#include "app/shell/tray_catalogs.h"
#include "app/shell/tray_labels.h"
#include "desktop/tests/webdriver_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/program/tests/program_under_test.h"
#include "tobrin-base/testing/file_modes.h"
#include "tobrin-base/testing/wav_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace {

using namespace tobrin::testing;
namespace fs = std::filesystem;

// A build without a key to verify a release with can never update: its menu offers
// no update check.
const std::vector<std::string> kIdleMenu = [] {
    std::vector<std::string> menu {
        "Tobrin · Ready", "Start dictation", "Paste last dictation", "---", "Model: none", "---", "Open Tobrin"
    };
    if (!std::string_view(TOBRIN_UPDATE_PUBKEY).empty())
        menu.push_back("Check for updates");
    menu.insert(menu.end(), { "---", "Quit Tobrin" });
    return menu;
}();

class ShellProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop_available())
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    }

    // A second launch in the same sandbox; its exit code.
    std::optional<int> launch_again(std::vector<std::string> args)
    {
        Program second(TOBRIN_PROBE, std::move(args), sandbox);
        return second.wait_exit(60s);
    }

    Sandbox sandbox;
};

void write_settings(const Sandbox& sandbox, const std::string& json)
{
    std::ofstream(sandbox.data() / "settings.json") << json;
}

TEST_F(ShellProgram, StartsHiddenInTheTrayOpensItsWindowAndQuitsFromTheMenu)
{
    FakeTrayHost host;
    ASSERT_TRUE(host.owned());
    XWatch x;
    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(tobrin.started());

    auto item = host.next_item();
    ASSERT_TRUE(item) << "the tray icon never registered";
    EXPECT_TRUE(host.wait_for_labels(*item, [](const auto& labels) { return labels == kIdleMenu; }))
        << testing::PrintToString(host.labels(*item));
    EXPECT_EQ(host.property(*item, "Status"), "Active");
    EXPECT_EQ(host.property(*item, "Title"), "Tobrin · Ready");
    EXPECT_EQ(host.property(*item, "Id"), TOBRIN_APP_ID); // hosts' settings tell items apart by it
    EXPECT_TRUE(log.wait_for(fmt::format("Tobrin 0.1.0 starting, data in {}", sandbox.data().string())));

    // Hidden: the pill's window exists, unmapped, and there is no main window at all.
    ASSERT_TRUE(x.wait_until([&] { return x.find("Tobrin pill").has_value(); }));
    EXPECT_FALSE(x.viewable(*x.find("Tobrin pill")));
    EXPECT_FALSE(x.find("Tobrin"));

    // "Open Tobrin" builds the main window and shows it.
    host.click(*item, "Open Tobrin");
    ASSERT_TRUE(x.wait_until([&] { return x.find("Tobrin") && x.viewable(*x.find("Tobrin")); }));
    auto main = *x.find("Tobrin");
    EXPECT_EQ(x.geometry(main).width, 960);
    EXPECT_EQ(x.geometry(main).height, 680);

    // Closing it only hides it: the window and the program stay.
    x.ask_to_close(main);
    ASSERT_TRUE(x.wait_until([&] { return !x.viewable(main); }));
    EXPECT_EQ(x.find("Tobrin"), main);
    EXPECT_FALSE(tobrin.wait_exit(0ms));

    host.click(*item, "Quit Tobrin");
    EXPECT_EQ(tobrin.wait_exit(60s), 0);
    EXPECT_TRUE(log.wait_for("Tobrin exiting"));
}

// Dictated speech and text are the user's alone: the data folder, the history with its
// journal files, the recordings folder, the settings, the log with its folders and the
// browser engine's folder, after a first start and after a start over a tree an
// earlier version left readable by everyone. Both in the default folder, which is the
// program's own; started under the common umask.
TEST_F(ShellProgram, TheDataFolderAndWhatItHoldsAreTheUsersAlone)
{
    ScopedUmask umask(022);
    const fs::path xdg = sandbox.data().parent_path() / "xdg";
    sandbox.env["TOBRIN_DATA_DIR"] = ""; // none: the default folder
    sandbox.env["XDG_DATA_HOME"] = (xdg / "data").string();
    sandbox.env["XDG_STATE_HOME"] = (xdg / "state").string();
    sandbox.env["XDG_CACHE_HOME"] = (xdg / "cache").string();
    const fs::path data = xdg / "data" / TOBRIN_APP_ID;
    const fs::path log_file = xdg / "state" / TOBRIN_APP_ID / "logs" / "tobrin.log";
    fs::create_directories(log_file.parent_path()); // for the watch; the program's own folder is `data`

    const fs::path files[] = { data / "history.db", data / "history.db-wal", data / "history.db-shm",
                               data / "settings.json" };
    auto start_and_end = [&](std::size_t run) {
        FileWatch log(log_file);
        Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
        ASSERT_TRUE(log.wait_for("global shortcut disabled", run)) << log.text();
        ::kill(tobrin.pid(), SIGTERM);
        ASSERT_EQ(tobrin.wait_exit(60s), 0);
    };
    auto expect_private = [&] {
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data / "recordings"), 0700u);
        // The log holds dictated text; the browser engine's folder what the page kept.
        EXPECT_EQ(mode_of(log_file.parent_path()), 0700u);
        EXPECT_EQ(mode_of(log_file.parent_path().parent_path()), 0700u);
        EXPECT_EQ(mode_of(data / "webview"), 0700u);
        EXPECT_EQ(mode_of(log_file), 0600u);
        ASSERT_TRUE(fs::exists(data / "history.db"));
        for (const auto& file : files) {
            SCOPED_TRACE(file.filename().string());
            if (fs::exists(file)) {
                EXPECT_EQ(mode_of(file), 0600u);
            }
        }
    };

    ASSERT_NO_FATAL_FAILURE(start_and_end(1));
    {
        SCOPED_TRACE("first start");
        expect_private();
    }

    // As an earlier version left them, with settings of the user's.
    for (const auto& folder :
         { data, data / "recordings", data / "webview", log_file.parent_path(), log_file.parent_path().parent_path() })
        ::chmod(folder.c_str(), 0755);
    std::ofstream(data / "settings.json") << R"({"debug_mode": true})";
    for (const auto& file : files)
        ::chmod(file.c_str(), 0644);
    ASSERT_NO_FATAL_FAILURE(start_and_end(2));
    {
        SCOPED_TRACE("start over a readable tree");
        expect_private();
        EXPECT_EQ(mode_of(data / "settings.json"), 0600u);
    }
}

TEST_F(ShellProgram, TheTrayFollowsTheDictationAndTheLanguage)
{
    // Another catalog when the build has one; otherwise French, which then falls
    // back to the English texts.
    std::string code = "fr";
    for (const auto& catalog : tobrin::app::tray_catalogs())
        if (catalog.code != "en")
            code = catalog.code;
    auto labels = tobrin::app::load_tray_labels(code).value_or(*tobrin::app::load_tray_labels("en"));
    write_settings(sandbox, fmt::format(R"({{"ui_language":"{}","selected_model_id":"whisper-base"}})", code));

    FakeTrayHost host;
    ASSERT_TRUE(host.owned());
    Program probe(TOBRIN_PROBE, { "--start-hidden" }, sandbox);
    auto item = host.next_item();
    ASSERT_TRUE(item);
    auto status = [&](const std::string& state) { return "Tobrin · " + state; };
    // The sandbox's models folder is empty: idle, the tray says the model is missing
    // instead of "Ready".
    EXPECT_TRUE(host.wait_for_labels(*item, [&](const auto& shown) {
        return shown.size() == kIdleMenu.size() && shown[0] == status(labels.model_missing)
               && shown[4] == labels.model + ": whisper-base" && shown.back() == labels.quit;
    })) << testing::PrintToString(host.labels(*item));
    std::string idle_icon = host.property(*item, "IconName");

    ASSERT_EQ(launch_again({ "--toggle" }), 0);
    EXPECT_TRUE(host.wait_for_labels(*item, [&](const auto& shown) {
        return shown[0] == status(labels.listening) && shown[1] == labels.stop;
    })) << testing::PrintToString(host.labels(*item));
    EXPECT_NE(host.property(*item, "IconName"), idle_icon);
    EXPECT_EQ(host.property(*item, "Title"), status(labels.listening));

    // The tray's own Stop ends it.
    host.click(*item, labels.stop);
    EXPECT_TRUE(host.wait_for_labels(*item, [&](const auto& shown) {
        return shown[0] == status(labels.model_missing) && shown[1] == labels.start;
    })) << testing::PrintToString(host.labels(*item));
}

TEST_F(ShellProgram, AFirstStartActsOnItsFlags)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> logged;   // in the log afterwards
        std::vector<std::string> unlogged; // never in it
        bool main_window;
    };
    const Case cases[] = {
        { { "--toggle-profile", "3", "--cancel" }, { "dictation command Toggle(2)" }, { "Cancel" }, true },
        { { "--cancel", "--start-hidden" }, { "dictation command Cancel" }, { "Toggle" }, false },
        { { "--toggle" }, { "dictation command Toggle(0)" }, {}, true },
        { { "--start-hidden" }, {}, { "dictation command" }, false },
        // The bridge's start shows the window even with --start-hidden.
        // The sandbox's own data folder is a custom one: nothing is imported.
        { { "--from-mossline", "--start-hidden" }, { "started by the Mossline bridge, import NotFound" }, {}, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Sandbox own;
        XWatch x;
        FileWatch log(own.log_file());
        Program probe(TOBRIN_PROBE, c.args, own);
        // The shortcut step comes after the windows and the dictation thread, just
        // before the launch command: start-up has got that far.
        ASSERT_TRUE(log.wait_for("global shortcut disabled"));
        for (const auto& line : c.logged)
            EXPECT_TRUE(log.wait_for(line)) << log.text();
        if (c.main_window)
            EXPECT_TRUE(x.wait_until([&] { return x.find("Tobrin") && x.viewable(*x.find("Tobrin")); }));
        else
            EXPECT_FALSE(x.find("Tobrin"));
        for (const auto& line : c.unlogged)
            EXPECT_EQ(log.text().find(line), std::string::npos) << log.text();
    }
}

TEST_F(ShellProgram, SecondLaunchesDriveTheRunningProgram)
{
    XWatch x;
    FileWatch log(sandbox.log_file());
    Program probe(TOBRIN_PROBE, { "--start-hidden" }, sandbox);
    // Up and the instance: a launch before that could become the instance itself.
    ASSERT_TRUE(log.wait_for("starting, data in"));

    EXPECT_EQ(launch_again({ "--toggle" }), 0);
    EXPECT_TRUE(log.wait_for("dictation command Toggle(0)"));
    EXPECT_EQ(launch_again({ "--toggle-profile", "2" }), 0);
    EXPECT_TRUE(log.wait_for("dictation command Toggle(1)"));
    EXPECT_EQ(launch_again({ "--cancel", "--start-hidden" }), 0);
    EXPECT_TRUE(log.wait_for("dictation command Cancel"));
    EXPECT_EQ(launch_again({ "--start-hidden" }), 0);
    EXPECT_FALSE(x.find("Tobrin"));

    // A plain launch brings the window up, building it now.
    EXPECT_EQ(launch_again({}), 0);
    EXPECT_TRUE(x.wait_until([&] { return x.find("Tobrin") && x.viewable(*x.find("Tobrin")); }));

    // The bridge's launch hears how the import ended, and fails when nothing came over.
    EXPECT_EQ(launch_again({ "--from-mossline", "--toggle" }), 1);
    EXPECT_TRUE(log.wait_for("launched again by the Mossline bridge, import NotFound"));
    EXPECT_NE(read_file(sandbox.output()).find("Tobrin: nothing of Mossline was found to import."), std::string::npos)
        << read_file(sandbox.output());
    EXPECT_EQ(count_of(log.text(), "dictation command Toggle(0)"), 1u);
    EXPECT_FALSE(probe.wait_exit(0ms)) << "the running program ended";
}

// A launch that arrives while the running program is still starting waits for it
// instead of being dropped.
TEST_F(ShellProgram, ALaunchDuringStartUpIsHandledOnceStartUpIsDone)
{
    fs::path gate = sandbox.data() / "gate";
    sandbox.env["TOBRIN_PROBE_START_GATE"] = gate.string();
    FileWatch log(sandbox.log_file());
    Program probe(TOBRIN_PROBE, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(log.wait_for("probe: start-up waits"));

    Program second(TOBRIN_PROBE, { "--toggle" }, sandbox);
    EXPECT_FALSE(second.wait_exit(0ms)); // waiting for the running program to take it
    std::ofstream(gate) << "go";
    EXPECT_EQ(second.wait_exit(60s), 0);
    EXPECT_TRUE(log.wait_for("dictation command Toggle(0)"));
}

TEST_F(ShellProgram, ASecondLaunchWhoseHandOverFailsEndsWithAnError)
{
    // Something answers at the instance socket but never takes the hand-over.
    fs::path folder = sandbox.runtime() / TOBRIN_APP_ID;
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = (folder / "instance.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    std::thread refuser([&] {
        int client = ::accept(server, nullptr, nullptr);
        char header[64];
        (void)::recv(client, header, sizeof header, 0);
        ::close(client); // no acknowledgement
    });

    Program second(TOBRIN_PROGRAM, { "--toggle" }, sandbox);
    auto code = second.wait_exit(60s);
    refuser.join();
    ::close(server);
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_NE(read_file(sandbox.output()).find("could not reach the running Tobrin"), std::string::npos)
        << read_file(sandbox.output());
}

TEST_F(ShellProgram, ThePillShowsAtItsPlaceWithoutTheFocusAndTakesClicksOnlyOnThePill)
{
    struct Case {
        const char* name;
        std::optional<std::string> live_text;
        XWatch::Rect zone;
    };
    // The test screen is 1280 x 800 at scale 1: the window goes to 430, 648.
    const Case cases[] = {
        { "no live text: the compact row", std::nullopt, { 80, 76, 260, 56 } },
        // The live pill is 400 wide with its cancel button at the right end.
        { "live text", "hello there", { 10, 4, 400, 128 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox own;
        if (c.live_text)
            own.env["TOBRIN_PROBE_LIVE_TEXT"] = *c.live_text;
        XWatch x;
        FileWatch log(own.log_file());
        Program probe(TOBRIN_PROBE, { "--start-hidden" }, own);
        ASSERT_TRUE(x.wait_until([&] { return x.find("Tobrin pill").has_value(); }));
        ::Window pill = *x.find("Tobrin pill");
        ::Window focused_before = x.focus();

        ASSERT_EQ(Program(TOBRIN_PROBE, { "--toggle" }, own).wait_exit(60s), 0);
        ASSERT_TRUE(x.wait_until([&] { return x.viewable(pill); }));
        EXPECT_TRUE(log.wait_for("overlay shown, visible: true"));
        EXPECT_EQ(x.geometry(pill), (XWatch::Rect { 430, 648, 420, 140 }));
        auto state = x.wm_state(pill);
        EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
        EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
        EXPECT_FALSE(x.asks_for_focus(pill));
        EXPECT_EQ(x.focus(), focused_before);
        EXPECT_TRUE(x.wait_until([&] { return x.input_shape(pill) == std::vector<XWatch::Rect> { c.zone }; }))
            << testing::PrintToString(x.input_shape(pill).size());

        // Stopping hides it once the finished dictation's delay is over.
        ASSERT_EQ(Program(TOBRIN_PROBE, { "--toggle" }, own).wait_exit(60s), 0);
        EXPECT_TRUE(x.wait_until([&] { return !x.viewable(pill); }));

        // A cancel hides it at once; a new dictation right after shows it again.
        ASSERT_EQ(Program(TOBRIN_PROBE, { "--toggle" }, own).wait_exit(60s), 0);
        ASSERT_TRUE(x.wait_until([&] { return x.viewable(pill); }));
        ASSERT_EQ(Program(TOBRIN_PROBE, { "--cancel" }, own).wait_exit(60s), 0);
        EXPECT_TRUE(x.wait_until([&] { return !x.viewable(pill); }));
    }
}

TEST_F(ShellProgram, WithTheMainWindowOpenThePillFollowsTheMainPageYetADictationAtOnceStillShowsIt)
{
    // The pill's page shares the main page's web process and is built after it; a
    // dictation asked for on the command line starts before either page has loaded.
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        { "no dictation: the pill's page loads after the main page", {} },
        { "a dictation at once: the pill is built for it and shown", { "--toggle" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox own;
        write_settings(own, R"({"debug_mode": true})");
        XWatch x;
        FileWatch log(own.log_file());
        Program probe(TOBRIN_PROBE, c.args, own);
        ASSERT_TRUE(log.wait_for("main page loaded")) << log.text();
        ASSERT_TRUE(log.wait_for("overlay page loaded")) << log.text();
        ASSERT_TRUE(x.wait_until([&] { return x.find("Tobrin pill").has_value(); }));
        if (c.args.empty()) {
            EXPECT_LT(log.text().find("main page loaded"), log.text().find("overlay page loaded")) << log.text();
            EXPECT_FALSE(x.viewable(*x.find("Tobrin pill")));
            continue;
        }
        EXPECT_TRUE(log.wait_for("overlay shown, visible: true")) << log.text();
        EXPECT_TRUE(x.wait_until([&] { return x.viewable(*x.find("Tobrin pill")); }));
    }
}

TEST_F(ShellProgram, ADyingDictationThreadIsStartedAgainUntilItKeepsFailing)
{
    sandbox.env["TOBRIN_PROBE_DIE_ON_CANCEL"] = "1";
    FileWatch log(sandbox.log_file());
    Program probe(TOBRIN_PROBE, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(log.wait_for("starting, data in"));

    ASSERT_EQ(launch_again({ "--cancel" }), 0);
    EXPECT_TRUE(log.wait_for("starting the dictation thread again"));
    EXPECT_NE(log.text().find("ERROR\ttobrin_lib::state\tthe dictation thread has ended"), std::string::npos);
    // The new thread takes commands.
    ASSERT_EQ(launch_again({ "--toggle" }), 0);
    EXPECT_TRUE(log.wait_for("dictation command Toggle(0)"));

    // Three more deaths within minutes: the program ends and says why.
    for (int death = 2; death <= 4; ++death) {
        ASSERT_EQ(launch_again({ "--cancel" }), 0);
        EXPECT_TRUE(log.wait_for("dictation command Cancel", static_cast<std::size_t>(death)));
    }
    EXPECT_EQ(probe.wait_exit(60s), 1);
    EXPECT_NE(read_file(sandbox.output()).find("Tobrin stopped: the dictation thread keeps failing"), std::string::npos)
        << read_file(sandbox.output());
}

// WebKit's media player cannot read custom schemes: the page turns a recording into
// a blob: address by fetching it from the asset origin. The policy allows that and
// nothing wider: the page can play a recording, and cannot reach other addresses.
TEST_F(ShellProgram, ThePagePlaysARecordingAndReachesNothingElse)
{
    write_tone_wav(sandbox.data() / "recordings" / "tone.wav");
    std::string error;
    auto session = tobrin::desktop::testing::WebDriverSession::start(TOBRIN_PROGRAM, {}, error,
                                                                     sandbox_environment(sandbox));
    ASSERT_TRUE(session) << error;

    auto prepared = session->run_async(R"js(
        window.violations = [];
        document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.effectiveDirective));
        const button = document.createElement("button");
        button.id = "play";
        button.textContent = "play";
        // Above whatever the page shows, so that the driver's click lands on it.
        button.style.cssText = "position:fixed;left:0;top:0;width:80px;height:40px;z-index:2147483647";
        window.playResult = null;
        let source = null;
        button.onclick = () => {
          const audio = new Audio(source);
          audio.addEventListener("playing", () => window.playResult = { played: true, duration: audio.duration });
          audio.addEventListener("error", () => window.playResult = { played: false, code: audio.error && audio.error.code });
          audio.play().catch((error) => window.playResult ??= { played: false, reason: String(error) });
        };
        document.body.append(button);
        window.__TOBRIN__.mediaSrc(arguments[0]).then((url) => { source = url; done(true); },
                                                       (error) => done(String(error)));)js",
                                       { (sandbox.data() / "recordings" / "tone.wav").string() });
    EXPECT_EQ(prepared, true) << prepared.dump();
    ASSERT_TRUE(session->click("#play"));
    auto played = session->run_async(R"js(
        const wait = () => window.playResult ? done(window.playResult) : setTimeout(wait, 5);
        wait();)js");
    EXPECT_EQ(played["played"], true) << played.dump();
    EXPECT_NEAR(played.value("duration", 0.0), 1.0, 0.05);

    auto elsewhere = session->run_async(R"js(
        fetch("http://127.0.0.1:47913/").then(() => done("fetched"), () => {
          const image = new Image();
          image.onload = () => done("image loaded");
          image.onerror = () => done(window.violations);
          image.src = "http://127.0.0.1:47913/x.png";
        });)js");
    EXPECT_EQ(elsewhere, (nlohmann::json { "connect-src", "img-src" })) << elsewhere.dump();
    session.reset();
    end_programs_of(sandbox);
}

} // namespace
