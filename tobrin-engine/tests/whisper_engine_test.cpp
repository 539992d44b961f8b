// The whisper engine on the real whisper.cpp with the tiny generated models. Their
// weights are random: the tests check behaviour (padding, language choice, clean
// text, reuse of the state), never the words.

#include "tobrin-engine/whisper_engine.h"

#include "tobrin-engine/tests/engine_test_speech.h"

#include "tobrin-base/testing/log_capture.h"

#include <whisper.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tobrin::engine {
namespace {

using testing::speech_sample;

TEST(ComputeAudioCtx, SizesTheWindowToTheClipOnTheCpu)
{
    struct Case {
        std::size_t samples;
        std::optional<std::uint32_t> window;
    };
    constexpr Case cases[] = {
        { 17600, 192 },           // the shortest clip after padding
        { 48000, 256 },           // 3 s: 250 frames, rounded up
        { 432000, 1472 },         // 27 s
        { 440000, std::nullopt }, // 27.5 s: 1536 is not below 1500
        { 480000, std::nullopt }, { 0, 128 }, { std::numeric_limits<std::size_t>::max(), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(compute_audio_ctx(c.samples, false, nullptr), c.window);
    }
}

TEST(ComputeAudioCtx, FullWindowOnTheGpuOrWhenAskedForExactly)
{
    EXPECT_EQ(compute_audio_ctx(48000, true, nullptr), std::nullopt);
    EXPECT_EQ(compute_audio_ctx(48000, false, "1"), std::nullopt);
    for (const char* other : { "true", "01", "", " 1", "0" })
        EXPECT_EQ(compute_audio_ctx(48000, false, other), 256u) << '"' << other << '"';
}

TEST(FlashAttention, GoesWithRealGpusOnly)
{
    EXPECT_FALSE(flash_attention_for(std::nullopt));
    EXPECT_TRUE(flash_attention_for(GpuDevice { "NVIDIA GeForce RTX 3060", "Vulkan", "NVIDIA", 0, false, {}, {} }));
    EXPECT_TRUE(flash_attention_for(GpuDevice { "Intel(R) UHD Graphics 620", "Vulkan", "Intel", 0, true, {}, {} }));
    EXPECT_FALSE(
        flash_attention_for(GpuDevice { "llvmpipe (LLVM 15.0.7, 256 bits)", "Vulkan", "Software", 0, false, {}, {} }));
}

TEST(InitialPrompt, JoinsTheUsableWordsWithCommasAndAFullStop)
{
    using Words = std::vector<std::string>;
    EXPECT_EQ(build_initial_prompt(Words { " Zanzibar ", "", "Kubernetes" }), "Zanzibar, Kubernetes.");
    EXPECT_EQ(build_initial_prompt(Words { "Alpha", "Beta", "Gamma" }), "Alpha, Beta, Gamma.");
    EXPECT_EQ(build_initial_prompt(Words { "Alpha" }), "Alpha.");
    EXPECT_EQ(build_initial_prompt(Words { "\u00A0Zürich\u3000" }), "Zürich.");
    // A NUL would end the prompt early inside the library.
    EXPECT_EQ(build_initial_prompt(Words { std::string("Ac\0me", 5), "Beta" }), "Beta.");
    EXPECT_EQ(build_initial_prompt(Words { " ", "" }), std::nullopt);
    EXPECT_EQ(build_initial_prompt(Words {}), std::nullopt);
}

TEST(MostProbableCandidate, PicksTheHighestAndTheLaterOnATie)
{
    std::vector<float> probabilities(100, 0.0f);
    probabilities[0] = 0.25f; // en
    probabilities[1] = 0.25f; // zh
    probabilities[2] = 0.5f;  // de
    std::vector<LanguageCandidate> tie { { "en", 0 }, { "zh", 1 } };
    EXPECT_EQ(most_probable_candidate(tie, probabilities), "zh");
    std::vector<LanguageCandidate> three { { "de", 2 }, { "en", 0 }, { "zh", 1 } };
    EXPECT_EQ(most_probable_candidate(three, probabilities), "de");
    // Ids outside the list are skipped; none left gives none.
    std::vector<LanguageCandidate> outside { { "xx", 100 }, { "yy", -1 } };
    EXPECT_EQ(most_probable_candidate(outside, probabilities), std::nullopt);
    // The total order puts NaN above everything, so it never loses to a number.
    probabilities[3] = std::numeric_limits<float>::quiet_NaN();
    std::vector<LanguageCandidate> with_nan { { "es", 3 }, { "de", 2 } };
    EXPECT_EQ(most_probable_candidate(with_nan, probabilities), "es");
}

// Random weights decode to whisper.cpp's token limit at every temperature it falls
// back to, which made these tests take minutes; a few tokens per segment exercise
// the same paths.
TranscribeRequest bounded_request()
{
    TranscribeRequest request;
    request.max_tokens = 8;
    return request;
}

std::unique_ptr<WhisperEngine> open_tiny(const char* path = TOBRIN_TINY_WHISPER_MULTILINGUAL)
{
    auto engine = WhisperEngine::open(path, std::nullopt);
    if (!engine)
        throw std::runtime_error(std::string(engine.error().message()));
    return std::move(*engine);
}

std::span<const float> first_seconds(double seconds)
{
    return std::span(speech_sample()).first(static_cast<std::size_t>(seconds * 16000));
}

void expect_clean(const std::string& text)
{
    EXPECT_FALSE(text.starts_with(' ')) << text;
    EXPECT_FALSE(text.ends_with(' ')) << text;
    EXPECT_EQ(text.find("  "), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("()[]"), std::string::npos) << text;
}

TEST(WhisperEngine, TranscribesSpeechIntoCleanTextInTheFixedLanguage)
{
    auto engine = open_tiny();
    EXPECT_FALSE(engine->uses_gpu());
    TranscribeRequest request = bounded_request();
    request.language = "de";
    request.vocabulary = { "Kubernetes", "Zanzibar" };

    auto before = std::chrono::steady_clock::now();
    auto transcript = engine->transcribe(first_seconds(3), request);
    auto wall = elapsed_ms_since(before);
    ASSERT_TRUE(transcript) << transcript.error().message();
    EXPECT_EQ(transcript->language, "de");
    EXPECT_LE(transcript->elapsed_ms, wall);
    expect_clean(transcript->text);
}

// With random weights the decoder falls back to sampling at higher temperatures,
// which draws on the state's random generator: only fresh engines give equal text.

TEST(WhisperEngine, ServesClipsOfAnyLengthOnOneState)
{
    auto engine = open_tiny();
    TranscribeRequest request = bounded_request();
    request.language = "en";
    // Encoder windows of 512, 192 and 704 frames, one after another.
    for (double seconds : { 8.0, 0.7, 11.0 }) {
        auto transcript = engine->transcribe(first_seconds(seconds), request);
        ASSERT_TRUE(transcript) << seconds << " s: " << transcript.error().message();
        expect_clean(transcript->text);
    }
}

TEST(WhisperEngine, PadsShortClipsWithSilence)
{
    TranscribeRequest request = bounded_request();
    request.language = "en";
    auto clip = first_seconds(0.5);
    std::vector<float> padded(clip.begin(), clip.end());
    padded.resize(kMinWhisperSamples, 0.0f);

    auto short_clip = open_tiny()->transcribe(clip, request);
    auto padded_clip = open_tiny()->transcribe(padded, request);
    ASSERT_TRUE(short_clip && padded_clip);
    EXPECT_EQ(short_clip->text, padded_clip->text);

    // Even nothing at all is 1.1 s of silence, not a failure.
    EXPECT_TRUE(open_tiny()->transcribe({}, request));
}

TEST(WhisperEngine, ChoosesTheLanguageAmongTheUsersLanguages)
{
    auto engine = open_tiny();
    TranscribeRequest request = bounded_request();

    // One language whisper knows: used as it is, without detection.
    request.languages = { "xx", "de" };
    auto single = engine->transcribe(first_seconds(2), request);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->language, "de");

    request.languages = { "en", "de", "fr" };
    auto chosen = engine->transcribe(first_seconds(2), request);
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(chosen->language);
    EXPECT_TRUE(*chosen->language == "en" || *chosen->language == "de" || *chosen->language == "fr")
        << *chosen->language;

    // No language whisper knows: it detects one of its own.
    request.languages = { "xx", "yy", std::string("e\0n", 3) };
    auto automatic = engine->transcribe(first_seconds(2), request);
    ASSERT_TRUE(automatic);
    ASSERT_TRUE(automatic->language);
    EXPECT_NE(whisper_lang_id(automatic->language->c_str()), -1) << *automatic->language;
}

TEST(WhisperEngine, EnglishOnlyModelReportsEnglish)
{
    auto engine = open_tiny(TOBRIN_TINY_WHISPER_ENGLISH);
    for (auto languages : { std::vector<std::string> {}, std::vector<std::string> { "de", "fr" } }) {
        TranscribeRequest request = bounded_request();
        request.languages = languages;
        auto transcript = engine->transcribe(first_seconds(2), request);
        ASSERT_TRUE(transcript);
        EXPECT_EQ(transcript->language, "en");
    }
}

TEST(WhisperEngine, DetectsTheLanguageAmongTheCandidates)
{
    auto engine = open_tiny(TOBRIN_TINY_WHISPER_V3);
    const std::vector<std::string> candidates { "en", "de", "fr", "es", "it", "ja", "zh", "yue", "ar", "ru" };
    auto detected = engine->detect_language(speech_sample(), candidates);
    ASSERT_TRUE(detected);
    ASSERT_TRUE(*detected);
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), **detected), candidates.end());

    // Unknown and NUL-holding codes never count; one known code needs no model run.
    auto single = engine->detect_language(speech_sample(), std::vector<std::string> { "xx", "pt" });
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, "pt");
    auto none = engine->detect_language(speech_sample(), std::vector<std::string> { "xx", std::string("d\0e", 3) });
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
}

