// Time per call of the text steps that run after every dictation, on a 500-word text:
// custom-word correction with 0, 100 and 1,000 custom words (against the plain
// every-window-against-every-word reading of the rule as the baseline) and filler
// removal. They must stay far below transcription time.

#include "bench/dictation_words.h"
#include "tobrin-engine/correct.h"
#include "tobrin-engine/fillers.h"
#include "tobrin-engine/tests/correct_reference.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tobrin::engine;
using tobrin::bench::dictation_text;

// A user's list: real names and terms first, then made-up words of realistic shape,
// one in ten of two words.
std::vector<std::string> custom_words(std::size_t count)
{
    return tobrin::bench::user_word_list({ "Kubernetes", "PostgreSQL", "Grafana", "Kafka", "iPhone", "Sarah Connor",
                                           "Visual Studio Code", "Datadog", "Prometheus", "TypeScript" },
                                         count, 7, true);
}

void BM_CorrectCustomWords(benchmark::State& state)
{
    const std::string text = dictation_text(500);
    const auto words = custom_words(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(correct_custom_words(text, words));
}
BENCHMARK(BM_CorrectCustomWords)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_CorrectCustomWordsPlainRule(benchmark::State& state)
{
    const std::string text = dictation_text(500);
    const auto words = custom_words(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(reference::correct_custom_words(text, words));
}
BENCHMARK(BM_CorrectCustomWordsPlainRule)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_RemoveFillers(benchmark::State& state)
{
    const std::string text = dictation_text(500);
    for (auto _ : state)
        benchmark::DoNotOptimize(remove_fillers(text, "en"));
}
BENCHMARK(BM_RemoveFillers)->Unit(benchmark::kMillisecond);

} // namespace
