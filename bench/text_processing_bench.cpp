// Time per call of the text steps that run after every dictation, on a 500-word text:
// custom-word correction with 0, 100 and 1,000 custom words (against the plain
// every-window-against-every-word reading of the rule as the baseline) and filler
// removal. They must stay far below transcription time.

#include "tobrin-engine/correct.h"
#include "tobrin-engine/fillers.h"
#include "tobrin-engine/tests/correct_reference.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tobrin::engine;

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

// A user's list: real names and terms first, then made-up words of realistic shape,
// one in ten of two words.
std::vector<std::string> custom_words(std::size_t count)
{
    std::vector<std::string> words = { "Kubernetes",   "PostgreSQL",         "Grafana", "Kafka",      "iPhone",
                                       "Sarah Connor", "Visual Studio Code", "Datadog", "Prometheus", "TypeScript" };
    constexpr std::string_view kSyllables[] = { "ka",  "lo",  "mi", "ter", "ran", "vo", "shi", "pel", "dor", "an",
                                                "que", "bri", "zu", "nex", "tal", "or", "gen", "fa",  "lys", "tro" };
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> syllable(0, std::size(kSyllables) - 1);
    std::uniform_int_distribution<int> length(2, 4);
    const auto made_up = [&] {
        std::string word;
        for (int k = length(random); k > 0; --k)
            word += kSyllables[syllable(random)];
        word[0] = static_cast<char>(word[0] - 32);
        return word;
    };
    while (words.size() < count)
        words.push_back(words.size() % 10 == 0 ? made_up() + " " + made_up() : made_up());
    words.resize(count);
    return words;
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
