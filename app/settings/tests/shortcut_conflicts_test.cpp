/*
 * Pins how triggers from the settings page become stored ones, and which sets of shortcuts are
 * refused. Page names pass through key_name_from_ui and trigger_from_ui, which settle the spelling
 * and keep or drop the left or right side. check_shortcut_conflicts then takes a whole Settings
 * object and reports the first problem as a message, in most cases naming the entry at fault. Its
 * cases build stored triggers directly, so they can also hold forms the conversion would have
 * tidied, such as LeftCtrl inside a combination.
 */
#include "app/settings/shortcut_conflicts.h"
#include "app/settings/tests/ui_trigger_cases.h"
#include "app/settings/ui_trigger.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tobrin::app;
using tobrin::hotkeys::Modifier;
using tobrin::store::Settings;
using tobrin::store::Trigger;
using tobrin::testing::combo;
using tobrin::testing::modifier;
namespace store = tobrin::store;

namespace {

// Each profile made here has the same name, so a number in an expected message such as profile 3
// can only come from the position in the list. An empty trigger gives a profile without a
// shortcut.
store::Profile profile_with(std::optional<Trigger> trigger)
{
    store::Profile profile;
    profile.name = "p";
    profile.trigger = std::move(trigger);
    return profile;
}

} // namespace

TEST(KeyNameFromUi, SingleModifiersKeepTheirSideCombinationsDropIt)
{
    struct Case {
        std::string_view page;
        std::string_view kept;
        std::string_view sideless;
    };
    // Meta on the page is Cmd in the store, with or without a side. The LeftLeftRightX row shows
    // that an unknown name is left alone when the side is kept, and that dropping the side strips
    // prefixes repeatedly: Left, Left and Right all go, leaving X.
    const Case cases[] = {
        { "LeftMeta", "LeftCmd", "Cmd" },
        { "RightMeta", "RightCmd", "Cmd" },
        { "LeftCtrl", "LeftCtrl", "Ctrl" },
        { "RightAlt", "RightAlt", "Alt" },
        { "LeftShift", "LeftShift", "Shift" },
        { "Ctrl", "Ctrl", "Ctrl" },
        { "Fn", "Fn", "Fn" },
        { "LeftLeftRightX", "LeftLeftRightX", "X" },
        { "leftctrl", "LeftCtrl", "Ctrl" }, // stored by its canonical name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(key_name_from_ui(c.page, KeepSide::Yes), c.kept);
        EXPECT_EQ(key_name_from_ui(c.page, KeepSide::No), c.sideless);
    }
}

TEST(TriggerFromUi, ConvertsBackTheWayTheViewShowedIt)
{
    // A lone modifier keeps its side, while the modifiers of a combination lose theirs, as the
    // next line shows.
    EXPECT_EQ(trigger_from_ui(modifier("RightMeta")), Trigger::modifier("RightCmd"));
    EXPECT_EQ(trigger_from_ui(combo({ "LeftMeta", "RightShift" }, "K")), Trigger::combo({ "Cmd", "Shift" }, "K"));
    // Both LeftCtrl entries survive as Ctrl: the conversion does not remove repeats, and it is
    // check_shortcut_conflicts that refuses them.
    EXPECT_EQ(trigger_from_ui(combo({ "LeftCtrl", "LeftCtrl" }, " ")), Trigger::combo({ "Ctrl", "Ctrl" }, "Space"));
    EXPECT_EQ(trigger_from_ui(combo({}, "  ")), Trigger::combo({}, "  ")); // only one blank is the space bar
    // An empty key passes through unchanged; the conversion has no error result here.
    EXPECT_EQ(trigger_from_ui(combo({ "LeftAlt" }, "")), Trigger::combo({ "Alt" }, ""));
    // Spellings the shortcuts read as one key are stored as that key's one name.
    EXPECT_EQ(trigger_from_ui(combo({}, "F05")), Trigger::combo({}, "F5"));
    EXPECT_EQ(trigger_from_ui(combo({ "LeftCtrl" }, "f5")), Trigger::combo({ "Ctrl" }, "F5"));
    EXPECT_EQ(trigger_from_ui(combo({ "LeftCtrl" }, "esc")), Trigger::combo({ "Ctrl" }, "Escape"));
    EXPECT_EQ(trigger_from_ui(combo({ "LeftCtrl" }, "F99")), Trigger::combo({ "Ctrl" }, "F99")); // refused later
    // What the view shows of a stored trigger comes back as the same trigger.
    for (const auto& stored : { Trigger::modifier("RightCtrl"), Trigger::combo({ "Ctrl", "Alt" }, "F5") })
        EXPECT_EQ(trigger_from_ui(ui_trigger_from_trigger(stored)), stored);
}

// This equality is strict, unlike the clash check: another modifier order, another letter case or
// a missing side makes two triggers differ, even where check_shortcut_conflicts would say they use
// the same keys.
TEST(UiTriggersEqual, ComparesVariantOrderAndBytes)
{
    EXPECT_TRUE(ui_triggers_equal(combo({ "LeftCtrl", "LeftAlt" }, "K"), combo({ "LeftCtrl", "LeftAlt" }, "K")));
    EXPECT_FALSE(ui_triggers_equal(combo({ "LeftCtrl", "LeftAlt" }, "K"), combo({ "LeftAlt", "LeftCtrl" }, "K")));
    EXPECT_FALSE(ui_triggers_equal(combo({ "LeftCtrl" }, "K"), combo({ "LeftCtrl" }, "k")));
    // The same text in a lone modifier and in a combination without modifiers is still two
    // different kinds of trigger.
    EXPECT_FALSE(ui_triggers_equal(modifier("K"), combo({}, "K")));
    EXPECT_FALSE(ui_triggers_equal(Trigger::modifier("Ctrl"), Trigger::modifier("LeftCtrl")));
}

