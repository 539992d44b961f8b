// reinsert_history_entry and retry_history_entry on the real history database, the
// real final-text pipeline and chunked transcription, with the speech stand-in
// answering what each test says.

#include "command_fixture.h"
#include "history_entries.h"

#include "app/dictation/tests/dictation_fixture.h"
#include "platform/fake/fake_credential_store.h"
#include "tobrin-audio/audio_file.h"
#include "tobrin-cloud/testing/credentials.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using tobrin::testing::add_entry;
using tobrin::testing::CommandFixture;
using tobrin::testing::history_changes;
using tobrin::testing::write_file;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

class HistoryRetry : public ::testing::Test {
protected:
    // The model marked ready is the one settings() selects; the two names have to stay the same
    // for a retry to transcribe. "hello there" is the answer for tests that set none of their own.
    void SetUp() override
    {
        tobrin::cloud::testing::use_credential_store(keys);
        fixture.test.speech->set_ready("whisper-base");
        answer_with("hello there");
    }
    void TearDown() override { tobrin::cloud::testing::use_credential_store(nullptr); }

    static tobrin::store::Settings settings()
    {
        auto settings = tobrin::store::default_settings();
        settings.selected_model_id = "whisper-base";
        // Text is delivered to the clipboard alone, which is where the reinsert test looks for it.
        settings.insert_mode = tobrin::store::InsertMode::CopyOnly;
        return settings;
    }

    void answer_with(std::string text)
    {
        fixture.test.speech->respond_with([text](const tobrin::testing::TranscribeCall&) {
            return tobrin::engine::Transcript { text, std::optional<std::string>("en"), 5 };
        });
    }

    // A second of speech in the recordings folder, and an entry of an earlier
    // transcription and clean-up naming it.
    tobrin::store::HistoryEntry recorded_entry()
    {
        auto recording = fixture.test.core->history().recordings_folder() / "old.wav";
        tobrin::audio::AudioClip clip;
        clip.samples = tobrin::testing::tone(1.0);
        clip.duration_secs = 1.0f;
        // EXPECT and not ASSERT: ASSERT returns without a value, which a function returning an
        // entry cannot do.
        EXPECT_TRUE(tobrin::audio::write_wav(recording, clip).has_value());
        // Language, model, raw text and prompt all differ from what a retry stores ("de" against
        // "en", "parakeet-old" against "whisper-base"), so a field that was not replaced shows up.
        return add_entry(fixture, { .created_at = 1000,
                                    .text = "Cleaned old words.",
                                    .raw_text = "old words",
                                    .language = "de",
                                    .model_id = "parakeet-old",
                                    .duration_ms = 1000,
                                    .audio_path = recording,
                                    .cleanup_prompt = "casual" });
    }

    tobrin::app::commands::CommandResult retry(std::int64_t id)
    {
        return fixture.call("retry_history_entry", { { "id", id } });
    }

    // Opens the result and then the entry in it without a check, so the id must be that of an
    // existing entry.
    tobrin::store::HistoryEntry stored(std::int64_t id) { return **fixture.test.core->history().get_entry(id); }

    // Whatever the retry wrote to the data folder's "tmp" and left there.
    std::vector<std::filesystem::path> left_in_tmp() const
    {
        std::vector<std::filesystem::path> files;
        std::error_code ignored;
        // With the error code, a "tmp" folder that does not exist gives an empty range instead of
        // an exception. A retry that never made the folder therefore counts as having left
        // nothing.
        for (const auto& file : std::filesystem::directory_iterator(fixture.test.folder.path() / "tmp", ignored))
            files.push_back(file.path());
        return files;
    }

    // No key is ever planted here; the "no Gemini key" case depends on that.
    std::shared_ptr<tobrin::platform::FakeCredentialStore> keys =
        std::make_shared<tobrin::platform::FakeCredentialStore>();
    CommandFixture fixture { settings(), tobrin::testing::Speech::StandIn };
};

} // namespace

