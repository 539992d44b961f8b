// The dictation thread's own steps, driven command by command on the test's thread:
// the dispatch table, starting and finishing a recording, the microphone, the live
// tick and the deadlines on a clock that moves only when told.

#include "app/dictation/dictation.h"

#include "app/dictation/microphone.h"
#include "app/dictation/tests/dictation_fixture.h"
#include "app/dictation/transcription.h"
#include "app/speech/speech_service.h"

#include "platform/fake/fake_credential_store.h"
#include "tobrin-audio/audio_file.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-cloud/testing/credentials.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <future>
#include <limits>
#include <thread>
#include <utility>

namespace tobrin::app {
namespace {

using namespace std::chrono_literals;
using audio::SoundKind;
using platform::AudioHostError;
using platform::AudioHostErrorKind;
using tobrin::testing::DictationFixture;
using tobrin::testing::kModel;
using tobrin::testing::kWallNow;
using tobrin::testing::LogCapture;
using tobrin::testing::TestVoiceActivity;
using tobrin::testing::tone;
using State = RecordingState;

// Counts the captured records whose message begins with `start`, each match adding 1. A prefix
// lets a caller pin a line to an exact number of occurrences, or find one whose tail varies.
std::size_t lines_with(const LogCapture& log, std::string_view start)
{
    std::size_t count = 0;
    for (const auto& record : log.records())
        count += record.message.starts_with(start);
    return count;
}

// ------------------------------------------------------------------ owner thread

#ifndef NDEBUG
using DictationDeathTest = DictationFixture;

// The session is the dictation thread's own: another thread driving it would race the
// recording; debug builds stop it at the entry point.
TEST_F(DictationDeathTest, ASessionDrivenFromAnotherThreadStopsADebugBuild)
{
    // The threadsafe style runs the child by executing the test binary again up to this statement,
    // rather than going on from a bare fork. That matters here because the statement starts a
    // thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, and the pattern must match what that child writes to
    // stderr. The join is there for the case where the command returns: without it the thread's
    // destructor would end the child for another reason.
    EXPECT_DEATH(
        {
            std::thread other([&] { dispatch_dictation_command(*session, StartDictation { 0 }); });
            other.join();
        },
        "session.owner");
    // What the child did left this process's session untouched. The same command from the thread
    // that owns the session is taken as usual, so it was the thread that was refused and not the
    // command.
    dispatch_dictation_command(*session, StartDictation { 0 });
    EXPECT_EQ(test.core->recording_status().state, State::Listening);
}
#endif

// ------------------------------------------------------------------ dispatch table

enum class Effect {
    // Ignored: state, generation, sounds and the transcription queue stay as they were, and a
    // running recording goes on.
    Nothing,
    Starts,
    Locks,
    Finishes,
    // The two cancels are checked alike. They are named apart so that the table says which work is
    // dropped: a recording still being made, or a transcription already handed over.
    CancelsRecording,
    CancelsTranscription,
    Reopens,
    Tests,
    // Checked like Nothing, with one difference in the setup: a microphone test is started before
    // the command, so finding none afterwards shows that the command ended it.
    EndsTest
};

// One command and the effect expected of it in each of the five states. The rows are filled by
// position, so the order idle, listening, locked, transcribing, error must match the initializers
// below and the columns built in the test.
struct DispatchRow {
    const char* name;
    DictationCommand command;
    Effect idle, listening, locked, transcribing, error;
};

// Read a row from left to right through the states. Toggle, for example, starts from idle,
// finishes from listening and from locked, is ignored while transcribing, and starts again from
// error. A new command needs its own row to be covered, and a new state needs a column in every
// row.
const DispatchRow kDispatch[] = {
    { "Start", StartDictation { 0 }, Effect::Starts, Effect::Nothing, Effect::Nothing, Effect::Nothing,
      Effect::Starts },
    { "Lock", LockDictation {}, Effect::Nothing, Effect::Locks, Effect::Nothing, Effect::Nothing, Effect::Nothing },
    { "Stop", StopDictation {}, Effect::Nothing, Effect::Finishes, Effect::Finishes, Effect::Nothing, Effect::Nothing },
    { "Cancel", CancelDictation {}, Effect::Nothing, Effect::CancelsRecording, Effect::CancelsRecording,
      Effect::CancelsTranscription, Effect::Nothing },
    { "Toggle", ToggleDictation { 0 }, Effect::Starts, Effect::Finishes, Effect::Finishes, Effect::Nothing,
      Effect::Starts },
    { "ReopenMic", ReopenMic {}, Effect::Reopens, Effect::Nothing, Effect::Nothing, Effect::Reopens, Effect::Reopens },
    { "Wake", WakeDictation {}, Effect::Nothing, Effect::Nothing, Effect::Nothing, Effect::Nothing, Effect::Nothing },
    { "MicTest", MicTest {}, Effect::Tests, Effect::Nothing, Effect::Nothing, Effect::Tests, Effect::Tests },
    { "MicTestStop", MicTestStop {}, Effect::EndsTest, Effect::Nothing, Effect::Nothing, Effect::EndsTest,
      Effect::EndsTest },
};

// A fixture used as a plain object, so that one test can build a fresh one for every cell of the
// table: 9 commands in 5 states make 45. Nothing carries over from one cell to the next. Only the
// constructor and destructor run, as googletest does not drive these objects.
class DispatchCase : public DictationFixture {
public:
    DispatchCase()
        : DictationFixture(keeping_the_microphone())
    {
    }
    // googletest's Test leaves this pure virtual. The empty body makes the class one that can be
    // created by hand.
    void TestBody() override { }

    // Static because its result is an argument to the base class constructor, when no member of
    // this object exists yet. Keeping the microphone ready is what gives ReopenMic something to
    // open outside a recording.
    static store::Settings keeping_the_microphone()
    {
        auto settings = fixture_settings();
        settings.keep_mic_ready = true;
        return settings;
    }

    // Brings a fresh session to `wanted` by the commands a user would cause, except for the error
    // state, which is reported directly. The second of speech gives a later stop something to
    // transcribe. A failed assertion here returns from this function alone, so the caller has to
    // look for it.
    void enter(State wanted, bool with_mic_test)
    {
        switch (wanted) {
        case State::Idle: break;
        case State::Listening:
            send(StartDictation { 0 });
            speak(1.0);
            break;
        case State::Locked:
            send(StartDictation { 0 });
            speak(1.0);
            send(LockDictation {});
            break;
        case State::Transcribing: record_and_stop(); break;
        case State::Error: report_dictation_error(test.core, Notice::error("unknown")); break;
        }
        ASSERT_EQ(state(), wanted);
        // MicTest is ignored during a recording, as its own row says, so no test can be running in
        // those two states. MicTestStop is expected to do nothing there.
        if (with_mic_test && wanted != State::Listening && wanted != State::Locked) {
            send(MicTest {});
            // A test runs either on the session's own microphone or on a device opened for it, and
            // either one counts as running.
            ASSERT_TRUE(session->mic_test_on_session || session->test_microphone);
        }
        (void)sounds_played();
        (void)test.events->take_all();
    }

