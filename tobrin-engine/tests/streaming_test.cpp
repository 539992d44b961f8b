/*
 * Tests live transcription from choosing model files to the finished transcript. The loading tests
 * put small files in a temporary folder and check which paths, settings and errors come out. The
 * recognizer tests script the text and endpoints that a fake sherpa-onnx reports, feed audio
 * chunks, and compare the running text, the final transcript and the order of library calls. The
 * last two tests run the same feed and finish cycle through the real library with a tiny model. In
 * each case finish ends one utterance and leaves the recognizer ready for the next.
 */
#include "tobrin-engine/streaming.h"

#include "tobrin-engine/engine_text.h"
#include "tobrin-engine/sherpa_library.h"
#include "tobrin-engine/store.h"
#include "tobrin-engine/tests/engine_test_models.h"
#include "tobrin-engine/tests/engine_test_speech.h"
#include "tobrin-engine/tests/fake_sherpa.h"
#include "tobrin-engine/tests/tiny_sherpa.h"

#include "tobrin-base/testing/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tobrin::engine {
namespace {

using ::testing::ElementsAre;
using testing::FakeSherpa;
using testing::install_model;
using testing::model_info;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;

using StreamingCodes = std::vector<std::string>;

TEST(JoinStreamingText, JoinsSegmentsAndThePartialWithSingleSpaces)
{
    // An absent part must add no separator: without a partial there is no trailing space, and
    // without closed segments no leading one.
    EXPECT_EQ(join_streaming_text(StreamingCodes { "good morning", "how are you" }, ""), "good morning how are you");
    EXPECT_EQ(join_streaming_text(StreamingCodes { "good morning" }, "how"), "good morning how");
    EXPECT_EQ(join_streaming_text(StreamingCodes {}, "how"), "how");
    EXPECT_EQ(join_streaming_text(StreamingCodes {}, ""), "");
}

class StreamingLoadTest : public ::testing::Test {
protected:
    // Reads the folder as it stands at the time of the call, so a test can add files between two
    // loads and see the outcome change.
    std::expected<std::unique_ptr<LiveRecognizer>, EngineError> load_with(ModelFamily family, StreamingCodes languages)
    {
        return load_streaming_recognizer(m_fake.api(), model_info("m", family, std::move(languages), true),
                                         m_folder.path(), {});
    }

