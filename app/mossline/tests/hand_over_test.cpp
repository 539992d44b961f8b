// The hand-over: the import started off the main thread, the notices, the confirmation
// before any removal, and the page's commands about the earlier product.

#include "app/mossline/hand_over.h"
#include "app/mossline/program_host.h"
#include "mossline_harness.h"
#include "platform/fake/fake_audio_host.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-store/tests/no_settings_hooks.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tobrin::app;
using tobrin::base::LogLevel;
using tobrin::testing::ImportHarness;
using tobrin::testing::LogCapture;
using tobrin::testing::SentEvent;
using tobrin::testing::write_text;

namespace {

const std::string kUninstallerArguments = "--very-silent\n--suppress-msgboxes\n--no-restart\n";
const SentEvent kHistoryChanged { "", "history-changed", "null" };
const SentEvent kImportedNotice {
    "", "notice", R"({"kind":"success","code":"mossline_imported","detail":"12 dictations and 1 API keys"})"
};
const SentEvent kMigratedNotice { "", "notice", R"({"kind":"success","code":"mossline_migrated"})" };

struct HandOverHarness : ImportHarness {
    std::shared_ptr<MosslineHandOver> hand_over = MosslineHandOver::create(test.core, host, platform());

    // Starts the import as the shell does, then plays the main loop's part.
    void import(ImportLaunch launch)
    {
        hand_over->start_import(launch);
        ASSERT_TRUE(host->run_next_step()) << "the import posted nothing to the main thread";
    }

    // The next `count` events, in the order they came, once the notices' pause has
    // passed on the main loop. The import's reports of its batches are left out: these
    // tests follow what the hand-over itself sends.
    std::vector<SentEvent> next_events(std::size_t count)
    {
        test.shell->advance(kNoticeDelay);
        std::vector<SentEvent> events;
        while (events.size() < count) {
            auto event = test.events->next();
            if (!event)
                break;
            if (event->event != "history-progress")
                events.push_back(std::move(*event));
        }
        return events;
    }

    SentEvent removal_request() const
    {
        return { "main", "mossline-removal-requested",
                 fmt::format(R"({{"uninstaller":"{}"}})", traces.uninstaller().string()) };
    }
};

// Twelve dictations, one plain key, an install with its login entry.
void leave_traces(ImportHarness& h)
{
    h.traces.write_config(R"({"openai_api_key":"sk-openai","mode":"gemini"})");
    h.traces.write_history(nlohmann::json { { "entries", tobrin::testing::history_entries(12) } }.dump());
    h.traces.install();
    h.traces.write_login_entry();
}

bool logged(const LogCapture& logs, LogLevel level, std::string_view target, std::string_view message)
{
    for (const auto& record : logs.records()) {
        if (record.level == level && record.target == target && record.message == message)
            return true;
    }
    return false;
}

bool notices_pending(const HandOverHarness& h)
{
    auto state = h.test.core->mossline_import();
    return state.imported_notice_pending || state.migrated_notice_pending;
}

} // namespace

// The import blocks on keyring calls and the history: it runs on its own thread, and
// only the window and page steps come back to the main thread. A main page that loaded
// while it ran is told when it ends.
TEST(MosslineHandOver, ImportsOffTheMainThreadAndTellsTheMainPageOnce)
{
    HandOverHarness h;
    leave_traces(h);
    h.hand_over->page_loaded("main");
    h.import(ImportLaunch::Start);

    EXPECT_EQ(h.host->threads(), std::set<std::string> { "tobrin-mossline-import" });
    EXPECT_EQ(h.next_events(2), (std::vector<SentEvent> { kHistoryChanged, kImportedNotice }));
    EXPECT_FALSE(notices_pending(h));
    // Without a bridge launch nothing is removed or asked.
    EXPECT_EQ(h.traces.uninstaller_arguments(), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(h.traces.login_entry()));
}