    // Compares what the command left behind with the effect its row promises. It relies on enter()
    // having emptied the sounds and events, and on the log capture having begun after it, so that
    // what is found here belongs to this one command.
    void check(Effect effect, State before, const LogCapture& log)
    {
        auto sounds = sounds_played();
        // Seen through the log because the session has a microphone in several states anyway, and
        // the pointer alone would not tell a newly opened one from one kept open.
        bool reopened = lines_with(log, "microphone open: Built-in Microphone") > 0;
        bool testing = session->mic_test_on_session || session->test_microphone;
        auto expect_sounds = [&](std::vector<SoundKind> expected) { EXPECT_EQ(sounds, expected); };
        switch (effect) {
        // For Nothing no test was running before the command, for EndsTest one was; in both cases
        // none may be running after it.
        case Effect::Nothing:
        case Effect::EndsTest:
            EXPECT_EQ(state(), before);
            EXPECT_EQ(generation(), generation_before);
            expect_sounds({});
            EXPECT_FALSE(reopened);
            EXPECT_FALSE(testing);
            EXPECT_EQ(threads->queued("tobrin-transcribe"), transcriptions_before);
            // An ignored command must also leave the session's own record of the recording in
            // place. The status alone could still say listening after the recording was gone.
            if (before == State::Listening || before == State::Locked) {
                EXPECT_TRUE(session->recording_started.has_value()) << "the recording was disturbed";
            }
            break;
        case Effect::Starts:
            EXPECT_EQ(state(), State::Listening);
            // A start raises the generation by exactly one, which sets the new dictation apart
            // from work left over from an earlier one.
            EXPECT_EQ(generation(), generation_before + 1);
            expect_sounds({ SoundKind::Start });
            EXPECT_TRUE(session->recording_started.has_value());
            break;
        case Effect::Locks:
            // Locking changes the state word and nothing else: the start time is still that of the
            // recording, there is no error, and the error sequence is 0 because this fresh core
            // has had no failure.
            EXPECT_EQ(test.core->recording_status(), (RecordingStatus { State::Locked, kWallNow, std::nullopt, 0 }));
            expect_sounds({});
            break;
        case Effect::Finishes:
            EXPECT_EQ(state(), State::Transcribing);
            expect_sounds({ SoundKind::Stop });
            // The job is queued and not run, since the fixture's threads wait until a test runs
            // them. That is why the state can be seen resting at transcribing.
            EXPECT_EQ(threads->queued("tobrin-transcribe"), transcriptions_before + 1);
            EXPECT_FALSE(session->recording_started.has_value());
            break;
        case Effect::CancelsRecording:
        // A cancel raises the generation as a start does, so results that arrive late no longer
        // match the current one. The empty final live text takes away whatever words the page was
        // still showing.
        case Effect::CancelsTranscription:
            EXPECT_EQ(state(), State::Idle);
            EXPECT_EQ(generation(), generation_before + 1);
            expect_sounds({ SoundKind::Cancel });
            EXPECT_FALSE(session->recording_started.has_value());
            EXPECT_FALSE(session->live.has_value());
            EXPECT_EQ(events_named("live-text"), std::vector<std::string> { R"({"text":"","final":true})" });
            break;
        case Effect::Reopens:
            // Reopening is not a change of state: an error stays shown and a transcription goes on
            // while the microphone is opened.
            EXPECT_EQ(state(), before);
            EXPECT_TRUE(reopened);
            EXPECT_TRUE(session->microphone);
            break;
        case Effect::Tests:
            EXPECT_EQ(state(), before);
            EXPECT_TRUE(testing);
            expect_sounds({});
            break;
        }
    }