    TempFolder m_folder;
    FakeSherpa m_fake;
};

TEST_F(StreamingLoadTest, ZipformerFindsItsFilesByPrefixWithEndpointsOn)
{
    // One byte per file is enough for the load to succeed; only the names matter. The decoder has
    // no int8 variant and the README matches no prefix, so the search must cope with both.
    for (const char* name : { "tokens.txt", "encoder-epoch-99-avg-1.int8.onnx", "decoder-epoch-99-avg-1.onnx",
                              "joiner-epoch-99-avg-1.int8.onnx", "README.md" })
        write_text(m_folder / name, "x");
    auto live = load_with(ModelFamily::Zipformer, { "ar", "en" });
    ASSERT_TRUE(live) << live.error().message();
    // Guards the dereference below: without a recorded config the remaining checks would have
    // nothing to read.
    ASSERT_TRUE(m_fake.online_config);
    const auto& seen = *m_fake.online_config;
    EXPECT_EQ(seen.sample_rate, 16000);
    EXPECT_EQ(seen.feature_dim, 80);
    EXPECT_EQ(seen.num_threads, static_cast<int>(engine_thread_count()));
    EXPECT_EQ(seen.debug, 0);
    EXPECT_EQ(seen.provider, "cpu");
    EXPECT_EQ(seen.decoding_method, "greedy_search");
    EXPECT_EQ(seen.tokens, (m_folder / "tokens.txt").string());
    EXPECT_EQ(seen.encoder, (m_folder / "encoder-epoch-99-avg-1.int8.onnx").string());
    EXPECT_EQ(seen.decoder, (m_folder / "decoder-epoch-99-avg-1.onnx").string());
    EXPECT_EQ(seen.joiner, (m_folder / "joiner-epoch-99-avg-1.int8.onnx").string());
    EXPECT_EQ(seen.enable_endpoint, 1);
    // Left at zero so that the library's own defaults apply.
    EXPECT_EQ(seen.rule1, 0);
    EXPECT_EQ(seen.rule2, 0);
    EXPECT_EQ(seen.rule3, 0);
    EXPECT_EQ(seen.max_active_paths, 0);
    EXPECT_EQ(seen.hotwords_score, 0);
    EXPECT_EQ(seen.blank_penalty, 0);
    EXPECT_FALSE(seen.model_type_set);
    // A zipformer takes no language option.
    EXPECT_TRUE(m_fake.options().empty());

    // Now two files match the encoder prefix, the int8 one and this one. For this family the
    // loader refuses to choose, unlike Nemotron in the next test, where int8 wins.
    write_text(m_folder / "encoder-epoch-99-avg-1.onnx", "x");
    auto several = load_with(ModelFamily::Zipformer, { "en" });
    ASSERT_FALSE(several);
    EXPECT_EQ(several.error(), EngineError::invalid_model(m_folder.path(), "several encoder*.onnx"));
}

TEST_F(StreamingLoadTest, NemotronPrefersQuantizedFilesWithEndpointsOff)
{
    // Covers the three cases of the file choice: the encoder exists in both forms and int8 wins,
    // the decoder only in plain form, the joiner only as int8.
    for (const char* name : { "tokens.txt", "encoder.int8.onnx", "encoder.onnx", "decoder.onnx", "joiner.int8.onnx" })
        write_text(m_folder / name, "x");
    auto live = load_with(ModelFamily::Nemotron, { "en", "de" });
    ASSERT_TRUE(live);
    EXPECT_EQ(m_fake.online_config->encoder, (m_folder / "encoder.int8.onnx").string());
    EXPECT_EQ(m_fake.online_config->decoder, (m_folder / "decoder.onnx").string());
    EXPECT_EQ(m_fake.online_config->enable_endpoint, 0);
    // With two languages and no single one requested, the model is told to find the language
    // itself.
    EXPECT_THAT(m_fake.options(), ElementsAre("language=auto"));
}

TEST_F(StreamingLoadTest, RefusesFoldersAndFamiliesItCannotUse)
{
    // The steps build on each other, each adding what the previous refusal lacked. Canary is no
    // streaming family, yet the empty folder is reported first, so the tokens check comes before
    // the family check.
    auto no_tokens = load_with(ModelFamily::Canary, { "en" });
    ASSERT_FALSE(no_tokens);
    EXPECT_EQ(no_tokens.error(), EngineError::invalid_model(m_folder.path(), "missing tokens.txt"));

    write_text(m_folder / "tokens.txt", "x");
    auto offline = load_with(ModelFamily::Canary, { "en" });
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error(), EngineError::invalid_model(m_folder.path(), "not a streaming sherpa-onnx model"));

    auto missing = load_with(ModelFamily::Nemotron, { "en" });
    ASSERT_FALSE(missing);
    // The message names the plain file, although an int8 encoder would be accepted too.
    EXPECT_EQ(missing.error(), EngineError::invalid_model(m_folder.path(), "missing encoder.onnx"));

    for (const char* name : { "encoder.onnx", "decoder.onnx", "joiner.onnx" })
        write_text(m_folder / name, "x");
    // All files are present now, so the failure can only come from creating the recognizer. No
    // load in this test gets far enough to set a language option.
    m_fake.refuse_create = true;
    auto refused = load_with(ModelFamily::Nemotron, { "en" });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sherpa_load_error(m_folder.path()));
    EXPECT_FALSE(m_fake.options().size());
}

TEST(LoadStreaming, LooksTheModelUpFirst)
{
    TempFolder models;
    ModelStore store(models.path(), *parse_catalog(builtin_catalog_json()));
    auto unknown = load_streaming(store, "nope", {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), EngineErrorKind::UnknownModel);
    auto absent = load_streaming(store, "streaming-zipformer-ar-en-8lang", {});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), EngineError::not_downloaded("streaming-zipformer-ar-en-8lang"));

    // Installed first, so that a missing download cannot be the reason for the refusal.
    install_model(models.path(), *store.find_model("whisper-base"), {});
    auto offline = load_streaming(store, "whisper-base", {});
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().message(), "model whisper-base is not a streaming model; open it with load");

    // The model now passes the download check but its folder has no tokens.txt, so the error has
    // to come from the loader and name the folder.
    auto folder = install_model(models.path(), *store.find_model("streaming-zipformer-ar-en-8lang"), {});
    auto without_files = load_streaming(store, "streaming-zipformer-ar-en-8lang", {});
    ASSERT_FALSE(without_files);
    EXPECT_EQ(without_files.error(), EngineError::invalid_model(folder, "missing tokens.txt"));
}

