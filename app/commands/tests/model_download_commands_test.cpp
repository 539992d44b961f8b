// download_model and cancel_download through the real handler, on the real speech back
// end downloading from a model host on 127.0.0.1, with the events the page receives.

#include "command_fixture.h"

#include "app/commands/model_downloads.h"
#include "app/speech/speech_service.h"
#include "app/speech/tests/forwarding_speech_service.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-engine/tests/engine_test_models.h"
#include "tobrin-engine/tests/store_test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

using namespace tobrin;
using app::commands::model_download_running;
using app::commands::ProgressThrottle;
using engine::test::ModelHost;
using tobrin::testing::CommandFixture;
using tobrin::testing::SentEvent;

namespace {

using namespace std::chrono_literals;

// Three body blocks of the back end's reads.
const std::string kModelBytes = engine::test::make_bytes(600 * 1024, 7);

engine::ModelInfo served_model(std::string id, engine::ModelFamily family, std::vector<std::string> languages,
                               const std::string& content = kModelBytes)
{
    auto info = engine::testing::model_info(std::move(id), family, std::move(languages));
    info.files = { { "https://models.invalid/model.bin", engine::test::sha256_hex(content), content.size(), "model.bin",
                     false } };
    return info;
}

// Holds a stalling body until the test lets it go on; stays open once opened.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 30s, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open { false };
};

// The real back end, except that a download asked to can be kept from returning until
// the test lets it: the window in which a cancelled download is still winding down
// (removing its part files, ending an unpacking), held open for as long as the test
// needs it.
class HeldReturns final : public tobrin::testing::ForwardingSpeechService {
public:
    explicit HeldReturns(std::shared_ptr<app::SpeechService> inner)
        : ForwardingSpeechService(std::move(inner))
    {
    }

    // The next download's return waits for `gate`, which the download keeps alive
    // until it has passed it.
    void hold_next_return(std::shared_ptr<Gate> gate)
    {
        std::lock_guard lock(m_mutex);
        m_gate = std::move(gate);
    }

    engine::DownloadOutcome download_model(std::string_view id,
                                           const engine::DownloadProgressCallback& progress) override
    {
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(m_mutex);
            gate = std::exchange(m_gate, nullptr);
        }
        auto outcome = m_inner->download_model(id, progress);
        if (gate)
            gate->wait();
        return outcome;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<Gate> m_gate;
};

class DownloadCommands : public ::testing::Test {
protected:
    explicit DownloadCommands(store::Settings settings = store::default_settings())
        : fixture(std::move(settings), [this](const std::filesystem::path& models) {
            app::SpeechLoaders loaders;
            loaders.list_gpus = tobrin::testing::one_test_gpu;
            speech = std::make_shared<app::LocalSpeech>(models, catalog, loaders, app::SteadyNow {},
                                                        engine::ModelStoreOptions { .model_base = host.base() });
            return held_returns = std::make_shared<HeldReturns>(speech);
        })
    {
    }

    ~DownloadCommands() override
    {
        gate.open();
        return_gate->open();
        // Every test waits for its downloads' closing events; none may outlive it.
        for (const auto& model : catalog)
            EXPECT_FALSE(model_download_running(model.id)) << model.id;
    }

    void serve(const engine::ModelInfo& model, const std::string& content = kModelBytes)
    {
        host.serve("/" + model.id + "/model.bin", content);
    }

    // Holds the request before its answer until the gate opens: the download is then
    // registered and waiting for the host, where no cancel can end it early.
    void serve_held(const engine::ModelInfo& model)
    {
        host.on("/" + model.id + "/model.bin", [this](const httplib::Request&, httplib::Response& response) {
            held.send(true);
            gate.wait();
            response.set_content(kModelBytes, "application/octet-stream");
        });
    }

    // Starts the download of `model` and returns once its request waits at the host.
    void start_held_download(const engine::ModelInfo& model)
    {
        serve_held(model);
        EXPECT_EQ(fixture.call("download_model", { { "id", model.id } }), "null");
        EXPECT_TRUE(held.receive_for(20s).has_value()) << "the request never reached the host";
    }

    // Takes the page's events in order until `last` holds for one (included); a test
    // whose event never comes fails at the deadline instead of hanging.
    std::vector<SentEvent> events_until(const std::function<bool(const SentEvent&)>& last)
    {
        std::vector<SentEvent> taken;
        while (auto event = fixture.test.events->next(20s)) {
            taken.push_back(*event);
            if (last(*event))
                return taken;
        }
        ADD_FAILURE() << "the awaited event never came; " << taken.size() << " others did";
        return taken;
    }

    std::vector<SentEvent> events_until_status(const std::string& id, std::string_view kind)
    {
        return events_until([&](const SentEvent& event) { return event == status_event(id, kind); });
    }

