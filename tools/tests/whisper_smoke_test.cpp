// whisper.cpp as we build it, driven through its public C API with the tiny generated
// models. The weights are random, so the words that come out mean nothing: these tests
// check what the engine will rely on (the files load, each variant reports what it is,
// transcription runs end to end and gives segments, the same input gives the same output),
// never the words themselves.

#include "tobrin-base/testing/wav_file.h"

#include <whisper.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ContextDeleter {
    void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
using Context = std::unique_ptr<whisper_context, ContextDeleter>;

void quiet_log(ggml_log_level level, const char* text, void* /*user_data*/)
{
    // The loader reports every hyper-parameter at info level; keep only what matters
    // when a test fails.
    if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) {
        std::fputs(text, stderr);
    }
}

Context load(const char* path)
{
    whisper_log_set(quiet_log, nullptr);
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    return Context(whisper_init_from_file_with_params(path, params));
}

const std::vector<float>& speech()
{
    static const std::vector<float> samples = tobrin::testing::read_pcm16_mono_16k(TOBRIN_SPEECH_SAMPLE);
    return samples;
}

whisper_full_params transcription_params()
{
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // Output is reproducible only for a fixed thread count.
    params.n_threads = 2;
    params.language = "en";
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.print_special = false;
    // Random weights never end a segment by themselves: without a bound every
    // temperature of the fallback decodes to the context's limit.
    params.max_tokens = 8;
    return params;
}

struct Segment {
    std::int64_t t0;
    std::int64_t t1;
    std::string text;
    int n_tokens;

    bool operator==(const Segment&) const = default;
};

void PrintTo(const Segment& s, std::ostream* os)
{
    *os << "[" << s.t0 << ", " << s.t1 << "] " << s.n_tokens << " tokens: \"" << s.text << "\"";
}

std::vector<Segment> transcribe(whisper_context* ctx, const std::vector<float>& samples)
{
    const whisper_full_params params = transcription_params();
    if (whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size())) != 0) {
        throw std::runtime_error("whisper_full failed");
    }
    std::vector<Segment> segments;
    for (int i = 0; i < whisper_full_n_segments(ctx); ++i) {
        const char* text = whisper_full_get_segment_text(ctx, i);
        segments.push_back({ whisper_full_get_segment_t0(ctx, i), whisper_full_get_segment_t1(ctx, i),
                             text ? text : "<null>", whisper_full_n_tokens(ctx, i) });
    }
    return segments;
}

TEST(SpeechSample, IsElevenSecondsOfAudibleSpeech)
{
    const auto& samples = speech();
    EXPECT_EQ(samples.size(), std::size_t { 11 * WHISPER_SAMPLE_RATE });
    float peak = 0.0f;
    for (float s : samples) {
        peak = std::max(peak, s < 0 ? -s : s);
    }
    // Guards against silence or a misread format feeding the transcription tests.
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peak, 1.0f);
}

struct Variant {
    const char* name;
    const char* path;
    int n_vocab;
    int n_mels;
    bool multilingual;
};

void PrintTo(const Variant& v, std::ostream* os)
{
    *os << v.name;
}

class TinyWhisperVariant : public testing::TestWithParam<Variant> { };

TEST_P(TinyWhisperVariant, LoadsWithTheHyperParametersItWasMadeWith)
{
    const Variant& v = GetParam();
    const Context ctx = load(v.path);
    ASSERT_NE(ctx, nullptr) << v.path;

    EXPECT_EQ(whisper_model_n_vocab(ctx.get()), v.n_vocab);
    EXPECT_EQ(whisper_n_vocab(ctx.get()), v.n_vocab);
    EXPECT_EQ(whisper_model_n_mels(ctx.get()), v.n_mels);
    EXPECT_EQ(whisper_is_multilingual(ctx.get()) != 0, v.multilingual);
    EXPECT_EQ(whisper_model_n_audio_ctx(ctx.get()), 1500);
    EXPECT_EQ(whisper_model_n_text_ctx(ctx.get()), 448);
    EXPECT_EQ(whisper_model_n_audio_state(ctx.get()), 32);
    EXPECT_EQ(whisper_model_n_text_state(ctx.get()), 32);
    EXPECT_EQ(whisper_model_n_audio_layer(ctx.get()), 1);
    EXPECT_EQ(whisper_model_n_text_layer(ctx.get()), 1);
    EXPECT_EQ(whisper_model_ftype(ctx.get()), 1); // F16
}

TEST_P(TinyWhisperVariant, SpecialTokensFollowTheTextVocabulary)
{
    const Variant& v = GetParam();
    const Context ctx = load(v.path);
    ASSERT_NE(ctx, nullptr) << v.path;

    // whisper.cpp names the special tokens it appends itself; finding those names at
    // the ids it computes shows that the file held exactly the text tokens.
    EXPECT_STREQ(whisper_token_to_str(ctx.get(), whisper_token_sot(ctx.get())), "[_SOT_]");
    EXPECT_STREQ(whisper_token_to_str(ctx.get(), whisper_token_beg(ctx.get())), "[_BEG_]");
    EXPECT_EQ(whisper_token_beg(ctx.get()) + 1501, v.n_vocab)
        << "one timestamp token per 20 ms of a 30 s window, after the begin token";
    if (v.multilingual) {
        EXPECT_STREQ(whisper_token_to_str(ctx.get(), whisper_token_eot(ctx.get())), "[_EOT_]");
        EXPECT_STREQ(whisper_token_to_str(ctx.get(), whisper_token_lang(ctx.get(), whisper_lang_id("de"))),
                     "[_LANG_de]");
    }
}

