/*
 * Drives the recording, device-list and microphone-test commands through the command fixture and
 * checks both the literal answer and what follows from it. Some tests need only the fixture, with
 * a recorder for the queued messages or a filled fake sound host; the others build a
 * RealDictation, which runs the dictation loop on its own thread over that host. An answer of
 * "null" says nothing about what the thread has done, so those tests wait for an event or poll a
 * condition before looking at the result. Waiting consumes events, so they have to be asked for in
 * the order in which they are sent.
 */
#include "command_fixture.h"

#include "app/dictation/dictation.h"
#include "app/dictation/dictation_session.h"
#include "app/dictation/tests/dictation_fixture.h"
#include "app/program/system_dictation.h"
#include "tobrin-audio/audio_file.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tobrin::app;
using tobrin::platform::AudioDevice;
using tobrin::platform::AudioHostError;
using tobrin::platform::AudioHostErrorKind;
using tobrin::platform::DeviceDirection;
using tobrin::testing::CommandFixture;
using tobrin::testing::SentEvent;
using namespace std::chrono_literals;

namespace {

// The real dictation thread on the fixture's sound server (one microphone, the
// default), with TOBRIN_TEST_AUDIO standing in for what the microphone hears and the
// speech stand-in answering "hello there".
class RealDictation {
public:
    // Gtest's ASSERT macros return from the function and so cannot be used in a constructor; the
    // setup checks are EXPECTs, and after a failed one the test body still runs.
    RealDictation()
        : fixture(settings(), tobrin::testing::Speech::StandIn)
    {
        fixture.audio->add_endpoint({ { "mic", "Built-in Microphone", DeviceDirection::Capture, false },
                                      { 16000, 1, tobrin::platform::SampleFormat::F32 } });
        fixture.audio->set_default_input("mic");
        fixture.test.speech->set_ready("whisper-base");
        // The same transcript comes back whatever audio is passed in, so the tests prove the path
        // of the text and not the recognition.
        fixture.test.speech->respond_with([](const tobrin::testing::TranscribeCall&) {
            return tobrin::engine::Transcript { "hello there", std::optional<std::string>("en"), 5 };
        });
        tobrin::audio::AudioClip clip;
        clip.samples = tobrin::testing::tone(1.0);
        // Set by hand beside the samples: a longer or shorter tone needs a new duration here as
        // well.
        clip.duration_secs = 1.0f;
        auto sample = fixture.test.folder.path() / "sample.wav";
        EXPECT_TRUE(tobrin::audio::write_wav(sample, clip).has_value());

        // Must be set before system_dictation_context() is called, because the context takes the
        // file from it. The expectation on test_audio.file below catches a change in that order.
        tobrin::testing::ScopedVariable env("TOBRIN_TEST_AUDIO", sample.string());
        // A copy, so the sound host and the audio controls can be swapped for the fixture's
        // without touching the object that system_dictation_context() returned.
        auto context = std::make_shared<DictationContext>(*system_dictation_context());
        context->audio_host = fixture.audio;
        context->audio_controls = std::make_shared<tobrin::testing::RecordingAudioControls>();
        EXPECT_EQ(context->test_audio.file, sample);
        // The lambda holds the context by shared pointer, which keeps it alive for the thread
        // after this constructor has returned.
        EXPECT_TRUE(start_dictation_thread(fixture.test.core, [context](DictationChannel& commands,
                                                                        const std::shared_ptr<Core>& core) {
                        run_dictation_loop(commands, core, context);
                    }).has_value());
    }

    // Static because the constructor calls it while initialising the fixture, before any member
    // exists. CopyOnly lets the dictation test find the text on the clipboard.
    static tobrin::store::Settings settings()
    {
        auto settings = tobrin::store::default_settings();
        settings.selected_model_id = "whisper-base";
        settings.keep_mic_ready = false;
        settings.insert_mode = tobrin::store::InsertMode::CopyOnly;
        return settings;
    }

    // The next event of that name, skipping the others; none after the deadline.
    std::optional<SentEvent> next_event(std::string_view name, std::string_view payload_part = "")
    {
        // Fixed once for the whole search, so a stream of other events cannot stretch the wait
        // beyond 20 seconds.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        // Events that do not match are dropped for good. Asking for "idle" before
        // "transcription-done" would throw the latter away if it came first, and the later search
        // would run into the deadline. The payload is compared as raw text, so a part such as
        // "state":"idle" depends on the JSON being written without spaces.
        while (auto event = fixture.test.events->sent.receive_until(deadline))
            if (event->event == name && event->payload.find(payload_part) != std::string::npos)
                return event;
        return std::nullopt;
    }