class LiveRecognizerTest : public ::testing::Test {
protected:
    // Builds a live recognizer on a fake handle and passes the handle's ownership to it. The call
    // log is cleared last, so that expected lists in the tests start after the setup calls;
    // options() starts empty with it.
    std::unique_ptr<LiveRecognizer> make(ModelFamily family, StreamingCodes languages)
    {
        // Despite its name, nullptr_config() returns a valid pointer to a zeroed config.
        auto* recognizer = m_fake.api().create_online_recognizer(nullptr_config());
        auto live = make_live_recognizer(m_fake.api(), recognizer, family, std::move(languages), m_detector.function());
        m_fake.calls.clear();
        return live;
    }

    // The fake only records what it reads; an empty config is enough to get a handle.
    const SherpaOnnxOnlineRecognizerConfig* nullptr_config() { return &m_config->config; }

    // Scripts one chunk: the text is the whole hypothesis for the open segment, not an addition to
    // it. The endpoint flag is lowered again afterwards, so it can close a segment for this chunk
    // only.
    void say(LiveRecognizer& live, const std::string& text, bool endpoint = false)
    {
        m_fake.set_online_text(text);
        m_fake.endpoint = endpoint;
        live.accept_audio(m_chunk);
        m_fake.endpoint = false;
    }

    // A live recognizer calls through this fake until it is destroyed. Tests keep it in a local
    // variable, which goes before the fixture's members do.
    FakeSherpa m_fake;
    testing::RecordingDetector m_detector;
    std::unique_ptr<PaddedConfig<SherpaOnnxOnlineRecognizerConfig>> m_config =
        zeroed_config<SherpaOnnxOnlineRecognizerConfig>();
    // 1600 samples at 16000 Hz are 0.1 s of audio.
    std::vector<float> m_chunk = std::vector<float>(1600, 0.1f);
};

TEST_F(LiveRecognizerTest, ClosesSegmentsAtEndpoints)
{
    auto live = make(ModelFamily::Nemotron, { "en" });
    say(*live, "  good   morning ");
    EXPECT_EQ(live->current_text(), "good morning");
    // The endpoint moves the text from the open segment to the closed ones, so what the user reads
    // must not change or appear twice.
    say(*live, "good morning", true);
    EXPECT_EQ(live->current_text(), "good morning");
    // Two decodes follow each chunk, so decoding goes on past a single step. The reset comes after
    // the decodes of the second chunk, once its text has been read.
    EXPECT_THAT(m_fake.calls, ElementsAre("accept 1600 at 16000", "decode", "decode", "accept 1600 at 16000", "decode",
                                          "decode", "reset"));

    // An endpoint with nothing heard since the last one closes no segment, but resets.
    m_fake.calls.clear();
    say(*live, "", true);
    EXPECT_EQ(m_fake.calls.back(), "reset");
    say(*live, "how are you");
    EXPECT_EQ(live->current_text(), "good morning how are you");

    // Nothing fed, nothing done.
    m_fake.calls.clear();
    live->accept_audio({});
    EXPECT_TRUE(m_fake.calls.empty());
}

TEST_F(LiveRecognizerTest, ZipformerTextGetsItsLetterCaseFixed)
{
    auto live = make(ModelFamily::Zipformer, { "en", "zh" });
    // Shouted words are lowered, the first word is raised, and a lone "i" and "i'm" become
    // capitals.
    say(*live, "HELLO WORLD i think i'm here");
    EXPECT_EQ(live->current_text(), "Hello world I think I'm here");
    // An unreadable result is no text.
    m_fake.online_json = R"({"text":"HELLO"})";
    // No endpoint has closed the earlier sentence, so it was still the open hypothesis and
    // disappears with the bad result.
    live->accept_audio(m_chunk);
    EXPECT_EQ(live->current_text(), "");
    m_fake.online_json.reset();
    live->accept_audio(m_chunk);
    EXPECT_EQ(live->current_text(), "");
    // Result strings belong to the library and must be handed back, including the one that could
    // not be read.
    EXPECT_EQ(m_fake.json_texts_out, 0);
}