// A retry replaces everything the old transcription decided together: with only the
// text new, the old raw text would stay, and the next preset would bring the old
// transcription back.
TEST_F(HistoryRetry, ReplacesTheTranscriptionWholeAndWakesTheDictationThread)
{
    auto entry = recorded_entry();
    ASSERT_EQ(fixture.call("set_history_starred", { { "id", entry.id }, { "starred", true } }), "null");
    // Empties the count of changes, so that the 1 expected below is the retry's own and not the
    // starring's.
    history_changes(fixture);
    // Has to be in place before the retry, or the "Wake" it sends would have no receiver.
    auto dictation = fixture.record_dictation_commands();

    auto answer = retry(entry.id);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    auto after = stored(entry.id);
    std::string expected;
    tobrin::app::write_ui_history_entry_json(
        tobrin::app::to_ui_history_entry(after, fixture.test.core->history().recordings_folder()), expected);
    EXPECT_EQ(*answer, expected);

    EXPECT_EQ(after.text, "hello there");
    // Empty, because this text is the transcription itself: no clean-up ran on it, so there is no
    // other text to keep.
    EXPECT_EQ(after.raw_text, std::nullopt);
    EXPECT_EQ(after.language, "en");
    EXPECT_EQ(after.model_id, "whisper-base");
    EXPECT_EQ(after.cleanup_prompt, std::nullopt);
    EXPECT_EQ(after.word_count, 2u);
    // What the transcription does not decide stays.
    EXPECT_TRUE(after.starred);
    EXPECT_EQ(after.created_at, entry.created_at);
    EXPECT_EQ(after.audio_path, entry.audio_path);
    EXPECT_TRUE(std::filesystem::exists(*entry.audio_path));

    EXPECT_EQ(history_changes(fixture), 1);
    // Ten seconds is the longest wait, not a pause; the call returns as soon as a command arrives.
    EXPECT_EQ(dictation->receive_for(10s), std::optional<std::string>("Wake"));
    EXPECT_TRUE(left_in_tmp().empty());
    // The transcription ran on the recording's audio.
    auto calls = fixture.test.speech->calls();
    // Stops the test before calls[0] is read from an empty list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].model_id, "whisper-base");
    // The recording lasts one second, and at 16,000 samples a second that makes 16,000.
    EXPECT_EQ(calls[0].samples.size(), 16000u);
}

// The cases share one entry, which works because each of them must leave it exactly as it was.
// They also share the fixture, so what one case arranges is still there for the next.
TEST_F(HistoryRetry, AFailedOrEmptyTranscriptionChangesNothingAndLeavesNoFile)
{
    struct Case {
        std::string_view what;
        std::function<void()> arrange;
        std::string refusal;
    };
    // The order matters: the Gemini case changes the running settings and nothing changes them
    // back, so a case that needs the local engine has to come before it. The blank answer of the
    // first case also stays, so a retry that fell back to the local engine would be refused with
    // the other text.
    const Case cases[] = {
        { "nothing heard", [&] { answer_with(" \n "); }, "the transcription returned no text" },
        { "no Gemini key",
          [&] {
              auto change = fixture.test.core->settings().begin_change();
              auto next = change.old_settings();
              next.engine_mode = tobrin::store::EngineMode::Gemini;
              // The change is moved into the call and cannot be used afterwards. A failing ASSERT
              // in this lambda leaves only the lambda, so the loop would still go on to the retry.
              ASSERT_TRUE(tobrin::store::save_and_apply_settings(std::move(change), next, fixture.test.core->history(),
                                                                 *fixture.hooks)
                              .has_value());
          },
          "cloud_no_key" },
    };
    auto entry = recorded_entry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // Emptied after arranging, so that a change announced by the set-up is not blamed on the
        // retry.
        history_changes(fixture);
        EXPECT_EQ(refusal_text(retry(entry.id)), c.refusal);
        EXPECT_EQ(stored(entry.id), entry);
        EXPECT_EQ(history_changes(fixture), 0);
        EXPECT_TRUE(left_in_tmp().empty());
    }
}