    // Both are read after enter() and before the command. Entering a state may itself raise the
    // generation or queue a transcription, so the checks compare with these and not with zero.
    std::uint64_t generation_before { 0 };
    std::size_t transcriptions_before { 0 };
};

TEST(DictationDispatch, EveryCommandInEveryState)
{
    // Each command is sent once in each state, always to a new DispatchCase. The trace names the
    // cell, such as "Toggle while locked", because the failing lines in check() are shared by all
    // of them.
    for (const auto& row : kDispatch) {
        const std::pair<State, Effect> columns[] = { { State::Idle, row.idle },
                                                     { State::Listening, row.listening },
                                                     { State::Locked, row.locked },
                                                     { State::Transcribing, row.transcribing },
                                                     { State::Error, row.error } };
        for (auto [before, effect] : columns) {
            SCOPED_TRACE(fmt::format("{} while {}", row.name, recording_state_word(before)));
            DispatchCase c;
            c.enter(before, effect == Effect::EndsTest);
            // A fatal failure inside enter() left the case in some other state, and checking the
            // command there would only report errors that follow from that.
            if (HasFatalFailure())
                return;
            c.generation_before = c.generation();
            c.transcriptions_before = c.threads->queued("tobrin-transcribe");
            // Begun after enter(), so that the lines of the commands that set up the state are not
            // counted as this command's.
            LogCapture log;
            c.send(row.command);
            c.check(effect, before, log);
            // Commands are logged even where they are ignored, so the log shows a key press that
            // had no effect. WakeDictation is the exception and must leave no such line.
            bool logged = lines_with(log, "dictation command ") > 0;
            EXPECT_EQ(logged, !std::holds_alternative<WakeDictation>(row.command));
        }
    }
}

// ------------------------------------------------------------------ starting

TEST(DictationSettings, AProfileOverridesLanguagesEngineModelAndCleanUp)
{
    auto plain = store::default_settings();
    plain.selected_model_id = "whisper-base";
    plain.spoken_languages = { "en" };
    plain.cleanup.enabled = true;
    plain.cleanup.prompt_id = "clean_up";
    plain.profiles = {
        { "no model, no clean-up",
          std::nullopt,
          { "de", "fr" },
          store::EngineMode::Gemini,
          std::nullopt,
          std::nullopt },
        { "both", std::nullopt, { "ar" }, store::EngineMode::Local, "whisper-small", "email" },
    };
    // The settings expected for one profile number. Number 0 stands for the plain settings and
    // number n for profiles[n - 1], so the two profiles above are 1 and 2.
    struct Case {
        std::size_t profile;
        std::vector<std::string> languages;
        store::EngineMode engine;
        std::string model;
        bool cleanup;
        std::string prompt;
    };
    // Profile 1 names no model and no clean-up: the model stays "whisper-base", while clean-up is
    // turned off and its prompt id stays "clean_up" unused. Profile 2 names both, and gets
    // "whisper-small" and "email". A missing model therefore means "as before", but a missing
    // clean-up means "none".
    const Case cases[] = {
        { 0, { "en" }, store::EngineMode::Local, "whisper-base", true, "clean_up" },
        { 1, { "de", "fr" }, store::EngineMode::Gemini, "whisper-base", false, "clean_up" },
        { 2, { "ar" }, store::EngineMode::Local, "whisper-small", true, "email" },
        { 3, { "en" }, store::EngineMode::Local, "whisper-base", true, "clean_up" }, // past the end: plain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        auto got = dictation_settings(plain, c.profile);
        EXPECT_EQ(got.spoken_languages, c.languages);
        EXPECT_EQ(got.engine_mode, c.engine);
        EXPECT_EQ(got.selected_model_id, std::optional(c.model));
        EXPECT_EQ(got.cleanup.enabled, c.cleanup);
        EXPECT_EQ(got.cleanup.prompt_id, c.prompt);
    }
}

class StartTest : public DictationFixture { };

TEST_F(StartTest, ARecordingBeginsListeningWithEverythingItNeeds)
{
    LogCapture log;
    send(StartDictation { 2 }); // past the end of the (empty) profiles: the plain settings
    // The log counts from one and takes the plain settings as the first, so index 2 is written as
    // profile 3. The number is what was asked for, even though no such profile exists.
    EXPECT_TRUE(log.contains("dictation with profile 3"));
    // The start time comes from the fixture's fixed wall clock, which is what lets the status and
    // the event's text be compared exactly.
    EXPECT_EQ(test.core->recording_status(), (RecordingStatus { State::Listening, kWallNow, std::nullopt, 0 }));
    EXPECT_EQ(events_named("recording-state"),
              std::vector<std::string> { R"({"state":"listening","startedAt":1700000000000,"error":null})" });
    EXPECT_EQ(sounds_played(), std::vector<SoundKind> { SoundKind::Start });
    EXPECT_EQ(test.shell->take_all(), (std::vector<std::string> { "refresh_tray", "show_overlay" }));
    // The first dictation of a new core: the generation goes from 0 to 1.
    EXPECT_EQ(generation(), 1u);
    // Opening the microphone is also how the program learns that it may use it; a successful start
    // records that access was given.
    EXPECT_EQ(test.core->microphone_access(), std::optional(true));
    EXPECT_EQ(threads->queued("tobrin-preload"), 1u);
    ASSERT_TRUE(session->live.has_value());
    // The chosen model decides the kind of live work. A streaming model gets a LiveStream instead,
    // as the streaming test further down shows.
    EXPECT_TRUE(std::holds_alternative<LiveChunks>(*session->live)); // a Whisper model: chunks
    ASSERT_TRUE(session->settings.has_value());
    EXPECT_EQ(session->settings->selected_model_id, std::optional<std::string>(kModel));

    // Queued work runs here, on the test's thread. The preload must ask for the model the
    // dictation was started with.
    ASSERT_TRUE(threads->run("tobrin-preload"));
    EXPECT_EQ(test.speech->preloads(), std::vector<std::string> { std::string(kModel) });
}

TEST_F(StartTest, AnEngineThatCannotWorkFailsBeforeTheMicrophoneIsTouched)
{
    // The store is replaced for the whole program and not just for this fixture, which is why the
    // test ends by handing it back.
    auto credentials = std::make_shared<platform::FakeCredentialStore>();
    cloud::testing::use_credential_store(credentials);
    struct Case {
        const char* name;
        std::function<void(store::Settings&)> configure;
        std::function<void()> store_state;
        std::string code;
        std::optional<std::string> detail;
    };
    // The cases share one session, so each start is made from the error the case before it left. A
    // start is taken in that state, so no reset is needed between them.
    const Case cases[] = {
        { "no model chosen", [](store::Settings& s) { s.selected_model_id.reset(); }, [] {}, "no_model", std::nullopt },
        { "a model no catalog has", [](store::Settings& s) { s.selected_model_id = "whisper-gone"; }, [] {}, "no_model",
          std::nullopt },
        // A chosen model that is not on disk says so, not "choose a model".
        { "model not downloaded", [](store::Settings& s) { s.selected_model_id = "whisper-large"; },
          [&] { test.speech->set_availability("whisper-large", ModelAvailability::NotDownloaded); },
          "model_not_downloaded", std::nullopt },
        { "model damaged", [](store::Settings& s) { s.selected_model_id = "whisper-large"; },
          [&] { test.speech->set_availability("whisper-large", ModelAvailability::Damaged); }, "model_damaged",
          std::nullopt },
        { "model downloading", [](store::Settings& s) { s.selected_model_id = "whisper-medium"; },
          [&] { test.speech->set_availability("whisper-medium", ModelAvailability::Downloading); }, "model_downloading",
          std::nullopt },
        { "Gemini without a key", [](store::Settings& s) { s.engine_mode = store::EngineMode::Gemini; }, [] {},
          "cloud_no_key", std::nullopt },
        { "Gemini with a locked key store", [](store::Settings& s) { s.engine_mode = store::EngineMode::Gemini; },
          [&] {
              // Makes reads of the store fail, which is not the same as a store without a key: the
              // code shown is the same "cloud_no_key", but the detail tells why the key could not
              // be read.
              credentials->fail_with(
                  platform::CredentialError { platform::CredentialErrorKind::NoStorageAccess, "locked", 0 });
          },
          "cloud_no_key", "keychain error: Couldn't access platform secure storage: locked" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the failure a previous case may have set on the shared store, so that the order
        // of the cases does not matter.
        credentials->fail_with(std::nullopt);
        c.store_state();
        auto settings = fixture_settings();
        // Muting is asked for so that a start which got as far as quieting other audio would leave
        // a call behind to be found below.
        settings.other_audio = store::OtherAudio::Mute;
        c.configure(settings);
        use_settings(settings);
        send(StartDictation { 0 });
        EXPECT_EQ(state(), State::Error);
        auto notices = events_named("notice");
        ASSERT_EQ(notices.size(), 1u);
        auto notice = nlohmann::json::parse(notices.front());
        EXPECT_EQ(notice.at("code"), c.code);
        // The notice leaves the field out when there is no detail, rather than sending null, so
        // its presence is asked for first.
        EXPECT_EQ(notice.contains("detail") ? std::optional(notice.at("detail").get<std::string>()) : std::nullopt,
                  c.detail);
        EXPECT_FALSE(host->stream_alive()) << "the microphone was opened";
        // Still 0 after every case: a start refused this early never becomes a dictation, and must
        // not make other work look out of date.
        EXPECT_EQ(generation(), 0u);
        EXPECT_FALSE(controls->calls.try_receive().has_value()) << "other audio was quieted";
        EXPECT_EQ(sounds_played(), std::vector<SoundKind> { SoundKind::Error });
    }
    cloud::testing::use_credential_store(nullptr);
}

// ------------------------------------------------------------------ the microphone

class MicrophoneTest : public DictationFixture {
protected:
    // The one notice sent since the last call, or none when there were more or fewer.
    std::optional<nlohmann::json> only_notice()
    {
        // Other events are passed over. Anything but exactly one notice gives none, so a failure
        // reported twice fails the caller's assertion just as a missing report does.
        auto notices = events_named("notice");
        if (notices.size() != 1)
            return std::nullopt;
        return nlohmann::json::parse(notices.front());
    }

    static std::optional<std::string> detail_of(const nlohmann::json& notice)
    {
        if (!notice.contains("detail"))
            return std::nullopt;
        return notice.at("detail").get<std::string>();
    }
};

TEST_F(MicrophoneTest, AMicrophoneThatCannotBeOpenedFailsTheStartAndTheNextStartWorks)
{
    struct Case {
        const char* name;
        std::function<void()> break_it;
        std::string code;
        std::optional<std::string> detail;
        std::optional<bool> access; // none: left as it was
    };
    const Case cases[] = {
        { "refused",
          [&] {
              host->fail_build(AudioHostError { AudioHostErrorKind::PermissionDenied, {} });
          },
          "mic_permission", std::nullopt, false },
        { "unplugged",
          [&] {
              host->fail_build(AudioHostError { AudioHostErrorKind::DeviceNotAvailable, "gone" });
          },
          "mic_unavailable", "microphone disconnected or unavailable: gone", std::nullopt },
        { "none at all", [&] { host->set_default_input(std::nullopt); }, "mic_unavailable", "no microphone found",
          std::nullopt },
    };
    // Each round breaks the microphone, sees the start fail, mends it and starts again on the same
    // session, so anything a failed start left behind would show in the second half or in the next
    // round.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.break_it();
        // Only a refusal changes what is known about access. In the second and third rounds this
        // is true, left by the good start of the round before, and it must still be true after a
        // failure that concerns the device and not the permission.
        auto access_before = test.core->microphone_access();
        auto generation_before = generation();
        send(StartDictation { 0 });
        EXPECT_EQ(state(), State::Error);
        auto notice = only_notice();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->at("code"), c.code);
        EXPECT_EQ(detail_of(*notice), c.detail);
        EXPECT_EQ(test.core->microphone_access(), c.access ? c.access : access_before);
        // A failed start takes back everything it had begun: no microphone, no recording and no
        // live work may remain for the next one to trip over.
        EXPECT_FALSE(session->microphone);
        EXPECT_FALSE(session->recording_started.has_value());
        EXPECT_FALSE(session->live.has_value());
        EXPECT_EQ(generation(), generation_before) << "a failed start advanced the generation";

        // Both faults are mended whichever one this round used, so the next round begins with a
        // working default microphone.
        host->fail_build(std::nullopt);
        host->set_default_input("mic");
        send(StartDictation { 0 });
        EXPECT_EQ(state(), State::Listening);
        EXPECT_EQ(test.core->microphone_access(), std::optional(true));
        // Ends the recording, since a start is ignored while one is running and the next round
        // would otherwise test nothing.
        send(CancelDictation {});
        ASSERT_EQ(state(), State::Idle);
        (void)test.events->take_all();
    }
}

TEST_F(MicrophoneTest, AStartThatFailsIsRetriedOnceOnAReopenedMicrophone)
{
    // With the microphone kept ready, the stream is opened before the dictation. That leaves time
    // for it to break unnoticed, which a stream opened at the start would not have.
    auto settings = fixture_settings();
    settings.keep_mic_ready = true;
    use_settings(settings);
    send(ReopenMic {});
    ASSERT_TRUE(session->microphone);
    // The device reported a failure between dictations; the next start finds it.
    ASSERT_TRUE(host->raise_error(AudioHostError { AudioHostErrorKind::StreamInvalidated, "reset" }));
    LogCapture log;
    send(StartDictation { 0 });
    EXPECT_EQ(state(), State::Listening);
    // Exactly one such line: the first try is logged with its cause, and the second, on a newly
    // opened stream, has to succeed by itself.
    EXPECT_EQ(lines_with(log, "microphone start failed: microphone disconnected or unavailable: reset; reopening"), 1u);
    // Speaking and stopping shows that the reopened stream really records. The listening state
    // alone would not prove that.
    speak(1.0);
    send(StopDictation {});
    EXPECT_EQ(state(), State::Transcribing);
}

TEST_F(MicrophoneTest, AMicrophoneThatIsGoneIsReplacedByTheDefault)
{
    auto settings = fixture_settings();
    settings.microphone_id = "pulse:usb-headset";
    use_settings(settings);
    LogCapture log;
    send(StartDictation { 0 });
    EXPECT_EQ(state(), State::Listening);
    // A configured device that is missing does not fail the start. The log names both the id that
    // was not found and the device that was opened in its place.
    EXPECT_TRUE(log.contains("microphone pulse:usb-headset not found, using the default"));
    EXPECT_TRUE(log.contains("microphone open: Built-in Microphone"));
}

TEST_F(MicrophoneTest, AMicrophoneLostMidRecordingGivesWhatItRecordedOrAnErrorAndTheNextDictationWorks)
{
    // Audio recorded before the loss is still transcribed.
    send(StartDictation { 0 });
    // A second of audio is already held when the stream fails, so the stop has something worth
    // transcribing and the loss of the device is not turned into an error.
    speak(1.0);
    ASSERT_TRUE(host->raise_error(AudioHostError { AudioHostErrorKind::DeviceNotAvailable, "unplugged" }));
    send(StopDictation {});
    EXPECT_EQ(state(), State::Transcribing);
    // Runs the queued job so that the session is idle again. A start while transcribing would be
    // ignored, and the second half would have no recording.
    ASSERT_TRUE(threads->run("tobrin-transcribe"));
    EXPECT_EQ(state(), State::Idle);

    // Lost before anything was recorded: an error, and the microphone is closed.
    send(StartDictation { 0 });
    ASSERT_TRUE(host->raise_error(AudioHostError { AudioHostErrorKind::DeviceNotAvailable, "unplugged" }));
    (void)test.events->take_all();
    send(StopDictation {});
    EXPECT_EQ(state(), State::Error);
    auto notice = only_notice();
    ASSERT_TRUE(notice);
    // With nothing recorded, the user is told why: the stop reports the device's failure and its
    // detail, and no empty clip goes to the transcription.
    EXPECT_EQ(notice->at("code"), "mic_unavailable");
    EXPECT_EQ(detail_of(*notice), std::optional<std::string>("microphone disconnected or unavailable: unplugged"));
    EXPECT_FALSE(session->microphone);
    EXPECT_EQ(threads->queued("tobrin-transcribe"), 0u);

    // Sent while the error is still showing. The start opens a new microphone in place of the one
    // that was closed.
    send(StartDictation { 0 });
    EXPECT_EQ(state(), State::Listening);
    speak(1.0);
    send(StopDictation {});
    EXPECT_EQ(state(), State::Transcribing);
}

TEST_F(MicrophoneTest, TheMicrophoneTestUsesTheSessionMicrophoneOrADeviceOfItsOwn)
{
    // A second device that is not the default, so that a test on it cannot be served by the
    // session's microphone. Its native format is 48 kHz stereo, unlike the 16 kHz samples the
    // recognizer is given.
    host->add_endpoint({ { "usb", "USB Headset", platform::DeviceDirection::Capture, false },
                         { 48000, 2, platform::SampleFormat::F32 } });
    auto settings = fixture_settings();
    settings.keep_mic_ready = true;
    use_settings(settings);
    send(ReopenMic {});
    // Kept to compare identity: the same pointer later means that the microphone was left open and
    // not closed and opened again.
    auto* session_microphone = session->microphone.get();
    ASSERT_TRUE(session_microphone);

    // The configured device: no second device; stopping leaves it open for dictation.
    send(MicTest {});
    // MicTest without an id means the configured microphone. As the session already holds that one
    // open, the test listens in on it.
    EXPECT_TRUE(session->mic_test_on_session);
    EXPECT_FALSE(session->test_microphone);
    send(MicTestStop {});
    EXPECT_FALSE(session->mic_test_on_session);
    EXPECT_EQ(session->microphone.get(), session_microphone);

    // Another device is opened for the test only.
    send(MicTest { "pulse:usb" });
    ASSERT_TRUE(session->test_microphone);
    EXPECT_EQ(session->test_microphone->device_name(), "USB Headset");
    // The two microphones are held apart, so testing another device does not cost the session the
    // one it keeps ready.
    EXPECT_EQ(session->microphone.get(), session_microphone);

    // A dictation ends the test first.
    send(StartDictation { 0 });
    EXPECT_FALSE(session->test_microphone);
    EXPECT_EQ(state(), State::Listening);
    send(CancelDictation {});

    // A refused device is a notice and nothing else.
    (void)test.events->take_all();
    (void)sounds_played();
    // This affects opening a device, not one already open. The session's microphone stays as it
    // is, and the failure falls on the test's device.
    host->fail_build(AudioHostError { AudioHostErrorKind::PermissionDenied, {} });
    send(MicTest { "pulse:usb" });
    auto notice = only_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->at("code"), "mic_permission");
    // Unlike a failed start, a failed test leaves the recording state alone and plays no error
    // sound: no dictation was lost.
    EXPECT_EQ(state(), State::Idle);
    EXPECT_TRUE(sounds_played().empty());
    EXPECT_FALSE(session->test_microphone);
}