    static SentEvent status_event(const std::string& id, std::string_view kind)
    {
        return { "", "model-status-changed", fmt::format(R"({{"id":"{}","status":{{"kind":"{}"}}}})", id, kind) };
    }

    static SentEvent progress_event(const std::string& id, std::uint64_t downloaded, std::uint64_t total)
    {
        return { "", "model-download-progress",
                 fmt::format(R"({{"id":"{}","downloaded":{},"total":{}}})", id, downloaded, total) };
    }

    static std::size_t count(const std::vector<SentEvent>& events, std::string_view name)
    {
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [&](const SentEvent& event) { return event.event == name; }));
    }

    std::size_t requests_for(const engine::ModelInfo& model) const
    {
        auto seen = host.requests();
        return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const auto& request) {
            return request.path == "/" + model.id + "/model.bin";
        }));
    }

    std::vector<engine::ModelInfo> catalog {
        served_model("tiny-one", engine::ModelFamily::Whisper, { "en" }),
        served_model("whisper-base", engine::ModelFamily::Whisper, { "multi" }),
        served_model("canary-test", engine::ModelFamily::Canary, { "en", "de", "fr" }),
    };
    const engine::ModelInfo& one = catalog[0];
    Gate gate; // outlives the host, whose handlers may wait at it until it stops
    std::shared_ptr<Gate> return_gate = std::make_shared<Gate>();
    base::Channel<bool> held;
    ModelHost host;
    std::shared_ptr<app::LocalSpeech> speech;
    std::shared_ptr<HeldReturns> held_returns;
    CommandFixture fixture;
};

TEST_F(DownloadCommands, ArgumentsAreTakenAsTheirTypes)
{
    struct Case {
        std::string_view command;
        nlohmann::json args;
        std::string refusal;
    };
    const Case cases[] = {
        { "download_model", nlohmann::json::object(),
          "invalid args `id` for command `download_model`: command download_model missing required key id" },
        { "download_model",
          { { "id", 5 } },
          "invalid args `id` for command `download_model`: invalid type: integer `5`, expected a string" },
        { "cancel_download",
          { { "id", nullptr } },
          "invalid args `id` for command `cancel_download`: invalid type: null, expected a string" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(refusal_text(fixture.call(c.command, c.args)), c.refusal);
    }
    EXPECT_TRUE(fixture.test.events->take_all().empty());
}

TEST_F(DownloadCommands, ProgressThenReadyAndAnInstalledModelReportsOnce)
{
    serve(one);
    EXPECT_EQ(fixture.call("download_model", { { "id", one.id } }), "null");
    auto events = events_until_status(one.id, "ready");

    std::uint64_t total = kModelBytes.size();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), progress_event(one.id, 0, total)); // the first report goes out at once
    EXPECT_EQ(events[events.size() - 2], progress_event(one.id, total, total));
    EXPECT_EQ(count(events, "model-status-changed"), 1u);
    EXPECT_EQ(count(events, "notice"), 0u);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        auto payload = nlohmann::json::parse(events[i].payload);
        EXPECT_EQ(events[i].event, "model-download-progress");
        EXPECT_EQ(payload["total"], total);
        EXPECT_GE(payload["downloaded"].get<std::uint64_t>(), previous);
        previous = payload["downloaded"].get<std::uint64_t>();
    }
    EXPECT_TRUE(speech->is_model_ready(one.id));

    // Installed: one report at the total and ready, without asking the host again.
    EXPECT_EQ(fixture.call("download_model", { { "id", one.id } }), "null");
    EXPECT_EQ(events_until_status(one.id, "ready"),
              (std::vector<SentEvent> { progress_event(one.id, total, total), status_event(one.id, "ready") }));
    EXPECT_EQ(requests_for(one), 1u);
}

TEST_F(DownloadCommands, AFailureIsNotDownloadedThenOneNoticeWithTheBackEndsText)
{
    struct Case {
        std::string id;
        std::function<void()> serve;
        std::string detail_start;
    };
    const Case cases[] = {
        { "no-such-model", [] {}, "unknown model id: no-such-model" },
        { one.id, [this] { serve(one, std::string(kModelBytes.size(), 'x')); }, "checksum mismatch for model.bin" },
        { one.id, [this] { host.on("/tiny-one/model.bin", [](auto&, auto& response) { response.status = 404; }); },
          "network error: " + host.url("/tiny-one/model.bin") + ": HTTP 404" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail_start);
        c.serve();
        EXPECT_EQ(fixture.call("download_model", { { "id", c.id } }), "null");
        auto events = events_until([](const SentEvent& event) { return event.event == "notice"; });
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], status_event(c.id, "notDownloaded"));
        auto notice = nlohmann::json::parse(events.back().payload);
        EXPECT_EQ(notice["kind"], "error");
        EXPECT_EQ(notice["code"], "download_failed");
        EXPECT_TRUE(notice["detail"].get<std::string>().starts_with(c.detail_start)) << notice["detail"];
        EXPECT_EQ(count(events, "model-status-changed"), 1u);
        EXPECT_FALSE(speech->is_model_ready(c.id));
    }
}

