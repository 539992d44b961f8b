// transcribe_clip with the local engine (the recording speech back end) and with
// Gemini (a loopback server that checks the request byte for byte, and a credential
// store in memory).

#include "app/speech/transcribe_clip.h"

#include "app/core/core.h"
#include "app/core/tests/test_core.h"
#include "app/speech/speech_service.h"

#include "platform/fake/fake_credential_store.h"
#include "tobrin-audio/audio_file.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-cloud/api_keys.h"
#include "tobrin-cloud/testing/credentials.h"
#include "tobrin-cloud/tests/scripted_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace tobrin::app {
namespace {

using cloud::CloudError;
using cloud::testing::ScriptedAnswer;
using tobrin::testing::TestCore;

// Binary mode keeps line-ending translation from changing the bytes on platforms that do it. A
// file that can't be opened yields an empty string instead of an error.
std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// Standard padded base64, written out here so that the expected request doesn't depend on the
// encoder under test. "RIFF" gives "UklGRg==": three bytes make "UklG", and the lone fourth byte
// makes "Rg" plus two pads.
std::string base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
        // otherwise sign-extend and, once OR-ed in, overwrite the bits of the bytes before it.
        std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
        if (at + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (at + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[at + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // The third character exists only if the group has a second byte, and the fourth only if
        // it has a third; otherwise '=' fills the place, so the length is a multiple of four.
        out += at + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += at + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// A square wave: 20 samples at 0.25, then 20 at -0.25, and so on. The values are the same on every
// run, which the byte-for-byte comparison of the request relies on.
std::vector<float> tone(std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.25f * static_cast<float>((i % 40) < 20 ? 1 : -1);
    return samples;
}

// Counts the entries directly inside the folder, whatever they are. A missing folder counts as
// empty; without the check, the throwing directory_iterator constructor would end the test with an
// exception.
std::size_t clip_files_in(const std::filesystem::path& folder)
{
    std::error_code ignored;
    if (!std::filesystem::exists(folder, ignored))
        return 0;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// ---------------------------------------------------------------- local engine

class LocalClipTest : public ::testing::Test {
protected:
    // The default member initialisers have already run here, so this changes the default settings
    // and isn't overwritten by them.
    LocalClipTest() { settings.selected_model_id = "whisper-base"; }

    // Reads settings and samples at the moment of the call, so a test changes the members first
    // and then runs. No recording file is passed along.
    ClipResult run(const std::optional<std::string>& preceding = std::nullopt)
    {
        return transcribe_clip(*test.core, settings, samples, std::nullopt, preceding);
    }

    TestCore test;
    store::Settings settings = store::default_settings();
    // One second of audio: the log test below shows that 24000 samples count as 1.5 s.
    std::vector<float> samples = std::vector<float>(16000, 0.1f);
};

TEST_F(LocalClipTest, PassesTheSettingsAsTranscribeOptions)
{
    // The same answer serves every case, so what differs between cases is only the options that
    // reach the back end.
    test.speech->respond_with([](const auto&) { return engine::Transcript { "hallo", "de", 3 }; });
    struct Case {
        const char* name;
        bool use_gpu;
        std::optional<std::uint32_t> gpu_device;
        std::vector<std::string> languages;
        std::optional<std::string> preceding;
        // From here on the fields are expectations; those above, after the name, are inputs.
        engine::Accelerator accelerator;
        std::optional<std::string> language;
        std::vector<std::string> vocabulary;
    };
    // The first case keeps a device number with the GPU switched off, to show that the switch
    // wins. A language is fixed only when exactly one is chosen: two or none leave it unset.
    // Earlier text is appended to the vocabulary after the custom words.
    const Case cases[] = {
        { "CPU, two languages",
          false,
          2,
          { "de", "en" },
          std::nullopt,
          engine::Accelerator::cpu(),
          std::nullopt,
          { "Tobrin", "Zanzibar" } },
        { "chosen GPU, one language",
          true,
          2,
          { "de" },
          std::nullopt,
          engine::Accelerator::gpu(2),
          "de",
          { "Tobrin", "Zanzibar" } },
        { "automatic GPU, no language",
          true,
          std::nullopt,
          {},
          std::nullopt,
          engine::Accelerator::automatic(),
          std::nullopt,
          { "Tobrin", "Zanzibar" } },
        { "the earlier text as the last word",
          false,
          std::nullopt,
          { "en" },
          "we went to the",
          engine::Accelerator::cpu(),
          "en",
          { "Tobrin", "Zanzibar", "we went to the" } },
    };
    settings.custom_words = { "Tobrin", "Zanzibar" };
    settings.translate_to_english = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.use_gpu = c.use_gpu;
        settings.gpu_device = c.gpu_device;
        settings.spoken_languages = c.languages;
        auto result = run(c.preceding);
        ASSERT_TRUE(result);
        // The language comes from the engine's answer, not from the settings: it is "de" even in
        // the case where only "en" is chosen. The model id is the one selected in the settings.
        EXPECT_EQ(*result, (ClipTranscript { "hallo", "whisper-base", "de", 0, store::EngineMode::Local }));
        // The back end records calls across the whole loop, so the last one belongs to this case.
        auto call = test.speech->calls().back();
        EXPECT_EQ(call.model_id, "whisper-base");
        EXPECT_EQ(call.samples.size(), samples.size());
        // The full list of languages is passed as well as the single fixed one. The closing true
        // is translate_to_english.
        EXPECT_EQ(call.options, (TranscribeOptions { c.accelerator, c.languages, c.vocabulary, c.language, true }));
    }
}

TEST_F(LocalClipTest, FailuresBecomeNotices)
{
    // With no model selected, the call has to fail before the speech back end is reached, which
    // the empty call list proves.
    settings.selected_model_id.reset();
    EXPECT_EQ(run(), std::unexpected(Notice::error("no_model")));
    EXPECT_TRUE(test.speech->calls().empty());

    settings.selected_model_id = "whisper-base";
    EXPECT_EQ(run(), std::unexpected(Notice::error("no_model"))); // the back end has no such model
    // A failure inside the engine has no code of its own: it becomes "unknown" and carries the
    // engine's message as the detail.
    test.speech->respond_with([](const auto&) {
        return std::unexpected(SpeechError(SpeechErrorKind::Failed, "invalid model file /m/model.bin: file too small"));
    });
    EXPECT_EQ(run(), std::unexpected(Notice::error("unknown", "invalid model file /m/model.bin: file too small")));
}

TEST_F(LocalClipTest, LogsASuccessOnly)
{
    test.speech->respond_with([](const auto&) { return engine::Transcript { "", std::nullopt, 0 }; });
    // The capture has to exist before the run, or the record would be missed.
    tobrin::testing::LogCapture log;
    samples.resize(24000);
    ASSERT_TRUE(run()); // an empty text is a success
    // Other records may be logged too, so one match is enough. The elapsed milliseconds vary
    // between runs, so only the text around them is compared.
    bool logged = false;
    for (const auto& record : log.records())
        logged = logged
                 || (record.target == "tobrin_lib::dictation"
                     && record.message.starts_with("transcribed 1.5 s of audio in ")
                     && record.message.ends_with(" ms (Local)"));
    EXPECT_TRUE(logged);
}

// ---------------------------------------------------------------- Gemini

constexpr std::string_view kVerbatim =
    "Transcribe this audio verbatim. The speaker may switch between languages mid-sentence, for example Arabic "
    "(including regional dialects) and English. Write every word in the language and script it was spoken in: "
    "Arabic in Arabic script, English in Latin script. Do not translate, summarise, correct or answer what is said. "
    "Add natural punctuation.";
constexpr std::string_view kClosing =
    "Output only the transcript, with no quotes, labels, timestamps or commentary. If there is no speech, output "
    "nothing.";

TEST(GeminiPrompt, IsBuiltInItsOrder)
{
    auto settings = store::default_settings();
    // The lengths pin this file's own copies of the text. If one of these fails, look at the
    // constants above before the prompt builder.
    EXPECT_EQ(kVerbatim.size(), 346u);
    EXPECT_EQ(kClosing.size(), 116u);

    // Translation replaces the verbatim instructions altogether. The custom words join the first
    // paragraph, the expected languages get a paragraph of their own, and the closing text comes
    // last.
    settings.translate_to_english = true;
    settings.custom_words = { "Tobrin", "Zanzibar" };
    settings.spoken_languages = { "ar", "en" };
    EXPECT_EQ(gemini_transcription_prompt(settings, std::nullopt),
              "Transcribe this audio and translate it into English. Output English only. Spell these names and terms "
              "exactly like this: Tobrin, Zanzibar.\n\nExpected languages: Arabic (ar), English (en).\n\n"
                  + std::string(kClosing));

    settings.translate_to_english = false;
    settings.custom_words.clear();
    // "auto" names no language, so the languages paragraph is left out. The earlier text is quoted
    // at the end of the first paragraph.
    settings.spoken_languages = { "auto" };
    EXPECT_EQ(gemini_transcription_prompt(settings, "we went to the"),
              std::string(kVerbatim)
                  + " This audio continues a longer dictation that was preceded by: \"we went to the\". Do not repeat "
                    "that; transcribe only what is said in this audio.\n\n"
                  + std::string(kClosing));

    // A code without a known name is listed bare, not as "Name (code)" and not dropped.
    settings.spoken_languages = { "xx" };
    EXPECT_EQ(gemini_transcription_prompt(settings, std::nullopt),
              std::string(kVerbatim) + "\n\nExpected languages: xx.\n\n" + std::string(kClosing));
}

// Runs transcribe_clip against the loopback server with an in-memory credential store. No key is
// stored at the start, so a test that expects a request to go out calls store_key and scripts the
// answer before run.
class GeminiClipTest : public cloud::testing::LoopbackTest {
protected:
    void SetUp() override
    {
        LoopbackTest::SetUp();
        cloud::testing::use_credential_store(credentials);
        settings.engine_mode = store::EngineMode::Gemini;
        settings.gemini_model = "gemini-2.5-flash";
        settings.spoken_languages = { "de" };
    }
    void TearDown() override { cloud::testing::use_credential_store(nullptr); }

    // Writes under the service and user that api_key_entry reports, the same entry the lookup is
    // expected to read. The assertions need a void function, and a failed one leaves only this
    // helper, not the calling test.
    void store_key(std::string key)
    {
        auto entry = cloud::api_key_entry(cloud::kGeminiKeyName);
        ASSERT_TRUE(entry);
        ASSERT_TRUE(credentials->write_secret({ entry->service, entry->user }, key, "test"));
    }

    // Without a file the samples are encoded for the request; with one, the file's own bytes are
    // sent.
    ClipResult run(const std::optional<std::filesystem::path>& wav_file = std::nullopt)
    {
        return transcribe_clip(*test.core, settings, samples, wav_file, std::nullopt);
    }

    std::filesystem::path temp_folder() const { return test.folder.path() / "tmp"; }

    std::shared_ptr<platform::FakeCredentialStore> credentials = std::make_shared<platform::FakeCredentialStore>();
    TestCore test;
    store::Settings settings = store::default_settings();
    std::vector<float> samples = tone(8000);
};

TEST_F(GeminiClipTest, SendsTheSamplesAsAWavFileAndLeavesNoFileBehind)
{
    store_key("AIza-key");
    // The spaces around the text are deliberate: the result below must come back trimmed.
    server.answer_json(R"({"candidates":[{"content":{"parts":[{"text":" Guten Tag "}]}}]})");
    auto result = run();
    ASSERT_TRUE(result) << result.error().code;
    EXPECT_EQ(*result,
              (ClipTranscript { "Guten Tag", "gemini-2.5-flash", std::nullopt, 0, store::EngineMode::Gemini }));

    // The WAV the writer makes of the same samples, byte for byte.
    auto reference = test.folder.path() / "reference.wav";
    audio::AudioClip clip;
    clip.samples = samples;
    // 8000 samples at 16000 per second make 0.5 s.
    clip.duration_secs = 0.5f;
    clip.silent = false;
    ASSERT_TRUE(audio::write_wav(reference, clip));
    // Built as text because the comparison is exact: key order and the form of 0.0 count, which
    // comparing parsed JSON would hide. dump() adds the quotes and escapes the prompt's line
    // breaks.
    auto expected_body = R"({"contents":[{"parts":[{"text":)"
                         + nlohmann::json(gemini_transcription_prompt(settings, std::nullopt)).dump()
                         + R"(},{"inlineData":{"data":")" + base64(read_bytes(reference))
                         + R"(","mimeType":"audio/wav"}}],"role":"user"}],"generationConfig":{"temperature":0.0}})";
    auto request = only_request();
    EXPECT_EQ(request.target, "/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(request.header("x-goog-api-key"), "AIza-key");
    EXPECT_EQ(request.body, expected_body);
    EXPECT_EQ(clip_files_in(temp_folder()), 0u);
}