TEST(WhisperEngine, DetectsTheLanguageOfClipsTooShortForTheSpectrogram)
{
    auto engine = open_tiny(TOBRIN_TINY_WHISPER_V3);
    const std::vector<std::string> candidates { "en", "de" };
    // whisper.cpp itself reads 200 samples into whatever it is given.
    for (std::size_t length : { 0, 1, 150 }) {
        std::vector<float> clip(first_seconds(1).begin(), first_seconds(1).begin() + length);
        auto detected = engine->detect_language(clip, candidates);
        ASSERT_TRUE(detected) << length;
        EXPECT_TRUE(*detected == "en" || *detected == "de") << length;
    }
}

TEST(WhisperEngine, DetectionLooksAtTheFirstThirtySecondsOnly)
{
    auto engine = open_tiny(TOBRIN_TINY_WHISPER_V3);
    const std::vector<std::string> candidates { "en", "de", "fr", "es", "it", "ja", "zh", "yue", "ar", "ru" };
    // 30 s of speech and noise, then 30 s of a loud tone that would sway any model.
    std::vector<float> minute;
    while (minute.size() < kLanguageWindowSamples)
        minute.insert(minute.end(), speech_sample().begin(), speech_sample().end());
    minute.resize(kLanguageWindowSamples);
    std::vector<float> first_half = minute;
    for (std::size_t i = 0; i < kLanguageWindowSamples; ++i)
        minute.push_back(0.8f * static_cast<float>(std::sin(static_cast<double>(i) * 0.3)));

    auto whole = engine->detect_language(minute, candidates);
    auto half = engine->detect_language(first_half, candidates);
    ASSERT_TRUE(whole && half);
    EXPECT_EQ(*whole, *half);
}

