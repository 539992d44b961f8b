// The earlier product's import in the real program on the test desktop: its files made
// by the test in a home folder of the test's own (keys sealed in the desktop's keyring,
// 1,000 dictations, an install folder with an uninstaller that records its arguments),
// the program started in a sandbox that points there. The import runs once, writes its
// report and never runs again; the earlier product is removed only once the user said
// yes in the page.

#include "app/mossline/import_report.h"
#include "desktop/tests/webdriver_client.h"
#include "mossline_fixture.h"
#include "platform/credential_store.h"
#include "platform/data_protection.h"
#include "tobrin-cloud/api_keys.h"
#include "tobrin-store/history_store.h"
#include "tobrin-store/settings_file.h"

#include <gtest/gtest.h>

#include "app/program/tests/program_under_test.h"

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace {

using namespace tobrin::testing;
namespace fs = std::filesystem;

constexpr std::string_view kProviders[] = { "gemini", "anthropic", "openai" };

// Waits, woken by inotify, until `file` exists: the report is renamed into place, which
// the log's file watch does not see.
bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit = 60s)
{
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(fd, file.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    auto deadline = in(limit);
    bool found = fs::exists(file);
    while (!found) {
        pollfd changed { fd, POLLIN, 0 };
        if (::poll(&changed, 1, millis_left(deadline)) <= 0)
            break;
        char drain[4096];
        while (::read(fd, drain, sizeof drain) > 0) { }
        found = fs::exists(file);
    }
    ::close(fd);
    return found || fs::exists(file);
}

class MosslineProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop_available())
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
        forget_keys();
        // The earlier product's files under the test's home; the sandbox's data folder is
        // a custom one, where the import runs only when asked for.
        m_environment = {
            { "HOME", traces.home().string() },
            { "XDG_DATA_HOME", (traces.home() / ".local/share").string() },
            { "XDG_CONFIG_DIRS", (traces.home() / "etc-xdg").string() },
            { "TOBRIN_MOSSLINE_IMPORT", "1" },
        };
        for (const auto& [name, value] : m_environment)
            sandbox.env[name] = value;
    }
    void TearDown() override
    {
        if (desktop_available())
            forget_keys();
    }

    static void forget_keys()
    {
        for (auto provider : kProviders)
            (void)tobrin::cloud::delete_stored_api_key(provider);
        (void)tobrin::platform::system_credential_store()->delete_secret(tobrin::platform::data_protection_key_id());
    }

    // Two keys sealed in the desktop's keyring and one plain, every setting, 1,000
    // dictations, and an installation with its uninstaller.
    void leave_traces()
    {
        auto protection = tobrin::platform::keyring_data_protection(tobrin::platform::system_credential_store());
        auto config = full_config(sealed_key(*protection, "sk-gemini-from-mossline"),
                                  sealed_key(*protection, "sk-ant-from-mossline"), "sk-openai-from-mossline");
        traces.write_config(config.dump(2));
        traces.write_history(nlohmann::json { { "entries", history_entries(1000) } }.dump());
        traces.install();
    }

    std::optional<std::string> key(std::string_view provider)
    {
        auto loaded = tobrin::cloud::load_api_key(provider);
        EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
        return loaded ? *loaded : std::nullopt;
    }

    // Read once the program has ended.
    std::int64_t history_total()
    {
        auto history = tobrin::store::open_history_store(sandbox.data());
        if (!history)
            return -1;
        auto page = history->list_entries({ .limit = 1 });
        return page ? page->total : -1;
    }

    fs::path report_file() const { return sandbox.data() / tobrin::app::kImportReportFileName; }

    MosslineTraces traces;
    Sandbox sandbox;
    std::map<std::string, std::string> m_environment;
};

TEST_F(MosslineProgram, ImportsOnceAtTheFirstStartAndNeverAgain)
{
    leave_traces();
    {
        FileWatch log(sandbox.log_file());
        Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
        ASSERT_TRUE(tobrin.started());
        ASSERT_TRUE(log.wait_for("Mossline imported: 1000 history entries (0 skipped), 3 keys")) << log.text();
        ASSERT_TRUE(wait_for_file(report_file()));
        EXPECT_FALSE(tobrin.wait_exit(0ms)) << read_file(sandbox.output());
    }
    auto report = tobrin::app::read_import_report(sandbox.data());
    ASSERT_TRUE(report.has_value()) << read_file(report_file());
    EXPECT_EQ(report->history_imported, 1000u);
    EXPECT_EQ(report->keys_imported, 3u);
    EXPECT_EQ(report->outcome, tobrin::app::ImportOutcome::Complete);
    EXPECT_FALSE(report->settings.empty());
    EXPECT_TRUE(tobrin::store::load_settings(sandbox.data()).mossline_import_done);
    EXPECT_EQ(key("gemini"), "sk-gemini-from-mossline");
    EXPECT_EQ(key("anthropic"), "sk-ant-from-mossline");
    EXPECT_EQ(key("openai"), "sk-openai-from-mossline");
    EXPECT_EQ(history_total(), 1000);
    // A start of its own (not the earlier product's hand-over) never removes it.
    EXPECT_FALSE(traces.uninstaller_arguments());
    EXPECT_TRUE(fs::exists(traces.uninstaller()));

    // The user sets a key of their own; then the earlier product's bridge starts Tobrin.
    ASSERT_TRUE(tobrin::cloud::store_api_key("gemini", "sk-gemini-mine").has_value());
    const std::string report_before = read_file(report_file());
    {
        FileWatch log(sandbox.log_file());
        Program tobrin(TOBRIN_PROGRAM, { "--from-mossline" }, sandbox);
        ASSERT_TRUE(tobrin.started());
        EXPECT_TRUE(log.wait_for("started by the Mossline bridge, import Complete")) << log.text();
        // The removal waits for the user's answer in the page; none comes here.
        EXPECT_TRUE(log.wait_for("Mossline removal waits for the user's answer")) << log.text();
        EXPECT_EQ(count_of(log.text(), "Mossline imported:"), 1u) << log.text();
        EXPECT_EQ(count_of(log.text(), "Mossline found in"), 1u) << log.text();
    }
    EXPECT_EQ(read_file(report_file()), report_before);
    EXPECT_EQ(history_total(), 1000);
    EXPECT_EQ(key("gemini"), "sk-gemini-mine");
    EXPECT_FALSE(traces.uninstaller_arguments());
}

