/*
 * Checks the offline speech engine built on sherpa-onnx, from its small helpers up to whole
 * transcriptions. The helper tests cover the choice of language, the names and hot words handed to
 * a model, and the reading of the JSON result. The fixture tests load an engine for a model family
 * against a fake library, then look at the configuration, options, samples and call order the fake
 * recorded. They also check that recognizers, streams and result texts are given back. A last test
 * runs the real library with a tiny model.
 */
#include "tobrin-engine/sherpa_engine.h"

#include "tobrin-engine/engine_text.h"
#include "tobrin-engine/sherpa_library.h"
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
using testing::model_info;
using testing::RecordingDetector;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;

using Codes = std::vector<std::string>;

// Leaving out the second argument means that no language is fixed, so the engine has to work from
// the user's list.
TranscribeRequest request_with(Codes languages, std::optional<std::string> language = std::nullopt)
{
    TranscribeRequest request;
    request.languages = std::move(languages);
    request.language = std::move(language);
    return request;
}

TEST(ChooseSherpaLanguage, TakesTheFixedOrTheOneSupportedUserLanguage)
{
    const Codes canary { "en", "de", "es", "fr" };
    struct Case {
        const char* name;
        Codes model;
        TranscribeRequest request;
        std::optional<std::string> chosen;
    };
    // A fixed language settles the matter: if the model lacks it the result is none, even when the
    // user's list holds a supported code. Without one, the user's codes are cut down to those the
    // model supports, and exactly one must remain: ar, es, ja leaves es, while de, fr leaves two
    // and so none. The NUL cases pass a length of 3 because a plain literal would end at the NUL
    // and compare equal to \"de\".
    const Case cases[] = {
        { "fixed and supported", canary, request_with({ "fr" }, "de"), "de" },
        { "fixed, not supported; the list is not consulted", canary, request_with({ "de" }, "tl"), std::nullopt },
        { "fixed holding NUL", canary, request_with({}, std::string("de\0", 3)), std::nullopt },
        { "two supported user languages", canary, request_with({ "de", "fr" }), std::nullopt },
        { "one supported among others", canary, request_with({ "ar", "es", "ja" }), "es" },
        { "none supported", canary, request_with({ "ar", "ja" }), std::nullopt },
        { "a NUL code never counts", canary, request_with({ std::string("de\0", 3), "fr" }), "fr" },
        { "empty model list", {}, request_with({ "en" }, "en"), std::nullopt },
        { "case counts", canary, request_with({ "DE" }), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_sherpa_language(c.model, c.request), c.chosen);
    }
}

