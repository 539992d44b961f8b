// The real program meeting what goes wrong on users' machines: a damaged settings
// file, a model host that dies mid-download, no keyring, no sound server, and a kill
// in the middle of a dictation. Each ends with a clear message where something cannot
// work, and everything else working.

#include "app/delivery/tests/text_target.h"
#include "app/dictation/other_audio.h"
#include "app/program/tests/scenario_fixture.h"

#include "app/program/tests/page_session.h"

namespace {

using namespace tobrin::testing;
using tobrin::store::CleanupProvider;

std::string faults_quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// One dictation through second launches, as the tray or a desktop shortcut would start it.
void toggle(const Sandbox& sandbox)
{
    ASSERT_EQ(Program(TOBRIN_PROGRAM, { "--toggle" }, sandbox).wait_exit(60s), 0);
}

TEST_F(ScenarioTest, ADamagedSettingsFileIsSetAsideAndTheProgramStartsOnDefaultsWithANotice)
{
    const std::string damaged = "{\"shortcut\": {\"trigger\": \xff\xfe";
    std::ofstream(sandbox.data() / "settings.json", std::ios::binary) << damaged;

    FakeTrayHost host;
    ASSERT_TRUE(host.owned());
    XWatch x;
    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, {}, sandbox);
    auto item = host.next_item();
    ASSERT_TRUE(item) << "the tray icon never registered";
    // The defaults: no model chosen, the main window up for the onboarding.
    EXPECT_TRUE(host.wait_for_labels(*item, [&](const auto& shown) {
        return shown.size() == idle_menu_size() && shown[0] == tray_status(labels.idle)
               && shown[4] == labels.model + ": " + labels.none;
    })) << ::testing::PrintToString(host.labels(*item));
    EXPECT_TRUE(x.wait_until([&] { return x.find("Tobrin") && x.viewable(*x.find("Tobrin")); }));
    EXPECT_TRUE(log.wait_for("notice settings_reset")) << log.text();
    EXPECT_EQ(read_file(sandbox.data() / "settings.corrupt.json"), damaged);
    // The page may save the defaults by now; the damaged text is never read again.
    EXPECT_NE(read_file(sandbox.data() / "settings.json"), damaged);
    EXPECT_FALSE(tobrin.wait_exit(0ms));