TEST(AudioLevelJson, ALevelOrNull)
{
    // One half is exact in binary, so its text has no rounding digits. JSON has no way to write
    // NaN or infinity, and the page gets null for both.
    EXPECT_EQ(audio_level_json(0.5f), R"({"level":0.5})");
    EXPECT_EQ(audio_level_json(std::numeric_limits<float>::quiet_NaN()), R"({"level":null})");
    EXPECT_EQ(audio_level_json(std::numeric_limits<float>::infinity()), R"({"level":null})");
}

// ------------------------------------------------------------------ finishing

class FinishTest : public DictationFixture { };

TEST_F(FinishTest, ChunksThatNeverCutOneAreNotHandedOver)
{
    // One second is too short for the live chunks to cut anything. They are then dropped at the
    // stop, and the whole recording goes to the transcription as one clip instead of as chunks
    // with nothing in them.
    LogCapture log;
    record_and_stop(1.0);
    EXPECT_TRUE(log.contains("recording stopped: 1.00 s, silent: false, chunked: false"));
    EXPECT_EQ(sounds_played(), (std::vector<SoundKind> { SoundKind::Start, SoundKind::Stop }));
    // All of this is let go at the stop, before the transcription has run: the job carries what it
    // needs, and the session is free of the finished recording.
    EXPECT_FALSE(session->settings.has_value());
    EXPECT_FALSE(session->live.has_value());
    EXPECT_FALSE(session->microphone) << "closed without keep_mic_ready";
    ASSERT_TRUE(threads->run("tobrin-transcribe"));
    auto calls = test.speech->calls();
    ASSERT_EQ(calls.size(), 1u);
    // One second at 16,000 samples a second, in a single call: no part had been transcribed
    // earlier.
    EXPECT_EQ(calls.front().samples.size(), 16000u); // the whole clip, at the stop
    EXPECT_EQ(state(), State::Idle);
}