TEST(DetectResultLanguage, IdentifiesAmongTheUsersLanguagesTheModelSupports)
{
    struct Case {
        const char* name;
        Codes model;
        Codes user;
        // An outer none and a list are different expectations: none requires that the detector is
        // never called, while a list must match the one call it received.
        std::optional<Codes> asked; // none: the detector is not asked
        std::optional<std::string> language;
    };
    // A model with one language is answered with it, whatever the user speaks. Otherwise the
    // detector gets the codes common to both lists, so en, ar against the five Sense Voice codes
    // leaves just en. An empty user list stands for all the model's codes, and \"multi\" lets
    // every user code through. If no code is left, there is no language and no call.
    const Case cases[] = {
        { "single-language model", { "en" }, { "de" }, std::nullopt, "en" },
        { "sense voice, user en and ar", { "zh", "en", "ja", "ko", "yue" }, { "en", "ar" }, Codes { "en" }, "en" },
        { "no user languages", { "zh", "en" }, {}, Codes { "zh", "en" }, "zh" },
        { "multilingual model takes every user language", { "multi" }, { "de", "ar" }, Codes { "de", "ar" }, "de" },
        { "nothing in common", { "zh", "en" }, { "de" }, std::nullopt, std::nullopt },
        { "no model languages, no user languages", {}, {}, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDetector detector;
        // In these cases the detector's answer is the first code it was offered, so the expected
        // language also reflects the order of the list.
        EXPECT_EQ(detect_result_language("some text", c.model, c.user, detector.function()), c.language);
        if (c.asked)
            EXPECT_THAT(detector.asked, ElementsAre(*c.asked));
        else
            EXPECT_TRUE(detector.asked.empty());
    }
    // Without a detector nothing is identified.
    EXPECT_EQ(detect_result_language("text", Codes { "zh", "en" }, Codes {}, {}), std::nullopt);
}

TEST(Qwen3LanguageName, NamesTheTableCodesOnly)
{
    // Codes must match the table exactly, so neither capitals nor a region suffix is accepted. Two
    // codes may share a name, as fil and tl do.
    EXPECT_EQ(qwen3_language_name("yue"), "Cantonese");
    EXPECT_EQ(qwen3_language_name("fil"), "Filipino");
    EXPECT_EQ(qwen3_language_name("tl"), "Filipino");
    EXPECT_EQ(qwen3_language_name("ar"), "Arabic");
    EXPECT_EQ(qwen3_language_name("mk"), "Macedonian");
    EXPECT_EQ(qwen3_language_name("EN"), std::nullopt);
    EXPECT_EQ(qwen3_language_name("en-US"), std::nullopt);
    EXPECT_EQ(qwen3_language_name("he"), std::nullopt);
}

TEST(HotwordsText, KeepsTrimmedWordsWithoutCommas)
{
    // The comma separates the words in the joined text, so an entry that contains one is dropped
    // whole; split up, it would turn into two hot words.
    EXPECT_EQ(hotwords_text(Codes { "Acme, Inc.", " Foo ", "" }), "Foo");
    // The no-break space is trimmed like an ordinary one, and the word holding a NUL is left out.
    EXPECT_EQ(hotwords_text(Codes { "Kubernetes", "\u00A0Zürich", std::string("N\0L", 3) }), "Kubernetes,Zürich");
    // When no word survives the result is none, not an empty text, so callers can leave the option
    // out.
    EXPECT_EQ(hotwords_text(Codes { ",", " " }), std::nullopt);
}

TEST(ReadResultText, AcceptsOnlyWellFormedResults)
{
    struct Case {
        const char* json;
        std::optional<std::string> offline;
        std::optional<std::string> online;
    };
    // Both shapes need a text and a list of string tokens, and the online one needs is_final as
    // well. Unknown keys such as extra are ignored, but a repeated text key spoils the result. A
    // segment of 1.5 matters only to the online shape, so the same JSON still reads as \"a\"
    // offline.
    const Case cases[] = {
        { R"({"text":"hi","tokens":["h","i"],"timestamps":[0.1,0.2],"durations":[0.1,0.1]})", "hi", std::nullopt },
        { R"({"text":"hi","tokens":[],"is_final":true,"segment":2,"start_time":1.5,"extra":{}})", "hi", "hi" },
        { R"({"text":"hi"})", std::nullopt, std::nullopt },
        { R"({"text":"a","text":"b","tokens":[],"is_final":false})", std::nullopt, std::nullopt },
        { R"({"text":1,"tokens":[],"is_final":false})", std::nullopt, std::nullopt },
        { R"({"text":"a","tokens":[1],"is_final":false})", std::nullopt, std::nullopt },
        { R"({"text":"a","tokens":[],"is_final":false,"segment":1.5})", "a", std::nullopt },
        { R"(["text"])", std::nullopt, std::nullopt },
        { "", std::nullopt, std::nullopt },
        // Broken UTF-8 is replaced, not rejected.
        { "{\"text\":\"caf\xE9\",\"tokens\":[],\"is_final\":true}", "caf\uFFFD", "caf\uFFFD" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_result_text(c.json, ResultShape::Offline), c.offline);
        EXPECT_EQ(read_result_text(c.json, ResultShape::Online), c.online);
    }
}

class SherpaOfflineTest : public ::testing::Test {
protected:
    // A folder with every file of every offline family, the int8 ones where both exist.
    SherpaOfflineTest()
    {
        // The encoder exists in both forms, which lets the configuration tests show that the int8
        // file is preferred. The contents do not matter because the fake library never runs a
        // model.
        for (const char* name : { "tokens.txt", "encoder.int8.onnx", "encoder.onnx", "decoder.onnx", "joiner.onnx",
                                  "preprocess.onnx", "encode.onnx", "uncached_decode.onnx", "cached_decode.int8.onnx",
                                  "model.int8.onnx", "conv_frontend.onnx" })
            write_text(m_folder / name, "x");
        // The tokenizer is a folder, unlike the other model parts.
        std::filesystem::create_directory(m_folder / "tokenizer");
    }

    std::unique_ptr<Engine> load_family(ModelFamily family, Codes languages)
    {
        auto engine = load_sherpa_offline_engine(m_fake.api(), model_info("m", family, std::move(languages)),
                                                 m_folder.path(), m_detector.function());
        // A failed load is thrown because a helper that returns a value cannot use ASSERT;
        // GoogleTest reports the exception as a failure of the running test.
        if (!engine)
            throw std::runtime_error(std::string(engine.error().message()));
        return std::move(*engine);
    }

    std::string path(const char* name) const { return (m_folder / name).string(); }

    TempFolder m_folder;
    // Engines are locals of the test bodies and so are destroyed before the fixture's members.
    // That order is needed, since an engine gives its recognizer back to this fake when it is
    // destroyed.
    FakeSherpa m_fake;
    RecordingDetector m_detector;
    // Half a second at 16000 samples per second. The value is not zero so that added silence can
    // be told from the clip.
    std::vector<float> m_clip = std::vector<float>(8000, 0.25f);
};

TEST_F(SherpaOfflineTest, ConfiguresEachFamilyWithItsFiles)
{
    // The returned engine is not kept, so it is destroyed at the end of this statement. The checks
    // read the configuration that the fake recorded, not the engine.
    load_family(ModelFamily::Parakeet, { "en" });
    ASSERT_TRUE(m_fake.offline_config);
    // This is a copy, so it has to be taken again after each load; otherwise the checks would
    // still see the previous family.
    auto seen = *m_fake.offline_config;
    EXPECT_EQ(seen.sample_rate, 16000);
    EXPECT_EQ(seen.feature_dim, 80);
    EXPECT_EQ(seen.num_threads, static_cast<int>(engine_thread_count()));
    EXPECT_EQ(seen.debug, 0);
    EXPECT_EQ(seen.provider, "cpu");
    EXPECT_EQ(seen.decoding_method, "greedy_search");
    EXPECT_EQ(seen.tokens, path("tokens.txt"));
    EXPECT_EQ(seen.model_type, "nemo_transducer");
    EXPECT_EQ(seen.transducer_encoder, path("encoder.int8.onnx"));
    EXPECT_EQ(seen.transducer_decoder, path("decoder.onnx"));
    EXPECT_EQ(seen.transducer_joiner, path("joiner.onnx"));

    load_family(ModelFamily::Moonshine, { "en" });
    seen = *m_fake.offline_config;
    EXPECT_EQ(seen.model_type, "");
    EXPECT_EQ(seen.moonshine_preprocessor, path("preprocess.onnx"));
    EXPECT_EQ(seen.moonshine_encoder, path("encode.onnx"));
    EXPECT_EQ(seen.moonshine_uncached, path("uncached_decode.onnx"));
    EXPECT_EQ(seen.moonshine_cached, path("cached_decode.int8.onnx"));

    load_family(ModelFamily::SenseVoice, { "zh", "en" });
    seen = *m_fake.offline_config;
    EXPECT_EQ(seen.sense_voice_model, path("model.int8.onnx"));
    // At load time no request is known, so the model starts on automatic language.
    EXPECT_EQ(seen.sense_voice_language, "auto");
    EXPECT_EQ(seen.sense_voice_use_itn, 1);

    load_family(ModelFamily::Canary, { "en", "de" });
    seen = *m_fake.offline_config;
    EXPECT_EQ(seen.canary_encoder, path("encoder.int8.onnx"));
    EXPECT_EQ(seen.canary_decoder, path("decoder.onnx"));
    // Both languages start as \"en\", the fallback that transcribe also uses when no single
    // language can be chosen.
    EXPECT_EQ(seen.canary_src_lang, "en");
    EXPECT_EQ(seen.canary_tgt_lang, "en");
    EXPECT_EQ(seen.canary_use_pnc, 1);

    load_family(ModelFamily::CohereTranscribe, { "en", "de" });
    seen = *m_fake.offline_config;
    EXPECT_EQ(seen.cohere_encoder, path("encoder.int8.onnx"));
    // Unlike Canary, no language is set at load; it is passed as an option with each
    // transcription.
    EXPECT_FALSE(seen.cohere_language_set);
    EXPECT_EQ(seen.cohere_use_punct, 1);
    EXPECT_EQ(seen.cohere_use_itn, 1);

    load_family(ModelFamily::Qwen3Asr, { "zh", "en" });
    seen = *m_fake.offline_config;
    EXPECT_TRUE(seen.tokens_set);
    EXPECT_EQ(seen.tokens, "");
    EXPECT_EQ(seen.qwen3_conv_frontend, path("conv_frontend.onnx"));
    EXPECT_EQ(seen.qwen3_tokenizer, path("tokenizer"));
    EXPECT_EQ(seen.qwen3_max_total_len, 512);
    EXPECT_EQ(seen.qwen3_max_new_tokens, 128);
    EXPECT_FLOAT_EQ(seen.qwen3_temperature, 0.000001f);
    EXPECT_FLOAT_EQ(seen.qwen3_top_p, 0.8f);
    EXPECT_EQ(seen.qwen3_seed, 42);

    // Each load above made a recognizer and dropped its engine, so a count above 0 would mean that
    // a destructor failed to release one.
    EXPECT_EQ(m_fake.live_recognizers, 0) << "every engine above was destroyed with its recognizer";
}

TEST_F(SherpaOfflineTest, ARefusedRecognizerIsALoadError)
{
    m_fake.refuse_create = true;
    auto engine = load_sherpa_offline_engine(m_fake.api(), model_info("m", ModelFamily::Canary, { "en" }),
                                             m_folder.path(), {});
    ASSERT_FALSE(engine);
    // The error must name the model folder in the same way as the shared helper does, so the whole
    // value is compared and not just its kind.
    EXPECT_EQ(engine.error(), sherpa_load_error(m_folder.path()));
}

TEST_F(SherpaOfflineTest, CanaryGetsOneLanguageForSourceAndTarget)
{
    auto engine = load_family(ModelFamily::Canary, { "en", "de", "es", "fr" });
    // Both de and fr are supported, so neither is chosen and the engine falls back to English
    // instead of guessing from the audio.
    auto two_user_languages = engine->transcribe(m_clip, request_with({ "de", "fr" }));
    ASSERT_TRUE(two_user_languages);
    EXPECT_EQ(two_user_languages->language, "en");
    EXPECT_THAT(m_fake.options(), ElementsAre("src_lang=en", "tgt_lang=en"));

    // The fake keeps adding to its record, and ElementsAre wants an exact list, so leftovers from
    // the first call would break the next check.
    m_fake.calls.clear();
    auto fixed = engine->transcribe(m_clip, request_with({ "de", "fr" }, "de"));
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->language, "de");
    EXPECT_THAT(m_fake.options(), ElementsAre("src_lang=de", "tgt_lang=de"));
    // The language passed to the model is also the one reported, so the text is never examined.
    EXPECT_TRUE(m_detector.asked.empty());
}

