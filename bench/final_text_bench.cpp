// Time of the final-text pipeline without the clean-up, on a 500-word dictation with
// 1,000 custom words, 50 replacements and 50 snippets, fillers removed and the language
// identified among two. Goal: under 5 ms. The baseline is the custom-word correction
// alone on the same text and words, called the same way: the ratio is what the other
// steps add to the step that dominates.

#include "app/text/final_text.h"
#include "bench/dictation_words.h"
#include "tobrin-engine/correct.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tobrin;
using bench::dictation_text;

// Made-up words of realistic shape, one in ten of two words, after a few real terms.
std::vector<std::string> made_up_words(std::size_t count, unsigned seed)
{
    return bench::user_word_list({ "Kubernetes", "PostgreSQL", "Grafana", "Kafka", "iPhone", "Sarah Connor" }, count,
                                 seed, false);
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

void BM_FinishText(benchmark::State& state)
{
    const std::string text = dictation_text(500);
    const auto settings = pipeline_settings();
    for (auto _ : state)
        benchmark::DoNotOptimize(app::finish_text(settings, text, std::nullopt));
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