TEST_F(FinishTest, ATestFileReplacesTheRecordingAndAnUnreadableOneDoesNot)
{
    auto file = test.folder.path() / "speech.wav";
    // 2.5 seconds on purpose, so that its length cannot be taken for that of the one second spoken
    // into the microphone.
    audio::AudioClip clip = audio::make_audio_clip(tone(2.5));
    ASSERT_TRUE(audio::write_wav(file, clip).has_value());
    for (bool readable : { true, false }) {
        SCOPED_TRACE(readable ? "readable" : "unreadable");
        auto named = readable ? file : test.folder.path() / "missing.wav";
        // The second field is false: the file takes the place of the recording at the stop. With
        // true it is fed in as a live stream, which the streaming test uses.
        change_context([&](DictationContext& c) { c.test_audio = { named, false }; });
        LogCapture log;
        send(StartDictation { 0 });
        EXPECT_FALSE(session->live.has_value()) << "the recording is replaced at the stop: no live work";
        speak(1.0);
        send(StopDictation {});
        // The two log lines exclude each other: "from" when the file was used, or one line with
        // the reason when it could not be read.
        EXPECT_EQ(log.contains("test audio from " + named.string()), readable);
        EXPECT_EQ(lines_with(log, "test audio " + named.string() + ": "), readable ? 0u : 1u);
        ASSERT_TRUE(threads->run("tobrin-transcribe"));
        auto calls = test.speech->calls();
        ASSERT_FALSE(calls.empty());
        // 2.5 s at 16 kHz are 40,000 samples, the file's; 1.0 s are 16,000, the microphone's. An
        // unreadable file thus costs the user nothing of what was said.
        EXPECT_EQ(calls.back().samples.size(), readable ? 40000u : 16000u);
    }
}

TEST_F(FinishTest, ThreadsThatCannotBeCreatedNeverLeaveAHalfDoneDictation)
{
    // Both threads a dictation asks for are refused, and each has its own way out: the preload is
    // skipped, while the transcription has to be done where it stands.
    threads->refuse("tobrin-preload");
    threads->refuse("tobrin-transcribe");
    LogCapture log;
    send(StartDictation { 0 });
    speak(1.0);
    send(StopDictation {});
    EXPECT_TRUE(log.contains("no thread for the model preload; the model loads at the stop"));
    EXPECT_TRUE(log.contains("no thread for the transcription; transcribing on the dictation thread"));
    // The transcription ran on this thread: the dictation ended stored and idle.
    EXPECT_EQ(state(), State::Idle);
    // The stored entry shows that the transcription ran to its end without any queued job being
    // run by the test.
    auto page = test.core->history().list_entries({});
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->total, 1);
}

// ------------------------------------------------------------------ the first detector

// The program's first detector loads the detector's model, once, while the user speaks:
// seconds on a busy machine. Here that load lasts until the test ends it; every detector
// asked for meanwhile waits for it, as in the program.
class FirstDetectorTest : public DictationFixture {
protected:
    // The promise must exist before the base class is built, because the base is given a detector
    // factory that waits on its future. A member would be created too late, so the promise is made
    // here and passed through the private constructor.
    FirstDetectorTest()
        : FirstDetectorTest(std::make_shared<std::promise<void>>())
    {
    }
    ~FirstDetectorTest() override { end_the_load(); } // a capture worker may still wait in it