TEST_F(SherpaOfflineTest, Qwen3GetsLanguageNamesAndHotWords)
{
    auto engine = load_family(ModelFamily::Qwen3Asr, { "zh", "en", "yue", "ar", "fil" });
    // The model receives the name Cantonese, while the result keeps the code yue.
    auto cantonese = engine->transcribe(m_clip, request_with({}, "yue"));
    ASSERT_TRUE(cantonese);
    EXPECT_EQ(cantonese->language, "yue");
    EXPECT_THAT(m_fake.options(), ElementsAre("language=Cantonese"));

    m_fake.calls.clear();
    auto filipino = engine->transcribe(m_clip, request_with({}, "fil"));
    ASSERT_TRUE(filipino);
    EXPECT_THAT(m_fake.options(), ElementsAre("language=Filipino"));

    // A language the model does not list: no option, the text decides.
    m_fake.calls.clear();
    // The name table knows tl as Filipino and this model lists fil, yet the codes themselves are
    // compared, so tl counts as unsupported. The language is then settled from the text, between
    // the user's en and ar.
    auto request = request_with({ "en", "ar" }, "tl");
    request.vocabulary = { "Acme, Inc.", " Foo ", "" };
    auto other = engine->transcribe(m_clip, request);
    ASSERT_TRUE(other);
    // Only the hot words are passed on, which shows that the rejected language leaves no option
    // behind.
    EXPECT_THAT(m_fake.options(), ElementsAre("hotwords=Foo"));
    EXPECT_THAT(m_detector.asked, ElementsAre(Codes { "en", "ar" }));
    EXPECT_EQ(other->language, "en");
}

