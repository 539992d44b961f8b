/*
 * Scores how alike two texts are by blending two measures. One counts characters shared at nearby
 * positions and rewards a common beginning; the other counts the edits that turn one text into the
 * other. text_similarity averages the two, and both take their working arrays from Scratch, which
 * avoids the heap for short texts. No state outlives a call.
 */
#include "tobrin-engine/similarity.h"

#include <algorithm>
#include <vector>

namespace tobrin::engine {

namespace {

// Most keys are words: their scratch space lives on the stack.
constexpr std::size_t kInlineLength = 64;

// A zero-filled array of `size` elements, inline up to kInlineLength and in a vector beyond it.
// Indexes are not checked.
template<typename T>
class Scratch {
public:
    explicit Scratch(std::size_t size)
    {
        if (size > kInlineLength) {
            m_heap.assign(size, T {});
            m_data = m_heap.data();
        } else {
            std::fill_n(m_inline, size, T {});
            m_data = m_inline;
        }
    }
    // m_data may point into this very object, so a member-wise copy would keep pointing at the
    // original's array.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T& operator[](std::size_t index) { return m_data[index]; }

private:
    T m_inline[kInlineLength];
    std::vector<T> m_heap;
    T* m_data { nullptr };
};

} // namespace

double jaro(std::u32string_view a, std::u32string_view b)
{
    if (a.empty() && b.empty())
        return 1.0;
    if (a.empty() || b.empty())
        return 0.0;

    const std::size_t longer = std::max(a.size(), b.size());
    // Lengths 2 and 3 give 0, so only equal positions match; length 6 gives 2. The test keeps
    // length 1 from wrapping below zero.
    const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;

    Scratch<unsigned char> b_matched(b.size());
    Scratch<unsigned char> a_matched(a.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t from = i > window ? i - window : 0;
        const std::size_t to = std::min(b.size(), i + window + 1);
        // Each character of `a` takes the first free equal one in its window. When `b` is much
        // shorter, `from` can pass `to` and nothing is tried.
        for (std::size_t j = from; j < to; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                b_matched[j] = true;
                a_matched[i] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0)
        return 0.0;

    std::size_t out_of_order = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i])
            continue;
        // Needs no bound: both sides have the same number of matched flags, so one is still ahead
        // in `b`.
        while (!b_matched[j])
            ++j;
        if (a[i] != b[j])
            ++out_of_order;
        ++j;
    }
    const std::size_t transpositions = out_of_order / 2;

    // MARTHA and MARHTA: 6 matches, 2 out of order, so 1 transposition and (1 + 1 + 5/6) / 3 =
    // 0.944.
    const auto m = static_cast<double>(matches);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size())
            + static_cast<double>(matches - transpositions) / m)
           / 3.0;
}

double jaro_winkler(std::u32string_view a, std::u32string_view b)
{
    const double similarity = jaro(a, b);
    if (similarity <= 0.7)
        return similarity;
    std::size_t prefix = 0;
    while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    // MARTHA and MARHTA share 3 leading characters: 0.944 + 0.3 * 0.056 = 0.961. The raise is at
    // most 0.4 of the distance to 1, so the result cannot pass 1.
    return similarity + 0.1 * static_cast<double>(prefix) * (1.0 - similarity);
}

std::size_t levenshtein(std::u32string_view a, std::u32string_view b)
{
    if (a.size() < b.size())
        std::swap(a, b);
    // One row over the shorter text.
    Scratch<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    // `diagonal` saves the upper-left value before row[j] is overwritten. For "cart" and "cat" the
    // row goes 0 1 2 3, 1 0 1 2, 2 1 0 1, 3 2 1 1, 4 3 2 1: distance 1.
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({ above + 1, row[j - 1] + 1, substitution });
            diagonal = above;
        }
    }
    return row[b.size()];
}

double normalized_levenshtein(std::u32string_view a, std::u32string_view b)
{
    const std::size_t longer = std::max(a.size(), b.size());
    if (longer == 0)
        return 1.0;
    return 1.0 - static_cast<double>(levenshtein(a, b)) / static_cast<double>(longer);
}

double text_similarity(std::u32string_view a, std::u32string_view b)
{
    return (jaro_winkler(a, b) + normalized_levenshtein(a, b)) / 2.0;
}

} // namespace tobrin::engine