TEST_F(DownloadCommands, ASecondRequestWhileOneRunsIsAbsorbed)
{
    start_held_download(one);
    EXPECT_EQ(fixture.call("download_model", { { "id", one.id } }), "null");
    EXPECT_TRUE(model_download_running(one.id));
    gate.open();

    auto events = events_until_status(one.id, "ready");
    EXPECT_EQ(count(events, "model-status-changed"), 1u);
    EXPECT_EQ(requests_for(one), 1u);
    EXPECT_TRUE(speech->is_model_ready(one.id));
}

TEST_F(DownloadCommands, ACancelTellsThePageAtOnceAndTheDownloadEndsWithoutANotice)
{
    start_held_download(one);

    EXPECT_EQ(fixture.call("cancel_download", { { "id", one.id } }), "null");
    // Synchronous: the event is out before the answer.
    auto sent = fixture.test.events->take_all();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), status_event(one.id, "notDownloaded"));

    gate.open();
    auto events = events_until_status(one.id, "notDownloaded");
    EXPECT_EQ(count(events, "notice"), 0u);
    EXPECT_FALSE(speech->is_model_ready(one.id));
}

// A cancel that finds nothing of ours running reports the model as it is: an
// installed model never looks missing because the page's cancel came a moment late.
TEST_F(DownloadCommands, ACancelWithNothingRunningReportsTheRealState)
{
    serve(one);
    fixture.call("download_model", { { "id", one.id } });
    events_until_status(one.id, "ready");

    struct Case {
        std::string id;
        std::string_view kind;
    };
    const Case cases[] = {
        { one.id, "ready" },
        { "whisper-base", "notDownloaded" },
        { "no-such-model", "notDownloaded" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(fixture.call("cancel_download", { { "id", c.id } }), "null");
        EXPECT_EQ(fixture.test.events->take_all(), (std::vector<SentEvent> { status_event(c.id, c.kind) }));
    }
    EXPECT_TRUE(speech->is_model_ready(one.id));
}

// The user cancels and asks again before the cancelled download has wound down: the
// new request starts the next download instead of vanishing into the dying one, and
// the dying one says nothing more.
TEST_F(DownloadCommands, ARequestDuringACancelDownloadsAfterIt)
{
    held_returns->hold_next_return(return_gate);
    start_held_download(one);
    fixture.call("cancel_download", { { "id", one.id } });
    EXPECT_EQ(fixture.test.events->take_all().back(), status_event(one.id, "notDownloaded"));

    serve(one); // the next request is answered in full
    EXPECT_EQ(fixture.call("download_model", { { "id", one.id } }), "null");
    gate.open();

    // The cancelled download has not returned yet; the next status is the new one's.
    auto events = events_until([&](const SentEvent& event) { return event.event == "model-status-changed"; });
    EXPECT_EQ(events.back(), status_event(one.id, "ready"));
    EXPECT_EQ(count(events, "notice"), 0u);
    EXPECT_TRUE(speech->is_model_ready(one.id));
    EXPECT_EQ(requests_for(one), 2u);

    return_gate->open();
    EXPECT_FALSE(model_download_running(one.id));
}

// Cancel, ask again, cancel again while the new download still waits behind the dying
// one: the second cancel stops the queued download too, and nothing is installed.
TEST_F(DownloadCommands, ASecondCancelStopsTheDownloadQueuedBehindTheFirst)
{
    held_returns->hold_next_return(return_gate);
    start_held_download(one);
    fixture.call("cancel_download", { { "id", one.id } });
    serve(one);
    EXPECT_EQ(fixture.call("download_model", { { "id", one.id } }), "null");
    EXPECT_EQ(fixture.call("cancel_download", { { "id", one.id } }), "null");
    EXPECT_EQ(fixture.test.events->take_all().back(), status_event(one.id, "notDownloaded"));

    gate.open();
    return_gate->open();
    auto events = events_until_status(one.id, "notDownloaded");
    EXPECT_EQ(count(events, "notice"), 0u);
    for (const auto& event : events)
        EXPECT_NE(event, status_event(one.id, "ready"));
    // The closing status is sent once the queued download has ended.
    EXPECT_FALSE(model_download_running(one.id));
    EXPECT_FALSE(speech->is_model_ready(one.id));
}

// Between the cancel and the end of the winding down, the list agrees with the event
// the page got: the model is not being downloaded.
TEST_F(DownloadCommands, TheListSaysNotDownloadedWhileACancelledDownloadWindsDown)
{
    held_returns->hold_next_return(return_gate);
    start_held_download(one);
    auto status_in_list = [&] {
        auto rows = nlohmann::json::parse(fixture.call("list_models").value());
        for (const auto& row : rows)
            if (row["id"] == one.id)
                return row["status"]["kind"].get<std::string>();
        return std::string("absent");
    };
    EXPECT_EQ(status_in_list(), "downloading");
    // The transfer is still held at the host: the back end counts it as downloading.
    fixture.call("cancel_download", { { "id", one.id } });
    EXPECT_EQ(fixture.test.events->take_all().back(), status_event(one.id, "notDownloaded"));
    EXPECT_EQ(status_in_list(), "notDownloaded");

    gate.open();
    return_gate->open();
    events_until_status(one.id, "notDownloaded");
    EXPECT_EQ(status_in_list(), "notDownloaded");
}

// Whether the deletion stops the transfer or comes just after it completed, the page's
// last word is that the model is gone.
TEST_F(DownloadCommands, DeletingADownloadingModelEndsNotDownloaded)
{
    start_held_download(one);
    auto answer = fixture.call_async("delete_model", { { "id", one.id } });
    gate.open();

    auto deleted = answer->receive_for(20s);
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(*deleted, "null");
    // The download's closing status and the deletion's.
    std::size_t statuses = 0;
    auto events = events_until(
        [&](const SentEvent& event) { return event.event == "model-status-changed" && ++statuses == 2; });
    EXPECT_EQ(events.back(), status_event(one.id, "notDownloaded"));
    EXPECT_EQ(count(events, "notice"), 0u);
    EXPECT_FALSE(speech->is_model_ready(one.id));
    EXPECT_FALSE(std::filesystem::exists(fixture.models.path() / one.id));
}

TEST_F(DownloadCommands, TheLanguageIdentificationModelIsDownloadedOnlyWhenMissing)
{
    serve(catalog[1]);
    tobrin::testing::LogCapture log;
    auto lines = [&] {
        std::size_t found = 0;
        for (const auto& record : log.records())
            found += record.message == "downloading whisper-base to identify the spoken language for canary-test";
        return found;
    };
    auto run = [&](store::EngineMode engine, std::optional<std::string> model, std::vector<std::string> languages) {
        auto change = fixture.test.core->settings().begin_change();
        auto next = change.old_settings();
        next.engine_mode = engine;
        next.selected_model_id = std::move(model);
        next.spoken_languages = std::move(languages);
        ASSERT_TRUE(
            store::save_and_apply_settings(std::move(change), next, fixture.test.core->history(), *fixture.hooks)
                .has_value());
        app::commands::ensure_language_id_model(fixture.test.core);
    };

    // Nothing to do: the cloud engine, no model, a model that names its language
    // itself, a Canary model with only one of the user's languages.
    run(store::EngineMode::Gemini, "canary-test", { "en", "de" });
    run(store::EngineMode::Local, std::nullopt, { "en", "de" });
    run(store::EngineMode::Local, "tiny-one", { "en", "de" });
    run(store::EngineMode::Local, "canary-test", { "en", "ja" });
    EXPECT_EQ(lines(), 0u);
    EXPECT_FALSE(model_download_running("whisper-base"));

    run(store::EngineMode::Local, "canary-test", { "en", "de" });
    EXPECT_EQ(lines(), 1u);
    auto events = events_until_status("whisper-base", "ready");
    EXPECT_EQ(events.front(), progress_event("whisper-base", 0, kModelBytes.size()));

    // Installed now: nothing more.
    run(store::EngineMode::Local, "canary-test", { "en", "de" });
    EXPECT_EQ(lines(), 1u);
    EXPECT_FALSE(model_download_running("whisper-base"));
}

TEST(ProgressThrottle, FirstAtOnceThenSpacedAndAlwaysTheClosingReport)
{
    auto now = std::chrono::steady_clock::time_point {} + 1h;
    ProgressThrottle throttle([&] { return now; });
    struct Step {
        std::chrono::milliseconds advance;
        std::uint64_t downloaded;
        bool emitted;
    };
    const Step steps[] = {
        { 0ms, 0, true },      // the first report
        { 100ms, 10, false },  // too soon
        { 149ms, 20, false },  // 249 ms after the last event
        { 1ms, 30, true },     // 250 ms
        { 10ms, 100, true },   // the total, however soon
        { 0ms, 100, true },    // and again (after verification)
        { 1200ms, 60, true },  // over a second
        { -500ms, 50, false }, // a clock that went back spaces nothing
        { 0ms, 100, true },    // but the total still goes out
    };
    for (const auto& step : steps) {
        now += step.advance;
        SCOPED_TRACE(step.downloaded);
        EXPECT_EQ(throttle.should_emit(step.downloaded, 100), step.emitted);
    }
}

} // namespace