TEST_P(TinyWhisperVariant, TranscribesSpeechIntoSegments)
{
    const Variant& v = GetParam();
    const Context ctx = load(v.path);
    ASSERT_NE(ctx, nullptr) << v.path;

    const std::vector<Segment> segments = transcribe(ctx.get(), speech());
    ASSERT_FALSE(segments.empty());
    for (const Segment& s : segments) {
        EXPECT_NE(s.text, "<null>");
        EXPECT_GE(s.t0, 0);
        EXPECT_LE(s.t0, s.t1);
        EXPECT_GT(s.n_tokens, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, TinyWhisperVariant,
                         testing::Values(Variant { "multilingual", TOBRIN_TINY_WHISPER_MULTILINGUAL, 51865, 80, true },
                                         Variant { "english", TOBRIN_TINY_WHISPER_ENGLISH, 51864, 80, false },
                                         Variant { "v3", TOBRIN_TINY_WHISPER_V3, 51866, 128, true }),
                         [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

TEST(TinyWhisper, V3HasTheHundredthLanguage)
{
    // Cantonese came with the 128-mel models; the others stop one language short.
    const Context v3 = load(TOBRIN_TINY_WHISPER_V3);
    const Context multilingual = load(TOBRIN_TINY_WHISPER_MULTILINGUAL);
    ASSERT_NE(v3, nullptr);
    ASSERT_NE(multilingual, nullptr);
    const int yue = whisper_lang_id("yue");
    ASSERT_GE(yue, 0);
    EXPECT_STREQ(whisper_token_to_str(v3.get(), whisper_token_lang(v3.get(), yue)), "[_LANG_yue]");
    // With 99 languages the id after the last one is already the translate task.
    EXPECT_STREQ(whisper_token_to_str(multilingual.get(), whisper_token_lang(multilingual.get(), yue)),
                 "[_TRANSLATE_]");
}

TEST(TinyWhisper, AnyTextTokenizesAndDecodesBackUnchanged)
{
    // Prompts with the user's own vocabulary go through whisper.cpp's tokenizer, which
    // has no fallback of its own: the vocabulary must cover every byte.
    const Context ctx = load(TOBRIN_TINY_WHISPER_MULTILINGUAL);
    ASSERT_NE(ctx, nullptr);
    const std::string text = "Tobrin, Zürich & 東京: 42 words";
    std::vector<whisper_token> tokens(text.size() + 1);
    const int n = whisper_tokenize(ctx.get(), text.c_str(), tokens.data(), static_cast<int>(tokens.size()));
    ASSERT_GT(n, 0);
    std::string decoded;
    for (int i = 0; i < n; ++i) {
        EXPECT_LT(tokens[i], whisper_token_eot(ctx.get())) << "special token inside plain text";
        decoded += whisper_token_to_str(ctx.get(), tokens[i]);
    }
    EXPECT_EQ(decoded, text);
}

TEST(TinyWhisper, SameModelAndAudioGiveTheSameSegments)
{
    // Engine tests compare transcripts of the tiny model across runs; that only works
    // while whisper.cpp stays deterministic for a fixed thread count.
    const Context first = load(TOBRIN_TINY_WHISPER_MULTILINGUAL);
    const Context second = load(TOBRIN_TINY_WHISPER_MULTILINGUAL);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::vector<float> clip(speech().begin(), speech().begin() + 3 * WHISPER_SAMPLE_RATE);

    const std::vector<Segment> a = transcribe(first.get(), clip);
    const std::vector<Segment> b = transcribe(second.get(), clip);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

// The brief model stands in for a real one where nothing bounds a decode (the whole
// program): with no token limit and the temperature fallback on, it must answer its
// one word and stop, to speech and to silence alike.
TEST(TinyWhisper, TheBriefModelAnswersItsWordAndStopsWithoutABound)
{
    const Context ctx = load(TOBRIN_TINY_WHISPER_BRIEF);
    ASSERT_NE(ctx, nullptr);
    const std::vector<float> silence(2 * WHISPER_SAMPLE_RATE, 0.0f);
    for (const auto* samples : { &speech(), &silence }) {
        whisper_full_params params = transcription_params();
        params.max_tokens = 0;
        ASSERT_EQ(whisper_full(ctx.get(), params, samples->data(), static_cast<int>(samples->size())), 0);
        ASSERT_EQ(whisper_full_n_segments(ctx.get()), 1);
        EXPECT_STREQ(whisper_full_get_segment_text(ctx.get(), 0), " hey");
    }
}

TEST(TinyWhisper, MissingFileFailsCleanly)
{
    EXPECT_EQ(load(TOBRIN_TINY_WHISPER_MULTILINGUAL ".absent"), nullptr);
}

} // namespace