TEST(WhisperEngine, FullWindowSwitchStillTranscribes)
{
    auto engine = open_tiny();
    TranscribeRequest request = bounded_request();
    request.language = "en";
    ::setenv("TOBRIN_WHISPER_FULL_WINDOW", "1", 1);
    auto full = engine->transcribe(first_seconds(3), request);
    ::unsetenv("TOBRIN_WHISPER_FULL_WINDOW");
    ASSERT_TRUE(full) << full.error().message();
    expect_clean(full->text);
}

TEST(WhisperEngine, TranslatesAndPromptsWithoutFailing)
{
    auto engine = open_tiny();
    TranscribeRequest request = bounded_request();
    request.language = "de";
    request.translate = true;
    request.vocabulary = { "Zanzibar", std::string("bad\0word", 8), "" };
    auto transcript = engine->transcribe(first_seconds(2), request);
    ASSERT_TRUE(transcript) << transcript.error().message();
    EXPECT_EQ(transcript->language, "de");
}

TEST(WhisperEngine, RoutesTheLibraryLogIntoOurs)
{
    tobrin::testing::LogCapture capture;
    route_whisper_logs();
    open_tiny();
    bool seen = false;
    for (const auto& record : capture.records())
        // whisper.cpp starts its lines with the name of the function reporting.
        seen = seen || (record.target == "tobrin_engine::whisper" && record.message.starts_with("whisper_"));
    EXPECT_TRUE(seen);
}

} // namespace
} // namespace tobrin::engine