TEST_F(LiveRecognizerTest, FinishFlushesTheStreamAndStartsAFreshOne)
{
    auto live = make(ModelFamily::Zipformer, { "en" });
    say(*live, "good morning", true);
    say(*live, "HOW ARE");
    m_fake.calls.clear();
    // Set after the last chunk, so "YOU" can reach the transcript only if finish decodes and reads
    // the result once more.
    m_fake.set_online_text("HOW ARE YOU");
    m_fake.endpoint = true; // never asked while finishing
    auto transcript = live->finish();
    // Every piece read gets its first word raised, closed segments included.
    EXPECT_EQ(transcript.text, "Good morning How are you");
    EXPECT_EQ(transcript.language, "en");
    // The flush feeds 9600 samples, 0.6 s at 16000 Hz, before it declares the input ended, as
    // nothing may be fed after that. The new stream is made before the old one is destroyed.
    EXPECT_THAT(m_fake.calls, ElementsAre("accept 9600 at 16000", "input finished", "decode", "decode", "create stream",
                                          "destroy stream"));
    // The padding has to be silence, or it could add words.
    EXPECT_EQ(m_fake.last_samples, std::vector<float>(9600, 0.0f));
    EXPECT_EQ(live->current_text(), "");

    // Right after a finish there is nothing to flush, but the stream is still renewed.
    m_fake.calls.clear();
    auto empty = live->finish();
    EXPECT_EQ(empty.text, "");
    EXPECT_THAT(m_fake.calls, ElementsAre("create stream", "destroy stream"));

    // Destroying the live recognizer must release both its current stream and the recognizer
    // handle it was given.
    live.reset();
    EXPECT_EQ(m_fake.live_streams, 0);
    EXPECT_EQ(m_fake.live_recognizers, 0);
}

TEST_F(LiveRecognizerTest, NemotronLanguageFollowsTheRequestBetweenUtterances)
{
    auto live = make(ModelFamily::Nemotron, { "en", "de", "fr" });
    TranscribeRequest request;
    // Two of the model's three languages are requested, so no single one can be set and the option
    // stays at auto.
    request.languages = { "en", "de" };
    live->update_request(request);
    EXPECT_THAT(m_fake.options(), ElementsAre("language=auto"));

    say(*live, "hallo welt");
    auto identified = live->finish();
    // The words are German but the answer is "en": the language comes from the detector, which was
    // asked to choose among the requested languages, not among all that the model knows.
    EXPECT_EQ(identified.language, "en");
    EXPECT_THAT(m_detector.asked, ElementsAre(StreamingCodes { "en", "de" }));

    m_fake.calls.clear();
    request.language = "de";
    // No audio has arrived since the last finish, so the current stream can still take the new
    // language at once.
    live->update_request(request);
    EXPECT_THAT(m_fake.options(), ElementsAre("language=de"));

    // Mid-utterance the stream keeps its language; the next finish reports the new
    // request and gives the new stream its language.
    say(*live, "hallo");
    // Drops the earlier "language=de" entry, so the next check sees only what the update does.
    m_fake.calls.clear();
    request.language = "fr";
    live->update_request(request);
    EXPECT_TRUE(m_fake.options().empty());
    auto french = live->finish();
    EXPECT_EQ(french.language, "fr");
    EXPECT_THAT(m_fake.options(), ElementsAre("language=fr"));
}

TEST_F(LiveRecognizerTest, SingleLanguageNemotronTakesNoLanguageOption)
{
    auto live = make(ModelFamily::Nemotron, { "en" });
    TranscribeRequest request;
    // Even an explicit request sets no option when the model has one language; the transcript
    // still reports it.
    request.language = "en";
    live->update_request(request);
    say(*live, "hello");
    auto transcript = live->finish();
    EXPECT_TRUE(m_fake.options().empty());
    EXPECT_EQ(transcript.language, "en");
}

