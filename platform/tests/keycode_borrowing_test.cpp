// The plan of which borrowed keycode carries which character. Each text is typed
// through the plan against a model of the keycodes, and what a late application would
// read is checked: it fetches the map at any moment of a batch, so every key of a
// batch must still read right under the map as it stands at the batch's end.

#include "platform/linux/keycode_borrowing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace tobrin::platform;

namespace {

// Letters stand for characters the keyboard lacks; a space for one it has.
std::vector<std::uint32_t> needs_of(std::u32string_view text)
{
    std::vector<std::uint32_t> needed;
    for (char32_t c : text)
        needed.push_back(c == U' ' ? kNoBorrowedKeysym : static_cast<std::uint32_t>(c));
    return needed;
}

struct Typed {
    std::u32string text; // as the late application reads it
    std::size_t batches { 0 };
    std::size_t mappings { 0 };
    bool stuck { false };
};

Typed type_through_plan(std::u32string_view text, std::vector<std::uint32_t> carried)
{
    auto needed = needs_of(text);
    Typed typed;
    for (std::size_t from = 0; from < needed.size();) {
        auto batch = plan_borrow_batch(needed, from, carried);
        if (batch.end == from) {
            typed.stuck = true;
            return typed;
        }
        std::vector<bool> mapped(carried.size(), false);
        for (auto mapping : batch.mappings) {
            EXPECT_LT(mapping.slot, carried.size());
            EXPECT_FALSE(mapped[mapping.slot]) << "slot " << mapping.slot << " mapped twice in one batch";
            mapped[mapping.slot] = true;
            carried[mapping.slot] = mapping.keysym;
        }
        for (std::size_t pos = from; pos < batch.end; ++pos) {
            if (needed[pos] == kNoBorrowedKeysym) {
                typed.text.push_back(U' ');
                continue;
            }
            auto slot = std::ranges::find(carried, needed[pos]);
            typed.text.push_back(slot == carried.end() ? U'?' : static_cast<char32_t>(*slot));
        }
        ++typed.batches;
        typed.mappings += batch.mappings.size();
        from = batch.end;
    }
    return typed;
}

} // namespace

TEST(KeycodeBorrowing, EveryKeyReadsRightUnderTheMapAtItsBatchsEnd)
{
    struct Case {
        const char* name;
        std::u32string text;
        std::size_t slots;
    };
    const Case cases[] = {
        { "fits the keycodes", U"ab ba ab", 4 },
        { "more different characters than keycodes", U"abcdefghij klmnop", 3 },
        { "a cycle longer than the keycodes, again and again", U"abcdeabcdeabcdeabcde", 4 },
        { "repeated characters between new ones", U"aaaa bbbb aaaa cccc dddd aaaa", 2 },
        { "a single keycode", U"abcabc cba", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto typed = type_through_plan(c.text, std::vector<std::uint32_t>(c.slots, kNoBorrowedKeysym));
        EXPECT_FALSE(typed.stuck);
        EXPECT_EQ(typed.text, c.text);
    }
}

TEST(KeycodeBorrowing, MapsAsFewTimesAsTheTextAllows)
{
    struct Case {
        const char* name;
        std::u32string text;
        std::vector<std::uint32_t> carried;
        std::size_t mappings;
        std::size_t batches;
    };
    const Case cases[] = {
        { "only the keyboard's own characters", U"    ", { 0, 0 }, 0, 1 },
        { "one character over and over", U"aaaa aaaa", { 0, 0 }, 1, 1 },
        { "characters still carried from earlier typing", U"ab ba", { 'b', 'a' }, 0, 1 },
        { "an empty keycode before one carrying a character", U"c ab", { 'a', 0, 'b' }, 1, 1 },
        // Two keycodes, three characters: c takes the keycode of b, needed later
        // than a; then b comes back on the keycode of a, needed no more.
        { "the character needed latest gives up its keycode", U"abcab", { 0, 0 }, 4, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto typed = type_through_plan(c.text, c.carried);
        EXPECT_EQ(typed.text, c.text);
        EXPECT_EQ(typed.mappings, c.mappings);
        EXPECT_EQ(typed.batches, c.batches);
    }
}

TEST(KeycodeBorrowing, WithoutKeycodesTypesUpToTheFirstCharacterNeedingOne)
{
    const std::vector<std::uint32_t> none;
    auto needed = needs_of(U"  a ");
    EXPECT_EQ(plan_borrow_batch(needed, 0, none).end, 2u);
    EXPECT_EQ(plan_borrow_batch(needed, 2, none).end, 2u);
    EXPECT_EQ(plan_borrow_batch(needs_of(U"   "), 0, none).end, 3u);
}