    void end_the_load()
    {
        // Setting a promise twice throws. The exchange lets a test end the load itself and the
        // destructor do so again without harm.
        if (!std::exchange(m_load_ended, true))
            m_load->set_value();
    }

private:
    // The base is initialized before the member, so `load` is still whole when its future is taken
    // and is moved away only afterwards.
    explicit FirstDetectorTest(std::shared_ptr<std::promise<void>> load)
        : DictationFixture(fixture_settings(), held_load(load->get_future().share()))
        , m_load(std::move(load))
    {
    }

    // Wraps the fixture's loudness detector, so that detection itself is unchanged and only its
    // arrival is held back. Each lambda holds its own copy of the shared future, which any number
    // of waiting threads may use.
    static TestVoiceActivity held_load(std::shared_future<void> loaded)
    {
        auto loudness = tobrin::testing::loudness_vad_factory();
        return {
            .factory =
                [loaded, loudness] {
                    // Blocks whichever thread asks for a detector. The `ready` function below
                    // looks at the same future without waiting, and lets a caller find out
                    // beforehand.
                    loaded.wait();
                    return loudness();
                },
            .ready = [loaded] { return loaded.wait_for(0s) == std::future_status::ready; },
        };
    }

    std::shared_ptr<std::promise<void>> m_load;
    // Read and written without a lock, so the load is to be ended from the test's own thread.
    bool m_load_ended { false };
};

// The dictation thread asks the live chunks for a cut every second. Were it to wait there
// for the model, a stop would be taken only once the load ended, and the recording would
// run on past the release. A short press (no detector is needed yet) and a recording
// long enough for a cut (one is) both get their tick and their stop at once, and keep
// what was said up to the stop; once the load has ended, the ticks cut again.
class FirstDetectorRecording : public FirstDetectorTest, public ::testing::WithParamInterface<double> { };

TEST_P(FirstDetectorRecording, TheLiveTickAndTheStopNeverWaitForTheDetectorsModel)
{
    const double seconds = GetParam();
    // The dictation thread's steps on a thread of its own, with a session of its own: a
    // step that waits for the load shows as a missing report, not as a test that hangs.
    base::Channel<std::string> reports;
    // Holds the second half of the thread's work back until the first dictation has been
    // transcribed and checked. Not to be confused with the end of the model load, which comes
    // earlier.
    std::promise<void> load_ended;
    std::thread dictation([&] {
        // Built inside the thread because a session belongs to the thread that drives it; the
        // fixture's own session could not be used from here.
        DictationSession own(test.core, context);
        auto report = [&](std::string_view step) {
            reports.send(fmt::format("{}: {}", step, recording_state_word(state())));
        };
        dispatch_dictation_command(own, StartDictation { 0 });
        speak(seconds);
        // Makes the one-second live tick due. speak() delivers audio but does not move the clock.
        advance(1s);
        run_dictation_timeouts(own, *now);
        report("tick");
        dispatch_dictation_command(own, StopDictation {});
        report("stop");

        // The session is transcribing until the test has run the queued job, and a start before
        // that would be ignored.
        load_ended.get_future().wait();
        dispatch_dictation_command(own, StartDictation { 0 });
        speak(31.0);
        advance(1s);
        run_dictation_timeouts(own, *now);
        // Without live work, or with another kind of it, the count is reported as 0, so the test
        // fails on the text instead of on a bad access.
        auto* chunks = own.live ? std::get_if<LiveChunks>(&*own.live) : nullptr;
        reports.send(fmt::format("chunks cut after the load: {}", chunks ? chunks->chunks_queued() : 0));
        dispatch_dictation_command(own, CancelDictation {});
    });

    std::vector<std::string> steps;
    // Collects the reports while the load is still held. A step that waits for the model sends
    // nothing within 20 s, and the comparison below then shows which one is missing.
    for (int step = 0; step < 2; ++step)
        if (auto report = reports.receive_for(20s))
            steps.push_back(*report);
    // Before any assertion about the steps, since a dictation thread stuck in the load could not
    // be joined later.
    end_the_load();
    EXPECT_EQ(steps, (std::vector<std::string> { "tick: listening", "stop: transcribing" }))
        << "a step waited for the detector's model";

    // Transcribed once the load has ended, as the transcription thread would be.
    if (threads->run("tobrin-transcribe")) {
        auto page = test.core->history().list_entries({});
        ASSERT_TRUE(page.has_value());
        ASSERT_EQ(page->entries.size(), 1u);
        // All that was said before the stop, and nothing after it (the clip's length is
        // counted in whole milliseconds, rounded down).
        EXPECT_NEAR(static_cast<double>(page->entries.front().duration_ms), seconds * 1000, 1.0);
    } else {
        ADD_FAILURE() << "no transcription was started";
    }
    // Lets the dictation thread go on to its second recording, now with the detector loaded.
    load_ended.set_value();
    auto cut = reports.receive_for(20s);
    dictation.join();
    // The 31 seconds allow exactly one cut, made by the single tick after the load. Zero would
    // mean that ticks stayed without effect once they had found the model missing.
    EXPECT_EQ(cut, std::optional<std::string>("chunks cut after the load: 1"));
}

INSTANTIATE_TEST_SUITE_P(ShortAndLong, FirstDetectorRecording, ::testing::Values(1.3, 31.0));

// ------------------------------------------------------------------ deadlines

class DeadlineTest : public DictationFixture { };

TEST_F(DeadlineTest, ARecordingIsStoppedAtFifteenMinutes)
{
    send(StartDictation { 0 });
    speak(1.0);
    // One millisecond short of the limit, then exactly on it: the limit itself already stops the
    // recording. The stop takes the usual path, so what was said is transcribed and not thrown
    // away.
    advance(kRecordingLimit - 1ms);
    LogCapture log;
    run_dictation_timeouts(*session, *now);
    EXPECT_EQ(state(), State::Listening);
    advance(1ms);
    run_dictation_timeouts(*session, *now);
    EXPECT_EQ(state(), State::Transcribing);
    EXPECT_TRUE(log.contains("maximum recording length reached, stopping"));
    EXPECT_EQ(threads->queued("tobrin-transcribe"), 1u);
}