    CommandFixture fixture;
};

// Waits, with a deadline, for a condition another thread brings about.
bool eventually(const std::function<bool()>& condition)
{
    // For states that no event announces, such as whether a stream is playing. The condition runs
    // on the test's thread while another thread changes the state, so it may only read what can be
    // shared between threads. It is checked at least once, before the deadline is looked at.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(RecordingCommands, QueueTheDictationMessagesInOrderAndAnswerNull)
{
    CommandFixture fixture;
    // Without a dictation thread the message is dropped and the answer is the same.
    EXPECT_EQ(fixture.call("start_recording"), "null");

    // Attached only now, so the start sent above must not appear: the two "Start(0)" entries
    // expected below belong to the two starts in the loop.
    auto seen = fixture.record_dictation_commands();
    for (std::string_view command : { "start_recording", "start_recording", "stop_recording", "cancel_recording" })
        EXPECT_EQ(fixture.call(command), "null");
    // The pill's cancel button.
    EXPECT_EQ(fixture.call("cancel_recording", nlohmann::json::object(), "overlay", tobrin::testing::kPillPage),
              "null");
    // Five calls give five messages. Repeated starts and cancels are passed on one by one, not
    // merged, and it makes no difference to the message which page sent the cancel.
    for (std::string_view expected : { "Start(0)", "Start(0)", "Stop", "Cancel", "Cancel" })
        EXPECT_EQ(seen->receive_for(10s), std::optional<std::string>(expected));
    EXPECT_FALSE(seen->try_receive().has_value());
}

TEST(ListInputDevices, ListsTheMicrophonesWithTheDefaultMarked)
{
    CommandFixture fixture;
    EXPECT_EQ(fixture.call("list_input_devices"), "[]");

    // Ids go in bare, as the sound server names them; the command's answer puts "pulse:" in front.
    auto endpoint = [](std::string id, std::string description, DeviceDirection direction, bool monitor) {
        return tobrin::platform::FakeAudioHost::Endpoint { AudioDevice { std::move(id), std::move(description),
                                                                         direction, monitor },
                                                           { 48000, 1, tobrin::platform::SampleFormat::F32 } };
    };
    // Of these four endpoints two are listed. The speakers are dropped as a render device and
    // their monitor is dropped although it captures, because its monitor flag is set. The built-in
    // microphone has no description, so its id serves as the name. The order of adding is kept.
    fixture.audio->add_endpoint(endpoint("alsa_input.usb", "USB Microphone", DeviceDirection::Capture, false));
    fixture.audio->add_endpoint(endpoint("alsa_output.speakers", "Speakers", DeviceDirection::Render, false));
    fixture.audio->add_endpoint(
        endpoint("alsa_output.speakers.monitor", "Monitor of Speakers", DeviceDirection::Capture, true));
    fixture.audio->add_endpoint(endpoint("alsa_input.builtin", "", DeviceDirection::Capture, false));

    EXPECT_EQ(fixture.call("list_input_devices"),
              R"([{"id":"pulse:alsa_input.usb","name":"USB Microphone","isDefault":false},)"
              R"({"id":"pulse:alsa_input.builtin","name":"alsa_input.builtin","isDefault":false}])");
    // No default was set until here, which is why both entries above say false. The default is
    // named by the bare id, without the prefix.
    fixture.audio->set_default_input("alsa_input.builtin");
    auto devices = fixture.value("list_input_devices");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["isDefault"], false);
    EXPECT_EQ(devices[1]["isDefault"], true);
}

TEST(ListInputDevices, ASoundServerFailureIsRefusedWithTheAudioErrorText)
{
    struct Case {
        AudioHostError error;
        std::string_view refusal;
    };
    // The kind chooses the opening words and the detail follows after a colon; the denied case has
    // no detail and so no colon.
    const Case cases[] = {
        { { AudioHostErrorKind::PermissionDenied, std::nullopt }, "microphone access denied" },
        { { AudioHostErrorKind::DeviceNotAvailable, "server gone" },
          "microphone disconnected or unavailable: server gone" },
        { { AudioHostErrorKind::HostUnavailable, "connection refused" }, "microphone error: connection refused" },
    };
    CommandFixture fixture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        // Each call replaces the failure set in the round before, so one fixture serves all the
        // cases.
        fixture.audio->fail_devices(c.error);
        EXPECT_EQ(refusal_text(fixture.call("list_input_devices")), c.refusal);
    }
}