// The real online path with the tiny streaming NeMo CTC model: readiness, decoding,
// endpoint checks, input end and stream renewal all run in the library.
TEST(LiveRecognizerReal, FollowsSpeechInSmallChunksAndStartsOverAfterFinish)
{
    const SherpaApi* api = sherpa_library();
    ASSERT_NE(api, nullptr);
    const SherpaOnnxOnlineRecognizer* recognizer = testing::create_tiny_online_recognizer(*api,
                                                                                          TOBRIN_TINY_SHERPA_STREAMING);
    ASSERT_NE(recognizer, nullptr);
    // The handle is already built, so the family only steers how the live recognizer treats its
    // output. With a single language no detector is needed, hence the empty one.
    auto live = make_live_recognizer(*api, recognizer, ModelFamily::Zipformer, { "en" }, {});
    ASSERT_NE(live, nullptr);

    // Feeds the sample in 0.1 s chunks, the last one shorter if the length is no multiple of 1600:
    // 4000 samples would go in as 1600, 1600 and 800. Returns whether text showed at any point,
    // not just at the end.
    auto speak = [&] {
        const auto& speech = testing::speech_sample();
        bool grew = false;
        for (std::size_t at = 0; at < speech.size(); at += 1600) {
            live->accept_audio(std::span(speech).subspan(at, std::min<std::size_t>(1600, speech.size() - at)));
            grew = grew || !live->current_text().empty();
        }
        return grew;
    };
    EXPECT_TRUE(speak()) << "live text appears while speaking";
    auto first = live->finish();
    EXPECT_FALSE(first.text.empty());
    EXPECT_EQ(first.text, collapse_whitespace(first.text));
    EXPECT_EQ(first.language, "en");

    // After finish the recognizer behaves like a new one.
    speak();
    auto second = live->finish();
    // The same audio gives the same text only if nothing of the first utterance is left in the
    // stream or the segments.
    EXPECT_EQ(first.text, second.text);
    EXPECT_EQ(live->finish().text, "");
}

// The real library's reset, counted.
int g_resets = 0;
// A plain function with a global counter, because the library's table holds function pointers,
// which cannot carry state. It forwards through the shared table, which the test leaves unpatched,
// so it never calls itself.
void counted_reset(const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream)
{
    ++g_resets;
    sherpa_library()->reset_online(recognizer, stream);
}

TEST(LiveRecognizerReal, KeepsWhatWasSaidAcrossAnEndpoint)
{
    ASSERT_NE(sherpa_library(), nullptr);
    // Patches a copy, so other users of the shared table keep the library's own reset. The copy is
    // declared before the live recognizer and therefore outlives it.
    SherpaApi counting = *sherpa_library();
    counting.reset_online = counted_reset;
    const SherpaApi* api = &counting;
    // The counter is global and would otherwise keep its value when the test is repeated in one
    // process.
    g_resets = 0;
    auto live = make_live_recognizer(*api, testing::create_tiny_online_recognizer(*api, TOBRIN_TINY_SHERPA_STREAMING),
                                     ModelFamily::Nemotron, { "en" }, {});
    ASSERT_NE(live, nullptr);

    // The library closes an utterance after 20 s whatever is said; the stream is reset
    // then, and the text heard before must stay.
    std::vector<float> speech;
    // Three copies make about 33 s of speech, enough to pass the 20 s limit and go on talking
    // after it.
    for (int i = 0; i < 3; ++i)
        speech.insert(speech.end(), testing::speech_sample().begin(), testing::speech_sample().end());
    std::string before_endpoint;
    for (std::size_t at = 0; at < speech.size(); at += 1600) {
        live->accept_audio(std::span(speech).subspan(at, std::min<std::size_t>(1600, speech.size() - at)));
        // The last chunk that qualifies starts at sample 302400 and ends at 304000, exactly 19 s,
        // so the saved text dates from a second before the library's limit.
        if (at < 19 * 16000)
            before_endpoint = live->current_text();
    }
    ASSERT_FALSE(before_endpoint.empty());
    EXPECT_GE(g_resets, 1) << "no endpoint in 33 s";
    auto transcript = live->finish();
    // The prefix check shows that the reset lost nothing; the size check shows that speech after
    // it was still added.
    EXPECT_TRUE(transcript.text.starts_with(before_endpoint));
    EXPECT_GT(transcript.text.size(), before_endpoint.size());
}

} // namespace
} // namespace tobrin::engine