TEST(MosslineHandOver, AnnouncesOnTheFirstLoadOfTheMainPageOnly)
{
    HandOverHarness h;
    leave_traces(h);
    h.import(ImportLaunch::Start);
    EXPECT_EQ(h.next_events(1), std::vector<SentEvent> { kHistoryChanged });

    h.hand_over->page_loaded("overlay");
    EXPECT_TRUE(notices_pending(h)) << "the pill's page took the notice";
    h.hand_over->page_loaded("main");
    // The page's listeners get their pause to start.
    h.test.shell->advance(kNoticeDelay - std::chrono::milliseconds(1));
    EXPECT_TRUE(h.test.events->take_all().empty()) << "told before the page could listen";
    EXPECT_EQ(h.next_events(1), std::vector<SentEvent> { kImportedNotice });
    EXPECT_FALSE(notices_pending(h));
    // A reload finds nothing pending, and a later start only rereads the report.
    h.hand_over->page_loaded("main");
    h.import(ImportLaunch::Start);
    EXPECT_FALSE(notices_pending(h));
}

// --from-mossline can come from any local program: it only asks. The earlier product is
// removed once the user confirms in the page, and the hand-over is announced only after
// the removal succeeded.
TEST(MosslineHandOver, ABridgeLaunchAsksAndRemovesOnlyOnceTheUserConfirms)
{
    HandOverHarness h;
    leave_traces(h);
    LogCapture logs;
    h.import(ImportLaunch::StartFromBridge);
    EXPECT_TRUE(logged(logs, LogLevel::Info, "tobrin_lib", "started by the Mossline bridge, import Complete"));
    EXPECT_EQ(h.traces.uninstaller_arguments(), std::nullopt) << "ran before the user was asked";

    h.hand_over->page_loaded("main");
    EXPECT_EQ(h.next_events(3), (std::vector<SentEvent> { kHistoryChanged, kImportedNotice, h.removal_request() }));
    // Asked again after a reload, until answered.
    h.hand_over->page_loaded("main");
    EXPECT_EQ(h.next_events(1), std::vector<SentEvent> { h.removal_request() });

    auto answered = h.hand_over->answer_removal(true);
    ASSERT_TRUE(answered.has_value()) << answered.error().message();
    EXPECT_EQ(h.traces.uninstaller_arguments(), kUninstallerArguments);
    EXPECT_FALSE(std::filesystem::exists(h.traces.login_entry()));
    EXPECT_FALSE(std::filesystem::exists(h.traces.install_dir()));
    EXPECT_EQ(h.test.events->take_all(), std::vector<SentEvent> { kMigratedNotice });
    EXPECT_TRUE(logged(logs, LogLevel::Info, "tobrin_lib::mossline", "Mossline migration finished"));

    auto again = h.hand_over->answer_removal(true);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "no removal of Mossline is waiting for an answer");
}