// The bridge may start Tobrin while it runs already: that launch waits for the import
// and tells its caller how it ended, where before it ended at once with nothing to say.
TEST_F(MosslineProgram, ASecondLaunchByTheBridgeHearsHowTheImportEnded)
{
    leave_traces();
    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(tobrin.started());
    // Up and the instance: a launch before that could become the instance itself.
    ASSERT_TRUE(log.wait_for("starting, data in")) << log.text();

    Program bridge(TOBRIN_PROGRAM, { "--from-mossline" }, sandbox);
    EXPECT_EQ(bridge.wait_exit(120s), 0) << read_file(sandbox.output());
    EXPECT_NE(read_file(sandbox.output()).find("Tobrin: the import from Mossline is complete."), std::string::npos)
        << read_file(sandbox.output());
    EXPECT_TRUE(log.wait_for("launched again by the Mossline bridge, import Complete")) << log.text();
    EXPECT_FALSE(tobrin.wait_exit(0ms));
}

// The page is asked, through the real event, before anything is removed: only the
// user's yes runs the known uninstaller, unattended, and the hand-over is announced
// only after it succeeded.
TEST_F(MosslineProgram, TheBridgesStartRemovesTheEarlierProductOnlyOnTheUsersYes)
{
    leave_traces();
    // Its entry for starting at login, where the program looks: the desktop's own
    // configuration folder, which the test leaves to the program.
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config_home, nullptr);
    const fs::path login_entry = fs::path(config_home) / "autostart/Mossline.desktop";
    fs::create_directories(login_entry.parent_path());
    std::ofstream(login_entry) << "[Desktop Entry]\nType=Application\nExec=mossline\n";
    struct RemoveAtEnd {
        fs::path file;
        ~RemoveAtEnd() { fs::remove(file); }
    } remove_at_end { login_entry };
    FileWatch log(sandbox.log_file());

    // The driver starts the program with the environment it is given: the sandbox's.
    std::string error;
    auto session = tobrin::desktop::testing::WebDriverSession::start(TOBRIN_PROGRAM, { "--from-mossline" }, error,
                                                                     sandbox_environment(sandbox));
    ASSERT_TRUE(session) << error;

    // The question, over whatever the window shows (a fresh Tobrin shows its onboarding).
    auto asked = session->run_async(R"js(
        const find = () => [...document.querySelectorAll('[role="dialog"]')]
            .find((dialog) => dialog.textContent.includes(arguments[0]));
        const wait = () => {
          const dialog = find();
          if (!dialog) return setTimeout(wait, 20);
          const yes = [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "Remove Mossline");
          if (yes) yes.id = "remove-mossline";
          done({ text: dialog.textContent, button: Boolean(yes) });
        };
        wait();)js",
                                    { traces.uninstaller().string() });
    ASSERT_TRUE(asked.is_object()) << asked.dump();
    EXPECT_EQ(asked["button"], true) << asked.dump();
    EXPECT_TRUE(log.wait_for("Mossline removal waits for the user's answer"));
    // Asked, not yet answered: nothing was run and the login entry is still there.
    EXPECT_FALSE(traces.uninstaller_arguments());
    EXPECT_TRUE(fs::exists(login_entry));

    ASSERT_TRUE(session->click("#remove-mossline"));
    EXPECT_TRUE(log.wait_for("Mossline migration finished")) << log.text();
    EXPECT_EQ(traces.uninstaller_arguments(), "--very-silent\n--suppress-msgboxes\n--no-restart\n");
    EXPECT_FALSE(fs::exists(login_entry));
    EXPECT_FALSE(fs::exists(traces.install_dir()));

    // The hand-over's notice reaches the page, and the question is gone.
    auto told = session->run_async(R"js(
        const wait = () => {
          const toast = [...document.querySelectorAll('[role="status"]')]
              .find((node) => node.textContent.includes("Mossline is now Tobrin"));
          const dialogs = [...document.querySelectorAll('[role="dialog"]')]
              .filter((dialog) => dialog.textContent.includes("Remove Mossline"));
          if (!toast || dialogs.length > 0) return setTimeout(wait, 20);
          done(true);
        };
        wait();)js");
    EXPECT_EQ(told, true) << told.dump();
    EXPECT_TRUE(wait_for_file(report_file()));
    session.reset();
    // A tray program outlives the driver that started it.
    std::string marker = "TOBRIN_DATA_DIR=" + sandbox.data().string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string environment = read_file(entry.path() / "environ");
        if (environment.find(marker + '\0') != std::string::npos || environment.ends_with(marker))
            ::kill(std::stoi(entry.path().filename()), SIGTERM);
    }
}

} // namespace
