#pragma once

// Text shaped like dictation and word lists shaped like a user's, for the benchmarks
// of the text pipeline.

#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::bench {

inline constexpr std::string_view kDictatedSentences[] = {
    "so um we need to deploy the new cluster on cuber netes before friday",
    "I talked to Sarah and uh she said the post gress migration is almost done",
    "the graphana dashboards show that latency went up after the last release",
    "can you send me the link to the design document, I want to read it tonight",
    "we should er probably move the Kafka consumers to the new nodes as well",
    "honestly the meeting ran long but we agreed on the plan for next quarter",
    "please remind me to call the dentist tomorrow morning at nine",
    "the i phone app crashes when the user rotates the screen during login",
};

// `words` words of the sentences above, in turn, each sentence ended by a full stop.
inline std::string dictation_text(std::size_t words)
{
    std::string text;
    std::size_t count = 0;
    for (std::size_t s = 0; count < words; ++s) {
        std::string_view sentence = kDictatedSentences[s % std::size(kDictatedSentences)];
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

// A user's list of `count`: `real_terms` first, then made-up words of realistic shape
// (capitalised when asked), one in ten of two words. The same seed gives the same list.
inline std::vector<std::string> user_word_list(std::vector<std::string> real_terms, std::size_t count, unsigned seed,
                                               bool capitalised)
{
    constexpr std::string_view kSyllables[] = { "ka",  "lo",  "mi", "ter", "ran", "vo", "shi", "pel", "dor", "an",
                                                "que", "bri", "zu", "nex", "tal", "or", "gen", "fa",  "lys", "tro" };
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> syllable(0, std::size(kSyllables) - 1);
    std::uniform_int_distribution<int> length(2, 4);
    const auto made_up = [&] {
        std::string word;
        for (int k = length(random); k > 0; --k)
            word += kSyllables[syllable(random)];
        if (capitalised)
            word[0] = static_cast<char>(word[0] - 32);
        return word;
    };
    auto words = std::move(real_terms);
    while (words.size() < count)
        words.push_back(words.size() % 10 == 0 ? made_up() + " " + made_up() : made_up());
    words.resize(count);
    return words;
}

} // namespace tobrin::bench