    // The next start finds nothing wrong and says nothing.
    host.click(*item, labels.quit);
    ASSERT_EQ(tobrin.wait_exit(60s), 0);
    Program again(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(log.wait_for("global shortcut listening", 2)) << log.text();
    EXPECT_EQ(count_of(log.text(), "notice settings_reset"), 1u);
    EXPECT_EQ(read_file(sandbox.data() / "settings.corrupt.json"), damaged);
}

// The host goes away with half the model sent: the page hears that the download failed
// and why, the half is kept, and once the host is back the next request asks only for
// the rest and ends with the model ready.
TEST_F(ScenarioTest, AModelHostThatDiesMidDownloadFailsClearlyAndTheDownloadResumesOnceItIsBack)
{
    const std::string id = "hosted-test-model";
    const std::string body = file_bytes(TOBRIN_TINY_WHISPER_BRIEF);
    const std::size_t cut = body.size() / 2;
    const std::string served = "/mirror/" + id + "/model.bin";
    auto checksum = tobrin::engine::sha256_file(TOBRIN_TINY_WHISPER_BRIEF, nullptr);
    ASSERT_TRUE(checksum.has_value());
    // Listed by the store, not downloaded. Its own address goes nowhere: the download
    // must take the configured base.
    auto info = tobrin::engine::testing::model_info(id, tobrin::engine::ModelFamily::Whisper, { "multi" });
    info.files = { { "http://127.0.0.1:9/nowhere/model.bin", *checksum, body.size(), "model.bin", false } };
    fs::path folder = sandbox.data() / "models" / id;
    fs::create_directories(folder);
    std::ofstream(folder / "model.json") << tobrin::engine::write_model_info_json(info);
    save(user_settings());

    auto host = std::make_unique<ModelHost>(served, body, cut);
    ASSERT_TRUE(host->listening());
    int port = host->port();
    sandbox.env["TOBRIN_MODEL_BASE"] = host->base() + "/mirror";
    FileWatch log(sandbox.log_file());
    std::string error;
    auto page = PageSession::start(TOBRIN_PROGRAM, sandbox, {}, error);
    ASSERT_TRUE(page) << error;
    ASSERT_TRUE(page->record("model-status-changed"));
    ASSERT_TRUE(page->record("notice"));
    const std::string status_is = "window.__recorded['model-status-changed'].some((e) => e.id === arguments[0].id "
                                  "&& e.status.kind === arguments[0].kind)";
    auto listed_kind = [&] {
        auto listed = page->invoke("list_models");
        EXPECT_TRUE(listed.ok) << listed.error;
        for (const auto& row : listed.value)
            if (row.value("id", "") == id)
                return row["status"].value("kind", "");
        return std::string("unlisted");
    };

    auto started = page->invoke("download_model", { { "id", id } });
    ASSERT_TRUE(started.ok) << started.error;
    fs::path part = folder / "model.bin.part";
    ASSERT_TRUE(wait_for_size(part, cut)) << log.text();
    host.reset();

    ASSERT_TRUE(page->wait_for(status_is, { { "id", id }, { "kind", "notDownloaded" } }))
        << page->recorded("model-status-changed").dump();
    ASSERT_TRUE(page->wait_for("window.__recorded['notice'].some((n) => n.code === 'download_failed')"))
        << page->recorded("notice").dump();
    std::string detail;
    for (const auto& notice : page->recorded("notice"))
        if (notice.value("code", "") == "download_failed")
            detail = notice.value("detail", "");
    EXPECT_NE(detail.find("incomplete download"), std::string::npos) << detail;
    EXPECT_EQ(fs::file_size(part), cut) << "the received half is not kept";
    EXPECT_FALSE(fs::exists(folder / "model.bin"));
    EXPECT_FALSE(fs::exists(folder / tobrin::engine::kReadyMarkerName));
    EXPECT_EQ(listed_kind(), "notDownloaded");

    // Back where it was, serving the whole file.
    ModelHost back(served, body, std::nullopt, port);
    ASSERT_TRUE(back.listening()) << "the host's port was taken meanwhile";
    auto again = page->invoke("download_model", { { "id", id } });
    ASSERT_TRUE(again.ok) << again.error;
    ASSERT_TRUE(page->wait_for(status_is, { { "id", id }, { "kind", "ready" } }))
        << page->recorded("model-status-changed").dump() << page->recorded("notice").dump();
    EXPECT_EQ(back.ranges(), std::vector<std::string> { "bytes=" + std::to_string(cut) + "-" });
    EXPECT_TRUE(file_bytes(folder / "model.bin") == body) << "the resumed file differs from the host's";
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(fs::exists(folder / tobrin::engine::kReadyMarkerName));
    EXPECT_EQ(listed_kind(), "ready");
    EXPECT_EQ(count_of(log.text(), "notice download_failed"), 1u) << log.text();
}

// A session bus of the test's own where nothing else runs and nothing can be started
// on demand: no Secret Service, as on a desktop without a keyring.
class BareBus {
public:
    explicit BareBus(const Sandbox& sandbox)
    {
        fs::path config = sandbox.output().parent_path() / "bare-bus.conf";
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (sandbox.output().parent_path() / "bare-bus").string()
                              << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        m_daemon.emplace(
            "/usr/bin/dbus-daemon",
            std::vector<std::string> { "--config-file=" + config.string(), "--nofork", "--print-address=1" }, m_box);
        FileWatch printed(m_box.output());
        if (printed.wait_for("unix:", 1, 30s)) {
            std::string text = printed.text();
            m_address = text.substr(text.find("unix:"));
            m_address.erase(m_address.find_last_not_of("\n") + 1);
        }
    }