TEST_F(HistoryRetry, RefusesWhatHasNoUsableRecording)
{
    auto recordings = fixture.test.core->history().recordings_folder();
    auto elsewhere = fixture.test.folder.path() / "elsewhere.wav";
    write_file(elsewhere);
    // The target exists, so the refusal is for the link itself and not for a missing file.
    std::filesystem::create_symlink(elsewhere, recordings / "link.wav");
    // A folder with a recording's name: asking only whether the path exists would let it through.
    std::filesystem::create_directories(recordings / "folder.wav");
    // An ordinary file in the right folder. It passes the check for a recording and is refused
    // only when it is read as audio, hence the other text in its case.
    write_file(recordings / "noise.wav", "this is not audio at all, only text pretending");

    struct Case {
        std::string_view what;
        std::optional<std::filesystem::path> audio;
        std::string_view refusal; // the whole text, or its beginning when it ends in ": "
    };
    const Case cases[] = {
        { "no recording", std::nullopt, "this entry has no audio" },
        { "pruned", recordings / "pruned.wav", "this entry has no audio" },
        { "a link", recordings / "link.wav", "this entry has no audio" },
        { "a folder", recordings / "folder.wav", "this entry has no audio" },
        { "not audio", recordings / "noise.wav", "unsupported audio file: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto entry = add_entry(fixture, { .created_at = 1000, .text = "kept", .audio_path = c.audio });
        auto answer = retry(entry.id);
        ASSERT_FALSE(answer.has_value());
        // What follows the colon is the detail of the failed reading; only the beginning is fixed
        // here.
        if (c.refusal.ends_with(": "))
            EXPECT_TRUE(answer.error().message().starts_with(c.refusal)) << answer.error().message();
        else
            EXPECT_EQ(answer.error().message(), c.refusal);
        EXPECT_EQ(stored(entry.id).text, "kept");
    }
    EXPECT_EQ(refusal_text(retry(9999)), "entry not found");
    // All of these are refused before the speech engine is asked.
    EXPECT_TRUE(fixture.test.speech->calls().empty());
    EXPECT_EQ(history_changes(fixture), 0);
}

// The temporary WAV cannot be made ("tmp" is taken by a file): the call fails with
// the reason, the entry is untouched and nothing is transcribed.
TEST_F(HistoryRetry, ATemporaryFileThatCannotBeWrittenChangesNothing)
{
    auto entry = recorded_entry();
    write_file(fixture.test.folder.path() / "tmp", "in the way");
    auto answer = retry(entry.id);
    ASSERT_FALSE(answer.has_value());
    // The message has to name the path that was in the way, not only say that something failed.
    EXPECT_NE(answer.error().message().find("tmp"), std::string::npos) << answer.error().message();
    EXPECT_EQ(stored(entry.id), entry);
    EXPECT_TRUE(fixture.test.speech->calls().empty());
}

TEST_F(HistoryRetry, AnEntryDeletedDuringTheRetryIsNotFound)
{
    auto entry = recorded_entry();
    // The recognizer takes its time; the page deletes the entry meanwhile.
    fixture.test.speech->respond_with([&](const tobrin::testing::TranscribeCall&) {
        EXPECT_TRUE(fixture.test.core->history().delete_entry(entry.id).has_value());
        return tobrin::engine::Transcript { "too late", std::optional<std::string>("en"), 5 };
    });
    // Not the "entry not found" of an id that is unknown from the start: here the first lookup
    // succeeded and it is the storing that finds no entry.
    EXPECT_EQ(refusal_text(retry(entry.id)), fmt::format("history entry {} not found", entry.id));
    // The deletion went straight to the history and not through a command, so it is not counted,
    // and the failed retry announces nothing either.
    EXPECT_EQ(history_changes(fixture), 0);
    EXPECT_TRUE(left_in_tmp().empty());
}

TEST_F(HistoryRetry, ReinsertDeliversTheTextAfterTheWindowSteppedAside)
{
    auto entry = add_entry(fixture, { .created_at = 1000, .text = "type me again" });
    std::vector<std::string> steps;
    // Takes out the pause for the focus to return, which the test has no use for.
    fixture.services->focus_return_wait = 0ms;
    // Notes what the clipboard holds at the moment the window steps aside. "empty" proves that the
    // text had not been delivered yet.
    fixture.services->step_aside_main_window = [&] {
        steps.push_back(fmt::format("step aside, clipboard {}", fixture.test.clipboard->text().value_or("empty")));
        return true;
    };
    EXPECT_EQ(fixture.call("reinsert_history_entry", { { "id", entry.id } }), "null");
    EXPECT_EQ(steps, std::vector<std::string> { "step aside, clipboard empty" });
    // The delivered text ends in a space that the stored text does not have.
    EXPECT_EQ(fixture.test.clipboard->text(), "type me again ");
    auto notice = fixture.test.events->next();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->event, "notice");
    EXPECT_EQ(Json::parse(notice->payload)["code"], "copied");
    EXPECT_EQ(history_changes(fixture), 0);

    EXPECT_EQ(refusal_text(fixture.call("reinsert_history_entry", { { "id", entry.id + 1 } })), "entry not found");
    // Still one step: an unknown entry is refused before the window is moved.
    EXPECT_EQ(steps.size(), 1u);
}