TEST_F(DeadlineTest, TheThreadWakesForTheLimitTheLiveTickAndTheIdleUnload)
{
    using Clock = std::chrono::steady_clock;
    // Idle, nothing loaded: nothing to wait for.
    EXPECT_EQ(next_dictation_deadline(*session, *now), std::nullopt);

    // Idle with a model loaded: its unload deadline, never sooner than 50 ms.
    test.speech->set_unload_deadline(*now + 3s);
    EXPECT_EQ(next_dictation_deadline(*session, *now), std::optional(*now + 3s));
    test.speech->set_unload_deadline(*now - 3s);
    // A deadline already 3 s in the past is moved to 50 ms from now, which keeps the loop from
    // waking again and again without a pause when an unload does not happen at once.
    EXPECT_EQ(next_dictation_deadline(*session, *now), std::optional(*now + 50ms));

    // Recording with chunks: the live tick every second, well before the limit; no unload.
    send(StartDictation { 0 });
    Clock::time_point started = *now;
    // The nearest deadline wins: the live tick is due after 1 s, the recording limit only after
    // fifteen minutes.
    EXPECT_EQ(next_dictation_deadline(*session, *now), std::optional(started + 1s));
    advance(1s);
    run_dictation_timeouts(*session, *now);
    // Having run, the tick is set one second on from the present time, here from 1 s to 2 s after
    // the start.
    EXPECT_EQ(next_dictation_deadline(*session, *now), std::optional(started + 2s));
    EXPECT_TRUE(test.speech->unloads().empty()) << "unloaded while recording";

    // Transcribing: the live work went with the job; nothing is unloaded meanwhile.
    speak(1.0);
    send(StopDictation {});
    // The fake's unload deadline is still in the past at this point, so finding no deadline shows
    // that it is held back by the state and not merely absent.
    EXPECT_EQ(next_dictation_deadline(*session, *now), std::nullopt);
    run_dictation_timeouts(*session, *now);
    EXPECT_TRUE(test.speech->unloads().empty());

    // Idle again: the unload runs with the setting's idle time, and not at all with 0.
    ASSERT_TRUE(threads->run("tobrin-transcribe"));
    run_dictation_timeouts(*session, *now);
    // The ten minutes come from the fixture's settings. That this is the only entry also shows
    // that none of the earlier timeouts unloaded anything.
    EXPECT_EQ(test.speech->unloads(), std::vector<Clock::duration> { std::chrono::minutes(10) });
    auto settings = fixture_settings();
    settings.model_idle_unload_minutes = 0;
    use_settings(settings);
    EXPECT_EQ(next_dictation_deadline(*session, *now), std::nullopt);
    run_dictation_timeouts(*session, *now);
    // Still the one unload from before: with 0 minutes the same call leaves the model loaded.
    EXPECT_EQ(test.speech->unloads().size(), 1u);
}

TEST_F(DeadlineTest, AnIdleTimeBeyondTheClocksRangeMeansTheModelStaysLoaded)
{
    // In nanoseconds the clock holds 153,722,867 minutes and change, and the setting takes
    // any count of minutes; a century (52,594,920 minutes) is the longest idle time kept.
    struct Row {
        std::uint32_t minutes;
        bool unloads;
    };
    // The century is 36,524.25 days of 1,440 minutes, 52,594,920 in all; it is kept and one minute
    // more is not. The clock's 63 bits of nanoseconds end within minute 153,722,867, so the row
    // after that would overflow if converted. The last row is the largest value the setting's type
    // can hold.
    const Row rows[] = {
        { 153'723, true },
        { 52'594'920, true },
        { 52'594'921, false },
        { 153'722'868, false },
        { std::numeric_limits<std::uint32_t>::max(), false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.minutes);
        auto settings = fixture_settings();
        settings.model_idle_unload_minutes = row.minutes;
        use_settings(settings);
        test.speech->set_unload_deadline(*now + 3s);
        // The fake keeps its list of unloads over all rows, so each row is judged by what it adds.
        auto before = test.speech->unloads().size();
        run_dictation_timeouts(*session, *now);
        auto unloads = test.speech->unloads();
        if (row.unloads) {
            ASSERT_EQ(unloads.size(), before + 1);
            EXPECT_EQ(unloads.back(), std::chrono::minutes(row.minutes));
            EXPECT_EQ(next_dictation_deadline(*session, *now), std::optional(*now + 3s));
        } else {
            EXPECT_EQ(unloads.size(), before) << "unloaded with an idle time of " << unloads.back().count() << " ns";
            // The deadline has to agree with the unload: if it were still given, the thread would
            // keep waking for work it then declines to do.
            EXPECT_EQ(next_dictation_deadline(*session, *now), std::nullopt);
        }
    }
}

// A recognizer that counts what it hears and says how much it heard when it finishes.
class CountingRecognizer final : public engine::LiveRecognizer {
public:
    explicit CountingRecognizer(std::shared_ptr<base::Channel<std::size_t>> blocks)
        : m_blocks(std::move(blocks))
    {
    }
    // Sends the size of every block to the test, which can then wait for audio that may be taken
    // in on another thread instead of guessing when it has arrived.
    void accept_audio(std::span<const float> samples) override
    {
        m_heard += samples.size();
        m_blocks->send(samples.size());
    }
    std::string current_text() const override { return fmt::format("{} samples", m_heard); }
    // The total is put into the text itself, so the stored entry shows how many samples reached
    // the recognizer before it finished.
    engine::Transcript finish() override { return { fmt::format("heard {} samples", m_heard), "en", 1 }; }
    void update_request(const engine::TranscribeRequest&) override { }

private:
    std::shared_ptr<base::Channel<std::size_t>> m_blocks;
    std::size_t m_heard { 0 };
};

TEST_F(DeadlineTest, ATestStreamIsFedAsTimePassesAndItsRestGoesWithTheStop)
{
    constexpr std::string_view kStreaming = "streaming-zipformer-en";
    test.speech->set_ready(std::string(kStreaming));
    // Marks the model as one that recognizes while it listens. That makes the session open a
    // LiveStream with the recognizer below instead of cutting chunks.
    test.speech->set_streaming(std::string(kStreaming));
    auto blocks = std::make_shared<base::Channel<std::size_t>>();
    test.speech->open_streams_with(
        [blocks](std::string_view) -> std::expected<std::unique_ptr<engine::LiveRecognizer>, SpeechError> {
            return std::make_unique<CountingRecognizer>(blocks);
        });
    auto settings = fixture_settings();
    settings.selected_model_id = std::string(kStreaming);
    use_settings(settings);
    auto file = test.folder.path() / "speech.wav";
    // Two seconds are 32,000 samples, far more than the test uses up, so the length of the result
    // is set by the stop and not by the end of the file.
    ASSERT_TRUE(audio::write_wav(file, audio::make_audio_clip(tone(2.0))).has_value());
    change_context([&](DictationContext& c) { c.test_audio = { file, true }; });

    LogCapture log;
    send(StartDictation { 0 });
    EXPECT_TRUE(log.contains("test audio stream from " + file.string() + " (2.0 s)"));
    ASSERT_TRUE(session->live.has_value());
    ASSERT_TRUE(std::holds_alternative<LiveStream>(*session->live));
    EXPECT_EQ(threads->queued("tobrin-preload"), 0u) << "a streaming model opens its own recognizer";
    // A test stream is fed every 100 ms, ten times as often as chunks are looked at.
    EXPECT_EQ(next_dictation_deadline(*session, *now), std::optional(*now + 100ms));

    // Too early for a tick: nothing; then 100 ms worth per tick.
    advance(99ms);
    run_dictation_timeouts(*session, *now);
    advance(1ms);
    run_dictation_timeouts(*session, *now);
    // 100 ms at 16 kHz are 1,600 samples. Had the call at 99 ms fed anything, that block would
    // have been received here first.
    EXPECT_EQ(blocks->receive_for(10s), std::optional<std::size_t>(1600));
    for (int tick = 0; tick < 2; ++tick) {
        advance(100ms);
        run_dictation_timeouts(*session, *now);
        EXPECT_EQ(blocks->receive_for(10s), std::optional<std::size_t>(1600));
    }

    // Stopped 75 ms after the last tick: the clip runs to the stop, the rest is the tail.
    advance(75ms);
    // Three ticks have fed 300 ms, or 4,800 samples. The 75 ms since then are 1,200 more, which no
    // tick has delivered and the stop has to add.
    send(StopDictation {});
    ASSERT_TRUE(threads->run("tobrin-transcribe"));
    auto page = test.core->history().list_entries({});
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->entries.size(), 1u);
    // 4,800 from the ticks and 1,200 from the tail make 6,000, and 6,000 at 16 kHz are the 375 ms
    // stored below. A lost tail would read 4800, and one fed twice 7200.
    EXPECT_EQ(page->entries.front().text, "heard 6000 samples");
    EXPECT_EQ(page->entries.front().duration_ms, 375u);
    auto live = events_named("live-text");
    ASSERT_FALSE(live.empty());
    // The last live text is the finished transcript, so the page ends with the same words as the
    // history.
    EXPECT_EQ(live.back(), R"({"text":"heard 6000 samples","final":true})");
}