    const std::string& address() const { return m_address; }

private:
    Sandbox m_box;
    std::optional<Program> m_daemon;
    std::string m_address;
};

TEST_F(ScenarioTest, WithoutAKeyringTheCleanUpSaysWhyAndTheDictationStillLands)
{
    CleanupService service("never asked");
    auto settings = user_settings();
    settings.cleanup.enabled = true;
    settings.cleanup.provider = CleanupProvider::OpenAi;
    save(settings);
    BareBus bus(sandbox);
    ASSERT_FALSE(bus.address().empty()) << "the bare bus did not start";
    sandbox.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    sandbox.env["TOBRIN_TEST_AUDIO"] = TOBRIN_SPEECH_SAMPLE;

    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(log.wait_for("global shortcut listening")) << log.text();
    TextTarget window(TOBRIN_TEXT_TARGET_WINDOW);
    ASSERT_TRUE(window.ready()) << "the text window did not get the focus";

    toggle(sandbox);
    toggle(sandbox);
    ASSERT_TRUE(log.wait_for("dictation done")) << log.text();
    auto stored = history();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().text, "hey");
    EXPECT_EQ(stored.front().raw_text, std::nullopt) << "cleaned up without a key";
    EXPECT_EQ(window.wait_for_text("hey "), std::nullopt);
    // The notice says why, in words a user can act on.
    auto text = log.text();
    auto notice = text.find("notice cleanup_failed");
    ASSERT_NE(notice, std::string::npos) << text;
    std::string line = text.substr(notice, text.find('\n', notice) - notice);
    EXPECT_NE(line.find("secure storage"), std::string::npos) << line;
    EXPECT_FALSE(tobrin.wait_exit(0ms));
}

TEST_F(ScenarioTest, WithoutASoundServerTheMicrophoneFailsClearlyAndWorksOnceTheServerIsBack)
{
    const char* server = std::getenv("PULSE_SERVER");
    ASSERT_TRUE(std::string_view(server).starts_with("unix:")) << server;
    fs::path real_socket = std::string_view(server).substr(5);
    fs::path socket = sandbox.output().parent_path() / "pulse" / "native";
    fs::create_directories(socket.parent_path());
    sandbox.env["PULSE_SERVER"] = "unix:" + socket.string();
    fs::path played = sandbox.output().parent_path() / "played.wav";
    ASSERT_EQ(std::system(("espeak-ng -w " + faults_quoted(played) + " 'The sound server came back in time.'").c_str()),
              0);
    save(user_settings());

    FakeTrayHost host;
    ASSERT_TRUE(host.owned());
    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    auto item = host.next_item();
    ASSERT_TRUE(item) << "the tray icon never registered";
    ASSERT_TRUE(log.wait_for("global shortcut listening")) << log.text();

    toggle(sandbox);
    EXPECT_TRUE(log.wait_for("notice mic_unavailable")) << log.text();
    EXPECT_TRUE(tray_shows(host, *item, labels.error)) << ::testing::PrintToString(host.labels(*item));
    EXPECT_TRUE(tray_shows(host, *item, labels.idle)) << ::testing::PrintToString(host.labels(*item));
    EXPECT_TRUE(history().empty());

    // The server is back where the program looks for it.
    fs::create_symlink(real_socket, socket);
    toggle(sandbox);
    ASSERT_TRUE(tray_shows(host, *item, labels.listening)) << log.text();
    ASSERT_EQ(std::system(("paplay " + faults_quoted(played)).c_str()), 0);
    toggle(sandbox);
    ASSERT_TRUE(log.wait_for("dictation done")) << log.text();
    auto stored = history();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().text, "hey");
    ASSERT_TRUE(stored.front().audio_path.has_value());
    EXPECT_TRUE(fs::exists(*stored.front().audio_path));
    EXPECT_FALSE(tobrin.wait_exit(0ms));
}