TEST(MosslineHandOver, NothingIsRemovedOrAnnouncedUnlessTheRemovalSucceeds)
{
    struct Case {
        std::string_view name;
        std::function<void(HandOverHarness&)> arrange;
        bool confirmed;
        std::optional<std::string> error;     // what confirm_mossline_removal answers
        std::optional<std::string> arguments; // how the uninstaller ran, if it did
    };
    const Case cases[] = {
        { "the user keeps it", [](HandOverHarness&) {}, false, std::nullopt, std::nullopt },
        { "the uninstaller fails", [](HandOverHarness& h) { h.traces.install(1); }, true,
          "the Mossline uninstaller failed (exit code: 1)", kUninstallerArguments },
        { "the uninstaller was swapped for another after the question",
          [](HandOverHarness& h) {
              h.traces.install(0, h.traces.home() / "other/Mossline");
              write_text(h.traces.user_entry(),
                         fmt::format(R"({{"InstallLocation":"{}"}})", (h.traces.home() / "other/Mossline").string()));
          },
          true, "the Mossline uninstaller changed since the removal was confirmed", std::nullopt },
        { "the uninstaller became writable by others",
          [](HandOverHarness& h) {
              std::filesystem::permissions(h.traces.uninstaller(), std::filesystem::perms(0777));
          },
          true, "Mossline cannot be removed automatically on this system", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandOverHarness h;
        leave_traces(h);
        h.import(ImportLaunch::StartFromBridge);
        h.hand_over->page_loaded("main");
        ASSERT_EQ(h.next_events(3).size(), 3u);
        c.arrange(h);
        LogCapture logs;

        auto answered = h.hand_over->answer_removal(c.confirmed);
        EXPECT_EQ(answered.has_value() ? std::nullopt : std::optional<std::string>(answered.error().message()),
                  c.error);
        EXPECT_EQ(h.traces.uninstaller_arguments(), c.arguments);
        EXPECT_TRUE(h.test.events->take_all().empty()) << "a notice was sent";
        if (c.error) {
            EXPECT_TRUE(logged(logs, LogLevel::Warn, "tobrin_lib::mossline", "Mossline not removed: " + *c.error));
        }
    }
}

// After a partial import the earlier product still holds what was not taken over.
TEST(MosslineHandOver, APartialImportKeepsTheEarlierProduct)
{
    HandOverHarness h;
    h.traces.write_config(R"({"openai_api_key":"sk-openai"})");
    h.traces.write_history(R"({"entries":[{"text":null}]})");
    h.traces.install();
    LogCapture logs;
    h.import(ImportLaunch::StartFromBridge);
    EXPECT_TRUE(logged(logs, LogLevel::Warn, "tobrin_lib::mossline", "Mossline kept: import Partial"));

    h.hand_over->page_loaded("main");
    auto events = h.next_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload,
              R"({"kind":"success","code":"mossline_imported","detail":"0 dictations and 1 API keys"})");
    EXPECT_FALSE(h.hand_over->answer_removal(true).has_value());
    EXPECT_EQ(h.traces.uninstaller_arguments(), std::nullopt);

    // A later bridge launch reads the partial outcome back and still keeps it.
    std::optional<ImportOutcome> told;
    h.hand_over->start_import(ImportLaunch::SecondLaunchFromBridge, [&](ImportOutcome outcome) { told = outcome; });
    ASSERT_TRUE(h.host->run_next_step());
    EXPECT_EQ(told, ImportOutcome::Partial);
    EXPECT_FALSE(h.hand_over->answer_removal(true).has_value());
    EXPECT_EQ(h.traces.uninstaller_arguments(), std::nullopt);
}

// A second launch after an import done in an earlier run: the report says complete, so
// the removal is asked for, in the main window it brings up.
TEST(MosslineHandOver, ASecondLaunchAfterAnEarlierImportAsksInTheWindowItShows)
{
    HandOverHarness h;
    leave_traces(h);
    h.import(ImportLaunch::Start);
    h.hand_over->page_loaded("main");
    ASSERT_EQ(h.next_events(2).size(), 2u);
    h.test.shell->take_all();

    // The second process is answered once the steps on the main thread are done.
    std::optional<ImportOutcome> told;
    h.hand_over->start_import(ImportLaunch::SecondLaunchFromBridge, [&](ImportOutcome outcome) { told = outcome; });
    ASSERT_TRUE(h.host->run_next_step());
    EXPECT_EQ(told, ImportOutcome::Complete);
    EXPECT_EQ(h.test.shell->take_all(), std::vector<std::string> { "show_main_window" });
    EXPECT_EQ(h.next_events(1), std::vector<SentEvent> { h.removal_request() });
    ASSERT_TRUE(h.hand_over->answer_removal(true).has_value());
    EXPECT_EQ(h.traces.uninstaller_arguments(), kUninstallerArguments);
}