TEST_F(GeminiClipTest, ARecordingSentWholeGoesFromItsOwnFile)
{
    store_key("key");
    // An empty model name falls back to "gemini-flash-latest", checked below.
    settings.gemini_model = "";
    auto recording = test.folder.path() / "recording.wav";
    // Not valid audio on purpose: these bytes can turn up in the request only if the file is sent
    // as it is, without decoding or encoding it again.
    tobrin::testing::write_text(recording, "RIFF not re-encoded");
    server.answer_json(R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})");
    auto result = run(recording);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->model_id, "gemini-flash-latest");
    EXPECT_NE(only_request().body.find(base64("RIFF not re-encoded")), std::string::npos);
    // The recording belongs to the caller, so it must outlive the call, unlike any temporary file.
    EXPECT_TRUE(std::filesystem::exists(recording));
    EXPECT_EQ(clip_files_in(temp_folder()), 0u);

    auto missing = run(test.folder.path() / "gone.wav");
    EXPECT_EQ(missing, std::unexpected(Notice::error("unknown", "No such file or directory")));
}

TEST_F(GeminiClipTest, WithoutAUsableKeyNothingIsSent)
{
    EXPECT_EQ(run(), std::unexpected(Notice::error("cloud_no_key")));
    // A key of nothing but white space counts as no key.
    store_key(" \t ");
    EXPECT_EQ(run(), std::unexpected(Notice::error("cloud_no_key")));
    // A store that can't be read is told apart from a missing key: the user gets "unknown" with a
    // detail, not a request to enter a key.
    credentials->fail_with(platform::CredentialError { platform::CredentialErrorKind::NoStorageAccess, "locked", 0 });
    auto locked = run();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().code, "unknown");
    EXPECT_TRUE(locked.error().detail.has_value());
    credentials->fail_with(std::nullopt);
    // Covers all three runs above, as the server keeps every request of the test.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(clip_files_in(temp_folder()), 0u);
}