// Logout and shutdown end the program with SIGTERM, in the middle of a dictation as
// anywhere: it leaves the way its Quit does, and the speaker it muted for the
// dictation is heard again at once instead of at the next start.
TEST_F(ScenarioTest, TheSystemsEndDuringADictationLeavesAsAQuitAndUnmutesTheSpeaker)
{
    auto settings = user_settings();
    settings.other_audio = tobrin::store::OtherAudio::Mute;
    save(settings);
    sandbox.env["TOBRIN_TEST_AUDIO"] = TOBRIN_SPEECH_SAMPLE;
    const std::string unmuted = "Mute: no\n";
    ASSERT_EQ(command_output("pactl get-sink-mute vsink"), unmuted);
    struct UnmuteAtEnd {
        ~UnmuteAtEnd() { command_output("pactl set-sink-mute vsink 0"); }
    } unmute_at_end;

    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(log.wait_for("global shortcut listening")) << log.text();
    toggle(sandbox);
    ASSERT_TRUE(log.wait_for("muted the output while dictating")) << log.text();
    ASSERT_EQ(command_output("pactl get-sink-mute vsink"), "Mute: yes\n");

    ::kill(tobrin.pid(), SIGTERM);
    EXPECT_EQ(tobrin.wait_exit(60s), 0);
    EXPECT_TRUE(log.wait_for("Tobrin exiting", 1, 0ms)) << log.text();
    EXPECT_EQ(command_output("pactl get-sink-mute vsink"), unmuted);
    EXPECT_FALSE(fs::exists(sandbox.data() / std::string(tobrin::app::kMuteMarkerName)));
}

TEST_F(ScenarioTest, AKillDuringADictationLosesNoHistoryAndLeavesNoOrphanedFile)
{
    CleanupService service("Kept before the kill.");
    auto settings = user_settings();
    settings.cleanup.enabled = true;
    settings.cleanup.provider = CleanupProvider::OpenAiCompatible;
    settings.cleanup.base_url = service.base_url();
    settings.cleanup.model = "tidy";
    save(settings);
    sandbox.env["TOBRIN_TEST_AUDIO"] = TOBRIN_SPEECH_SAMPLE;

    FileWatch log(sandbox.log_file());
    std::vector<tobrin::store::HistoryEntry> kept;
    {
        Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
        ASSERT_TRUE(log.wait_for("global shortcut listening")) << log.text();
        toggle(sandbox);
        toggle(sandbox);
        ASSERT_TRUE(service.next_request()) << log.text();
        ASSERT_TRUE(log.wait_for("dictation done")) << log.text();
        kept = history();
        ASSERT_EQ(kept.size(), 1u);

        // The next dictation's recording is on disk and its clean-up under way when
        // the program is killed.
        service.hold();
        toggle(sandbox);
        toggle(sandbox);
        ASSERT_TRUE(service.next_request()) << log.text();
        ::kill(tobrin.pid(), SIGKILL);
        ASSERT_EQ(tobrin.wait_exit(60s), -1);
        service.release();
    }
    EXPECT_EQ(files_in("recordings").size(), 2u) << "the killed dictation's recording is not on disk";

    Program again(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(log.wait_for("global shortcut listening", 2)) << log.text();
    EXPECT_EQ(history(), kept);
    EXPECT_EQ(files_in("recordings"), std::vector<fs::path> { *kept.front().audio_path });
    EXPECT_EQ(files_in("tmp"), std::vector<fs::path> {});

    // And it dictates as before.
    toggle(sandbox);
    toggle(sandbox);
    ASSERT_TRUE(log.wait_for("dictation done", 2)) << log.text();
    EXPECT_EQ(history().size(), 2u);
}

} // namespace