TEST_F(SherpaOfflineTest, CohereGetsTrailingSilenceAsLongAsTheClip)
{
    auto engine = load_family(ModelFamily::CohereTranscribe, { "en", "de" });
    auto short_clip = engine->transcribe(m_clip, request_with({ "de", "en" }));
    ASSERT_TRUE(short_clip);
    EXPECT_EQ(short_clip->language, "en");
    EXPECT_THAT(m_fake.options(), ElementsAre("language=en"));
    // The clip's 8000 samples are followed by 16000 zeros, a full second and thus more than the
    // clip's own length; the 32000 samples further down get 32000 zeros.
    ASSERT_EQ(m_fake.last_samples.size(), 24000u);
    // These two samples lie on either side of the join: the last of the clip is unchanged and the
    // next one is already silence.
    EXPECT_EQ(m_fake.last_samples[7999], 0.25f);
    EXPECT_EQ(m_fake.last_samples[8000], 0.0f);
    EXPECT_EQ(m_fake.last_samples.back(), 0.0f);

    m_fake.calls.clear();
    std::vector<float> long_clip(32000, 0.5f);
    auto fixed = engine->transcribe(long_clip, request_with({}, "de"));
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->language, "de");
    EXPECT_EQ(m_fake.last_samples.size(), 64000u);
    EXPECT_THAT(m_fake.options(), ElementsAre("language=de"));
}