TEST_F(GeminiClipTest, FailedRequestsBecomeTheirCloudNotices)
{
    store_key("key");
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        std::string code;
        bool has_detail;
    };
    // Quota and key errors have codes that say enough, so the server's message is dropped. A
    // connection cut in mid-answer counts as offline, even though the part sent holds readable
    // text. A 200 without usable JSON is "unknown".
    const Case cases[] = {
        { "quota", ScriptedAnswer::json(R"({"error":{"message":"slow down"}})", 429), "cloud_quota", false },
        { "bad key", ScriptedAnswer::json(R"({"error":{"message":"API key not valid"}})", 401), "cloud_bad_key",
          false },
        { "cut off", ScriptedAnswer::cut(R"({"candidates":[{"content":{"parts":[{"text":"long text"}]}}]})"),
          "cloud_offline", true },
        { "not JSON", ScriptedAnswer::text("<html>oops</html>", 200), "unknown", true },
        { "empty body", ScriptedAnswer::json("", 200), "unknown", true },
        { "server error", ScriptedAnswer::json(R"({"error":{"message":"internal"}})", 500), "unknown", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer(c.answer);
        auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, NoticeKind::Error);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().detail.has_value(), c.has_detail);
        // Whatever the answer, the chunk's file is gone.
        EXPECT_EQ(clip_files_in(temp_folder()), 0u);
    }
}