// ------------------------------------------------------------------ other audio

class OtherAudioTest : public DictationFixture {
protected:
    OtherAudioTest()
    {
        auto settings = fixture_settings();
        settings.other_audio = store::OtherAudio::Mute;
        use_settings(settings);
    }

    // Waits for the next call in order, so an undo that is missing shows as none after 10 s, and
    // one made twice shows up in place of the mute expected next.
    std::optional<std::string> next_call() { return controls->calls.receive_for(10s); }
};

TEST_F(OtherAudioTest, EveryQuietingIsUndoneHoweverTheDictationEnds)
{
    send(StartDictation { 0 });
    EXPECT_EQ(next_call(), std::optional<std::string>("mute"));
    speak(1.0);
    send(StopDictation {});
    EXPECT_EQ(next_call(), std::optional<std::string>("unmute")) << "after a stop";

    // Brings the session back to idle; while it was transcribing, the next start would be ignored
    // and nothing would be muted.
    ASSERT_TRUE(threads->run("tobrin-transcribe"));
    send(StartDictation { 0 });
    EXPECT_EQ(next_call(), std::optional<std::string>("mute"));
    send(CancelDictation {});
    EXPECT_EQ(next_call(), std::optional<std::string>("unmute")) << "after a cancel";

    send(StartDictation { 0 });
    EXPECT_EQ(next_call(), std::optional<std::string>("mute"));
    // Destroying the session is how a recording ends when its thread does. The undo must come from
    // there, since no command will follow.
    session.reset(); // the thread ends mid-recording
    EXPECT_EQ(next_call(), std::optional<std::string>("unmute")) << "after the thread's end";
    // Three mutes and three unmutes have been taken; nothing may be left over.
    EXPECT_FALSE(controls->calls.try_receive().has_value());
}

// ------------------------------------------------------------------ the loop on its thread

class LoopTest : public DictationFixture {
protected:
    // The real loop on a thread of its own, with the real clock.
    void start_loop()
    {
        change_context([](DictationContext& c) { c.steady_now = [] { return std::chrono::steady_clock::now(); }; });
        // The fixture's session belongs to the test's thread. It goes first, so that the loop is
        // the only one driving a dictation on this core.
        session.reset();
        // The context and core are copied into the thread, but the channel and the end signal are
        // reached through `this`, so the thread has to be joined before this object goes.
        m_loop = std::thread([this, context = context, core = test.core] {
            run_dictation_loop(*m_channel, core, context);
            m_ended.send(true);
        });
    }
    bool stop_loop()
    {
        // Closing the channel is the loop's signal to return. The answer is false if it has not
        // done so within 10 s, which tells a loop that is slow to end from one that ends properly.
        m_channel->close();
        bool ended = m_ended.receive_for(10s).has_value();
        if (m_loop.joinable())
            m_loop.join();
        return ended;
    }
    ~LoopTest() override
    {
        // A failed ASSERT leaves a test before it stops the loop. Destroying a thread that was not
        // joined would end the whole program, so it is done here, while the channel and the signal
        // still exist.
        if (m_loop.joinable())
            stop_loop();
    }

    void command(const DictationCommand& c) { m_channel->send(c); }

    // Waits for the status event that shows `wanted`.
    bool reaches(State wanted)
    {
        std::string word(recording_state_word(wanted));
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Events that do not match are taken and dropped, so states must be waited for in the
            // order in which they are reached.
            auto event = test.events->next(100ms);
            if (event && event->event == "recording-state" && nlohmann::json::parse(event->payload).at("state") == word)
                return true;
        }
        return false;
    }

    std::shared_ptr<DictationChannel> m_channel = std::make_shared<DictationChannel>();
    base::Channel<bool> m_ended;
    std::thread m_loop;
};

TEST_F(LoopTest, ACommandThatThrowsIsReportedAndTheLoopGoesOn)
{
    // Shared because std::function needs a callable it can copy, and an atomic cannot be copied;
    // all copies then use up the same single throw.
    auto throw_once = std::make_shared<std::atomic<bool>>(true);
    change_context([&](DictationContext& c) {
        c.start_thread = [threads = threads, throw_once](std::string name, std::function<void()> body) -> bool {
            // The name is compared first, so that a thread started for something else does not use
            // up the throw.
            if (name == "tobrin-preload" && throw_once->exchange(false))
                throw std::runtime_error("out of threads");
            return threads->start(std::move(name), std::move(body));
        };
    });
    LogCapture log;
    start_loop();
    command(StartDictation { 0 });
    ASSERT_TRUE(reaches(State::Error));
    // The line names the command with its argument and the exception's text. The exception ends in
    // the error state like any other failed dictation.
    EXPECT_TRUE(log.contains("dictation command Start(0) failed: out of threads"));
    // Sent straight from the error state, without waiting for its reset. This time the preload
    // thread is started as usual.
    command(StartDictation { 0 });
    EXPECT_TRUE(reaches(State::Listening)) << "the loop did not go on";
    ASSERT_TRUE(stop_loop());
}

TEST_F(LoopTest, ARestartedLoopFreesTheRecordingStateADeadOneLeftAndEndsWithItsChannel)
{
    // The thread died while recording: its session, microphone and all, is gone.
    test.core->replace_recording_status({ State::Listening, kWallNow, std::nullopt, 0 });
    LogCapture log;
    start_loop();
    EXPECT_TRUE(reaches(State::Idle));
    // The loop found a recording on the core that no session stands behind. It raises the
    // generation from 0 to 1, as a cancel would, besides setting the status to idle.
    EXPECT_EQ(generation(), 1u) << "late work of the abandoned recording would still count";
    EXPECT_TRUE(log.contains("the recording of an ended dictation thread is abandoned"));
    // Would be ignored had the status been left at listening: without the clean-up no dictation
    // could be started again.
    command(StartDictation { 0 });
    EXPECT_TRUE(reaches(State::Listening));
    EXPECT_TRUE(stop_loop());
}

} // namespace
} // namespace tobrin::app