TEST_F(SherpaOfflineTest, OtherFamiliesTakeNoOptionsAndSettleTheLanguageFromTheText)
{
    auto parakeet = load_family(ModelFamily::Parakeet, { "en" });
    auto english = parakeet->transcribe(m_clip, request_with({ "de" }));
    ASSERT_TRUE(english);
    // The model has only one language, so \"en\" is reported although the user speaks only German.
    EXPECT_EQ(english->language, "en");
    EXPECT_EQ(english->text, "hello world");
    // No silence is added for this family, so the length stays that of the clip.
    EXPECT_EQ(m_fake.last_samples.size(), 8000u);

    auto sense_voice = load_family(ModelFamily::SenseVoice, { "zh", "en", "ja", "ko", "yue" });
    // One supported user language is chosen outright, without asking the detector.
    auto chosen = sense_voice->transcribe(m_clip, request_with({ "ar", "ja" }));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->language, "ja");
    EXPECT_TRUE(m_detector.asked.empty());
    // Two of them: the text decides between them.
    auto identified = sense_voice->transcribe(m_clip, request_with({ "ko", "ar", "en" }));
    ASSERT_TRUE(identified);
    EXPECT_EQ(identified->language, "ko");
    // The unsupported ar is removed and the user's order is kept, so ko comes before en even
    // though the model lists en first.
    EXPECT_THAT(m_detector.asked, ElementsAre(Codes { "ko", "en" }));
    EXPECT_TRUE(m_fake.options().empty());

    auto none = sense_voice->detect_language(m_clip, Codes { "zh", "en" });
    ASSERT_TRUE(none);
    // The call succeeds but holds no language: the outer check rules out an error and the inner
    // one expects an empty answer.
    EXPECT_EQ(*none, std::nullopt);
}