// The samples are encoded in memory: a data folder where no temporary file can be
// made does not stop the request.
TEST_F(GeminiClipTest, NeedsNoTemporaryFile)
{
    store_key("key");
    // A plain file takes the folder's place, so neither the folder nor anything in it can be
    // created.
    tobrin::testing::write_text(temp_folder(), "a file where the folder should be");
    server.answer_json(R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})");
    auto result = run();
    ASSERT_TRUE(result) << result.error().code;
    EXPECT_EQ(result->text, "ok");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CloudErrorCode, OneCodePerKind)
{
    struct Case {
        CloudError error;
        Notice notice;
    };
    // Only the network error passes its text on unchanged. For the last three kinds the expected
    // detail is taken from message(), so the test holds whatever wording that adds.
    const Case cases[] = {
        { CloudError::no_key(), Notice::error("cloud_no_key") },
        { CloudError::bad_key(), Notice::error("cloud_bad_key") },
        { CloudError::network("Couldn't connect to server"),
          Notice::error("cloud_offline", "Couldn't connect to server") },
        { CloudError::quota(), Notice::error("cloud_quota") },
        { CloudError::http("HTTP 500: internal"),
          Notice::error("unknown", std::string(CloudError::http("HTTP 500: internal").message())) },
        { CloudError::response("no text"),
          Notice::error("unknown", std::string(CloudError::response("no text").message())) },
        { CloudError::keychain("locked"),
          Notice::error("unknown", std::string(CloudError::keychain("locked").message())) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message());
        EXPECT_EQ(cloud_error_code(c.error), c.notice);
    }
}

} // namespace
} // namespace tobrin::app
