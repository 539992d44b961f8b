// Time of the final-text pipeline without the clean-up, on a 500-word dictation with
// 1,000 custom words, 50 replacements and 50 snippets, fillers removed and the language
// identified among two. Goal: under 5 ms. The baseline is the custom-word correction
// alone on the same text and words, called the same way: the ratio is what the other
// steps add to the step that dominates.

#include "app/events.h"
#include "app/text.h"
#include "tobrin-engine/correct.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tobrin;

constexpr std::string_view kSentences[] = {
    "so um we need to deploy the new cluster on cuber netes before friday",
    "I talked to Sarah and uh she said the post gress migration is almost done",
    "the graphana dashboards show that latency went up after the last release",
    "can you send me the link to the design document, I want to read it tonight",
    "we should er probably move the Kafka consumers to the new nodes as well",
    "honestly the meeting ran long but we agreed on the plan for next quarter",
    "please remind me to call the dentist tomorrow morning at nine",
    "the i phone app crashes when the user rotates the screen during login",
};

std::string dictation_text(std::size_t words)
{
    std::string text;
    std::size_t count = 0;
    for (std::size_t s = 0; count < words; ++s) {
        std::string_view sentence = kSentences[s % std::size(kSentences)];
        for (std::size_t start = 0; start < sentence.size() && count < words;) {
            std::size_t end = sentence.find(' ', start);
            if (end == std::string_view::npos)
                end = sentence.size();
            if (!text.empty())
                text.push_back(' ');
            text.append(sentence.substr(start, end - start));
            ++count;
            start = end + 1;
        }
        text.push_back('.');
    }
    return text;
}

// Made-up words of realistic shape, one in ten of two words, after a few real terms.
std::vector<std::string> made_up_words(std::size_t count, unsigned seed)
{
    std::vector<std::string> words = { "Kubernetes", "PostgreSQL", "Grafana", "Kafka", "iPhone", "Sarah Connor" };
    constexpr std::string_view kSyllables[] = { "ka",  "lo",  "mi", "ter", "ran", "vo", "shi", "pel", "dor", "an",
                                                "que", "bri", "zu", "nex", "tal", "or", "gen", "fa",  "lys", "tro" };
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> syllable(0, std::size(kSyllables) - 1);
    std::uniform_int_distribution<int> length(2, 4);
    const auto made_up = [&] {
        std::string word;
        for (int k = length(random); k > 0; --k)
            word += kSyllables[syllable(random)];
        return word;
    };
    while (words.size() < count)
        words.push_back(words.size() % 10 == 0 ? made_up() + " " + made_up() : made_up());
    words.resize(count);
    return words;
}

store::Settings pipeline_settings()
{
    auto settings = store::default_settings();
    settings.custom_words = made_up_words(1000, 7);
    auto patterns = made_up_words(100, 11);
    for (std::size_t i = 0; i < 50; ++i)
        settings.replacements.push_back({ patterns[i], fmt::format("R{}", i) });
    for (std::size_t i = 50; i < 100; ++i)
        settings.snippets.push_back({ patterns[i], fmt::format("snippet text {}", i) });
    // Two that fire on every sentence of the text.
    settings.replacements.push_back({ "design document", "design doc" });
    settings.snippets.push_back({ "next quarter", "Q3" });
    settings.spoken_languages = { "en", "de" };
    settings.remove_fillers = true;
    settings.cleanup.enabled = false;
    return settings;
}

struct NoEvents final : app::EventSink {
    void emit(std::string_view, std::string) override { }
    void emit_to(std::string_view, std::string_view, std::string) override { }
};

void BM_FinishText(benchmark::State& state)
{
    const std::string text = dictation_text(500);
    const auto settings = pipeline_settings();
    NoEvents events;
    for (auto _ : state)
        benchmark::DoNotOptimize(app::finish_text(events, settings, text, std::nullopt));
}
BENCHMARK(BM_FinishText)->Unit(benchmark::kMillisecond);

void BM_CorrectionAlone(benchmark::State& state)
{
    const std::string text = dictation_text(500);
    const auto settings = pipeline_settings();
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::correct_custom_words(text, settings.custom_words));
}
BENCHMARK(BM_CorrectionAlone)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