TEST(RecordingCommands, StartAndStopDictateThroughTheRealDictationThread)
{
    RealDictation dictation;
    auto& fixture = dictation.fixture;
    EXPECT_EQ(fixture.call("start_recording"), "null");
    EXPECT_TRUE(dictation.next_event("recording-state", R"("state":"listening")"));
    // The start time differs from run to run, so only the text before it is compared: find must
    // give 0, the very beginning. A refused call becomes an empty string and fails the check too.
    EXPECT_EQ(fixture.call("get_recording_state").value_or("").find(R"({"state":"listening","startedAt":)"), 0u);

    EXPECT_EQ(fixture.call("stop_recording"), "null");
    // Looked for before the idle state, since next_event discards whatever it passes over.
    auto done = dictation.next_event("transcription-done");
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(nlohmann::json::parse(done->payload)["text"], "hello there");
    EXPECT_TRUE(dictation.next_event("recording-state", R"("state":"idle")"));
    // The clipboard text ends in a space that the event and the history entry do not have.
    EXPECT_EQ(fixture.test.clipboard->text(), "hello there ");
    auto page = fixture.test.core->history().list_entries({});
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->entries.size(), 1u);
    EXPECT_EQ(page->entries[0].text, "hello there");
}

TEST(RecordingCommands, CancelEndsTheRecordingWithoutAnEntry)
{
    RealDictation dictation;
    auto& fixture = dictation.fixture;
    EXPECT_EQ(fixture.call("start_recording"), "null");
    EXPECT_TRUE(dictation.next_event("recording-state", R"("state":"listening")"));
    EXPECT_EQ(fixture.call("cancel_recording", nlohmann::json::object(), "overlay", tobrin::testing::kPillPage),
              "null");
    // Waiting for idle makes sure the cancel has been carried out before the stop is sent.
    EXPECT_TRUE(dictation.next_event("recording-state", R"("state":"idle")"));
    // Stop after the cancel finds nothing to stop.
    EXPECT_EQ(fixture.call("stop_recording"), "null");
    EXPECT_EQ(fixture.call("get_recording_state"), R"({"state":"idle","startedAt":null,"error":null})");
    EXPECT_EQ(fixture.test.core->history().list_entries({})->total, 0u);
}

TEST(MicTest, ShowsTheMicrophonesLevelUntilStopped)
{
    RealDictation dictation;
    auto& fixture = dictation.fixture;
    EXPECT_EQ(fixture.call("start_mic_test", { { "deviceId", "pulse:mic" } }), "null");
    // The stream is opened on the dictation thread, possibly after the answer, so the tone is
    // delivered only once the stream plays.
    ASSERT_TRUE(eventually([&] { return fixture.audio->stream_playing(); }));
    ASSERT_TRUE(fixture.audio->deliver_f32(tobrin::testing::tone(0.5)));
    auto level = dictation.next_event("audio-level");
    ASSERT_TRUE(level.has_value());
    // Any level above zero will do; the exact figure depends on how the level is computed.
    EXPECT_GT(nlohmann::json::parse(level->payload)["level"].get<double>(), 0.0);

    EXPECT_EQ(fixture.call("stop_mic_test"), "null");
    EXPECT_TRUE(eventually([&] { return !fixture.audio->stream_alive(); }));
}

TEST(MicTest, AMicrophoneThatCannotBeOpenedIsANoticeNotARefusal)
{
    RealDictation dictation;
    auto& fixture = dictation.fixture;
    fixture.audio->fail_build(AudioHostError { AudioHostErrorKind::DeviceBusy, "held by another program" });
    // The device is opened on the dictation thread, so the command still answers "null" and the
    // failure arrives as an event. Without a deviceId the call is accepted as well.
    EXPECT_EQ(fixture.call("start_mic_test"), "null");
    auto notice = dictation.next_event("notice");
    ASSERT_TRUE(notice.has_value());
    auto payload = nlohmann::json::parse(notice->payload);
    EXPECT_EQ(payload["kind"], "error");
    EXPECT_EQ(payload["code"], "mic_unavailable");
}