TEST(SortedModifierNames, FamiliesInByteOrderWithRepeats)
{
    // Sides are dropped before sorting, so LeftCtrl and Ctrl both give Ctrl and the repeat stays
    // in the result. Cmd sorts before Ctrl because m comes before t.
    const std::vector mods { Modifier::RightShift, Modifier::LeftCtrl, Modifier::Fn, Modifier::Ctrl,
                             Modifier::LeftCmd };
    EXPECT_EQ(sorted_modifier_names(mods), (std::vector<std::string> { "Cmd", "Ctrl", "Ctrl", "Fn", "Shift" }));
}

TEST(CheckShortcutConflicts, NamesTheEntriesThatClashOrFail)
{
    struct Case {
        std::string_view name;
        Trigger main;
        // Stored in list order; a nullopt here is a profile that has no shortcut but still takes
        // up a number.
        std::vector<std::optional<Trigger>> profiles;
        std::optional<Trigger> paste_last;
        std::string_view error; // empty: accepted
    };
    // The main shortcut counts as entry 1, so profiles[0] is reported as profile 2 and profiles[1]
    // as profile 3. A side-less Ctrl clashes with either side, but LeftCtrl and RightCtrl do not
    // clash with each other. Validity comes first: in the last row Ctrl and LeftCtrl clash, yet
    // the unknown key in paste last is what gets reported. The RightCmd row expects a refusal, so
    // it holds only where the logo key is not allowed.
    const Case cases[] = {
        { "defaults", Trigger::modifier("Ctrl"), {}, std::nullopt, "" },
        { "side-less meets its left side",
          Trigger::modifier("Ctrl"),
          { Trigger::modifier("LeftCtrl") },
          std::nullopt,
          "shortcut and profile 2 use the same keys" },
        { "a profile without a shortcut still counts",
          Trigger::modifier("Ctrl"),
          { std::nullopt, Trigger::modifier("RightCtrl") },
          std::nullopt,
          "shortcut and profile 3 use the same keys" },
        { "two sides are two keys", Trigger::modifier("LeftCtrl"), {}, Trigger::modifier("RightCtrl"), "" },
        { "modifier and combination never clash",
          Trigger::modifier("Ctrl"),
          { Trigger::combo({ "Ctrl" }, "K") },
          std::nullopt,
          "" },
        { "combination in another order and case",
          Trigger::combo({ "Ctrl", "Shift" }, "K"),
          { Trigger::combo({ "Shift", "LeftCtrl" }, "k") },
          std::nullopt,
          "shortcut and profile 2 use the same keys" },
        { "a repeated modifier is refused before any comparison",
          Trigger::combo({ "Ctrl" }, "K"),
          {},
          Trigger::combo({ "Ctrl", "Ctrl" }, "K"),
          "paste last: invalid hotkey config: Ctrl appears twice in the shortcut" },
        { "paste last against a profile",
          Trigger::modifier("LeftAlt"),
          { Trigger::combo({ "Alt" }, "F2") },
          Trigger::combo({ "Alt" }, "F2"),
          "profile 2 and paste last use the same keys" },
        { "logo key is another platform's",
          Trigger::modifier("RightCmd"),
          {},
          std::nullopt,
          "shortcut: invalid hotkey config: RightCmd cannot be used in a shortcut on this platform" },
        { "unknown key in the first profile",
          Trigger::modifier("Ctrl"),
          { Trigger::combo({ "Alt" }, "Nope") },
          std::nullopt,
          "profile 2: invalid hotkey config: unknown key `Nope`" },
        { "unknown modifier has no entry name",
          Trigger::modifier("Ctrl"),
          { Trigger::combo({ "Hyper" }, "K") },
          std::nullopt,
          "unknown modifier `Hyper`" },
        { "invalid before a clash",
          Trigger::modifier("Ctrl"),
          { Trigger::modifier("LeftCtrl") },
          Trigger::combo({ "Alt" }, "Nope"),
          "paste last: invalid hotkey config: unknown key `Nope`" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = store::default_settings();
        settings.shortcut.trigger = c.main;
        // The defaults hold no profiles, so the first one pushed becomes profile 2.
        for (const auto& trigger : c.profiles)
            settings.profiles.push_back(profile_with(trigger));
        settings.paste_last_shortcut = c.paste_last;
        auto checked = check_shortcut_conflicts(settings);
        if (c.error.empty()) {
            // The streamed part is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(checked.has_value()) << checked.error().message();
        } else {
            // ASSERT guards the error() call below, which needs a failed result. It leaves the
            // whole test, so later rows do not run after a wrongly accepted one.
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().message(), c.error);
        }
    }
}

TEST(CheckShortcutConflicts, TheCancelKeyIsCheckedAgainstEveryShortcut)
{
    Settings settings = store::default_settings();
    // The cancel key is stored with the main shortcut, but the error names paste last, the entry
    // whose trigger key equals it. The main shortcut stays at its default and raises no error of
    // its own.
    settings.shortcut.cancel_key = "F12";
    settings.paste_last_shortcut = Trigger::combo({}, "F12");
    auto checked = check_shortcut_conflicts(settings);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(), "paste last: invalid hotkey config: the trigger key cannot be the cancel key");
}