// Two removals at once (the page's button during the hand-over, say) run one after the
// other; the second finds nothing left to remove.
TEST(MosslineHandOver, RemovalsRunOneAtATime)
{
    HandOverHarness h;
    h.traces.install();
    tobrin::base::Channel<int> first_running;
    tobrin::base::Channel<int> second_looking;
    std::atomic<int> running { 0 };
    std::atomic<int> most_running { 0 };
    std::atomic<int> runs { 0 };
    auto platform = h.platform();
    auto environment = platform.environment;
    platform.environment = [&, environment](std::string_view name) {
        if (tobrin::base::current_thread_name() == "second")
            second_looking.send(1);
        return environment(name);
    };
    platform.run_process = [&](const tobrin::platform::ProcessRequest&) {
        ++runs;
        most_running = std::max(most_running.load(), ++running);
        first_running.send(1);
        // The second removal must not get as far as looking while this one runs; give it
        // the chance to.
        (void)second_looking.receive_for(std::chrono::milliseconds(300));
        std::filesystem::remove_all(h.traces.install_dir());
        --running;
        tobrin::platform::ProcessOutcome ended;
        ended.exit_code = 0;
        return std::expected<tobrin::platform::ProcessOutcome, tobrin::platform::ProcessError>(ended);
    };
    auto hand_over = MosslineHandOver::create(h.test.core, h.host, platform);

    std::expected<void, MosslineError> first;
    std::expected<void, MosslineError> second;
    auto a = tobrin::base::spawn_thread("first", [&] { first = hand_over->uninstall(); });
    ASSERT_TRUE(first_running.receive_for(std::chrono::seconds(20)).has_value());
    auto b = tobrin::base::spawn_thread("second", [&] { second = hand_over->uninstall(); });
    a.join();
    b.join();
    EXPECT_TRUE(first.has_value());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), "Mossline is not installed");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(most_running, 1);
}

// The program's host: the real save path with the application's hooks, the sound
// server's microphones in the settings page's form, and the main loop's post.
TEST(ProgramMosslineHost, SavesListsAndPostsThroughTheProgramsParts)
{
    struct Hooks final : tobrin::testing::NoSettingsHooks {
        void settings_changed(const tobrin::store::Settings&) override { ++announced; }
        int announced { 0 };
    };
    tobrin::testing::TestCore test;
    auto hooks = std::make_shared<Hooks>();
    auto audio = std::make_shared<tobrin::platform::FakeAudioHost>();
    audio->add_endpoint(
        { { "alsa_input.usb-desk", "USB Desk Microphone", tobrin::platform::DeviceDirection::Capture, false },
          { 48000, 1, tobrin::platform::SampleFormat::F32 } });
    std::vector<std::function<void()>> posted;
    auto host = program_mossline_host(test.core, hooks, audio,
                                      [&](std::function<void()> step) { posted.push_back(std::move(step)); });

    auto microphones = host->list_microphones();
    ASSERT_TRUE(microphones.has_value()) << microphones.error().message();
    ASSERT_EQ(microphones->size(), 1u);
    EXPECT_EQ((*microphones)[0].id, "pulse:alsa_input.usb-desk");
    EXPECT_EQ((*microphones)[0].name, "USB Desk Microphone");
    audio->fail_devices(tobrin::platform::AudioHostError { tobrin::platform::AudioHostErrorKind::HostUnavailable, {} });
    EXPECT_FALSE(host->list_microphones().has_value());

    auto change = test.core->settings().begin_change();
    auto next = tobrin::store::clone_settings(change.old_settings());
    next.mossline_import_done = true;
    ASSERT_TRUE(host->save_and_apply(std::move(change), next).has_value());
    EXPECT_TRUE(test.core->snapshot_settings().mossline_import_done);
    EXPECT_EQ(hooks->announced, 1);

    bool ran = false;
    host->post_to_main([&] { ran = true; });
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FALSE(ran);
    posted[0]();
    EXPECT_TRUE(ran);
}