TEST_F(SherpaOfflineTest, UsesAFreshStreamPerCallAndReleasesItOnFailure)
{
    auto engine = load_family(ModelFamily::Moonshine, { "en" });
    // Two ways to fail: a JSON text without the required tokens, and no JSON text at all. Both
    // must end in the same message.
    for (auto json : { std::optional<std::string>(R"({"text":"no tokens"})"), std::optional<std::string>() }) {
        m_fake.offline_json = json;
        m_fake.calls.clear();
        auto failed = engine->transcribe(m_clip, {});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), "transcription failed: sherpa-onnx returned no result");
        EXPECT_EQ(m_fake.live_streams, 0);
        // In the first round the library did hand out a text, which must be given back even though
        // it could not be used.
        EXPECT_EQ(m_fake.json_texts_out, 0);
        // The order matters: samples go in before decoding, and the stream is destroyed last, also
        // when the result is unusable.
        EXPECT_THAT(m_fake.calls, ElementsAre("create stream", "accept 8000 at 16000", "decode", "destroy stream"));
    }
    m_fake.offline_json = R"({"text":"ok","tokens":["ok"]})";
    // Two successes on the same engine after the failures show that a bad result does not leave it
    // unusable.
    EXPECT_TRUE(engine->transcribe(m_clip, {}));
    EXPECT_TRUE(engine->transcribe(m_clip, {}));
    EXPECT_EQ(m_fake.live_streams, 0);
    EXPECT_EQ(m_fake.json_texts_out, 0);
}

// The real library with the tiny NeMo CTC model: features, network, decoding and
// the JSON result all run; the text is garbage by construction.
TEST(SherpaOfflineReal, DecodesSpeechWithTheRealLibrary)
{
    // The library comes back as a null pointer when it cannot be used, so this has to be checked
    // before it is dereferenced below.
    const SherpaApi* api = sherpa_library();
    ASSERT_NE(api, nullptr) << "the linked sherpa-onnx is not the supported release";
    const SherpaOnnxOfflineRecognizer* recognizer = testing::create_tiny_offline_recognizer(*api,
                                                                                            TOBRIN_TINY_SHERPA_OFFLINE);
    ASSERT_NE(recognizer, nullptr);

    RecordingDetector detector;
    // The engine takes over the recognizer and releases it when destroyed, so the test must not
    // free it as well. The family passed here steers only how calls are handled, since the
    // recognizer already exists.
    SherpaOfflineEngine engine(*api, recognizer, ModelFamily::Parakeet, { "en" }, detector.function());
    auto first = engine.transcribe(testing::speech_sample(), request_with({ "de" }));
    ASSERT_TRUE(first) << first.error().message();
    // The garbage text plays no part in this answer: it comes from the model's single language.
    EXPECT_EQ(first->language, "en");
    EXPECT_FALSE(first->text.empty());
    // Collapsing the whitespace once more must change nothing, which means the engine has already
    // done it.
    EXPECT_EQ(first->text, collapse_whitespace(first->text));
    // Nothing of one call survives into the next.
    auto second = engine.transcribe(testing::speech_sample(), request_with({ "de" }));
    ASSERT_TRUE(second);
    EXPECT_EQ(first->text, second->text);
}

} // namespace
} // namespace tobrin::engine
