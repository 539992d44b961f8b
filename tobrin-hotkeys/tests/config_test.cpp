/*
 * Checks how a shortcut configuration is validated and how the validated form is matched against
 * keys. The validation tests pin the exact error texts, which of several problems is reported, the
 * sorting of modifiers and the limits of the hold. The trigger tests then cover which key counts
 * as the trigger and which held modifiers satisfy a combination.
 */
#include "tobrin-hotkeys/config.h"

#include <gtest/gtest.h>

using namespace tobrin::hotkeys;

namespace {

// The cancel key defaults to a valid one, so only the cases about cancelling need to name it. 600
// is the hold delay in milliseconds.
HotkeyConfig combo(std::vector<Modifier> mods, std::string key, std::string cancel = "Escape")
{
    return { std::move(cancel), ComboTrigger { std::move(mods), std::move(key) }, 600, false, false };
}

// The modifier by itself becomes the trigger, the other alternative of HotkeyTrigger beside a
// combination.
HotkeyConfig single(Modifier m)
{
    return { "Escape", m, 600, false, false };
}

} // namespace

TEST(ValidateHotkeyConfig, ReportsTheFirstProblemInOrder)
{
    using M = Modifier;
    struct Case {
        const char* label;
        HotkeyConfig config;
        std::string error; // empty: valid
    };
    // Cases with two faults fix the order of the checks: with key `nope` and cancel key `nada`,
    // the key is the one reported. Duplicates count by family, so LeftCtrl with RightCtrl is
    // refused and the error names the second. The trigger `esc` clashes with `Escape` because the
    // keys are compared, not their spelling.
    const Case cases[] = {
        { "F key alone", combo({}, "F5"), "" },
        { "letter alone", combo({}, "a"), "invalid hotkey config: `a` needs a modifier (only F1-F24 work alone)" },
        { "two ctrls", combo({ M::LeftCtrl, M::RightCtrl }, "A"),
          "invalid hotkey config: RightCtrl appears twice in the shortcut" },
        { "shift twice", combo({ M::Shift, M::LeftShift }, "A"),
          "invalid hotkey config: LeftShift appears twice in the shortcut" },
        { "trigger is cancel", combo({ M::Ctrl }, "esc", "Escape"),
          "invalid hotkey config: the trigger key cannot be the cancel key" },
        { "logo key", single(M::Cmd), "invalid hotkey config: Cmd cannot be used in a shortcut on this platform" },
        { "fn in combo", combo({ M::Ctrl, M::Fn }, "A"),
          "invalid hotkey config: Fn cannot be used in a shortcut on this platform" },
        { "bad key before bad cancel", combo({ M::Ctrl }, "nope", "nada"),
          "invalid hotkey config: unknown key `nope`" },
        { "duplicate before bad cancel", combo({ M::Alt, M::RightAlt }, "A", "nada"),
          "invalid hotkey config: RightAlt appears twice in the shortcut" },
        { "bad key before missing modifier", combo({}, "nope"), "invalid hotkey config: unknown key `nope`" },
        { "bad cancel", combo({ M::Ctrl }, "A", "nada"), "invalid hotkey config: unknown cancel key `nada`" },
        { "single modifier", single(M::RightAlt), "" },
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since all cases share the same expectations.
        SCOPED_TRACE(c.label);
        auto result = validate_hotkey_config(c.config, false);
        if (c.error.empty()) {
            // The streamed error is read only if the expectation fails, so a valid result is not
            // asked for an error it lacks.
            EXPECT_TRUE(result.has_value()) << result.error().message();
        } else {
            // Must be an ASSERT: the next line reads the error, which an accepted configuration
            // does not have. A failure here also ends the remaining cases.
            ASSERT_FALSE(result.has_value()) << "accepted";
            EXPECT_EQ(result.error().message(), c.error);
        }
    }
    // The same Cmd trigger is refused in the table above, where the flag is false. Fn as a
    // captured trigger depends on its flag in the same way.
    EXPECT_TRUE(validate_hotkey_config(single(Modifier::Cmd), true).has_value());
    EXPECT_TRUE(is_capturable_trigger(true, HotkeyTrigger { Modifier::Fn }));
    EXPECT_FALSE(is_capturable_trigger(false, HotkeyTrigger { Modifier::Fn }));
}

TEST(ValidateHotkeyConfig, SortsModifiersAndClampsTheHold)
{
    // Given as Alt, Shift, Ctrl and expected as Ctrl, Alt, Shift, the order of the families; the
    // lower-case name must still give the Space key.
    auto valid = validate_hotkey_config(combo({ Modifier::Alt, Modifier::Shift, Modifier::Ctrl }, "space"), false);
    ASSERT_TRUE(valid.has_value());
    const auto& c = std::get<ValidCombo>(valid->trigger);
    EXPECT_EQ(c.mods, (std::vector<Modifier> { Modifier::Ctrl, Modifier::Alt, Modifier::Shift }));
    EXPECT_EQ(c.key, Key::named(Key::Kind::Space));

    // The hold is kept within 200 to 3000 ms: 0 rises to 200, 5000 falls to 3000, and both limits
    // pass unchanged.
    for (auto [given, expected] :
         { std::pair<std::uint64_t, int> { 0, 200 }, { 200, 200 }, { 3000, 3000 }, { 5000, 3000 } }) {
        auto config = single(Modifier::Ctrl);
        config.hold_delay_ms = given;
        // Out-of-range delays are adjusted rather than refused, so the result is expected to hold
        // a value each time.
        EXPECT_EQ(validate_hotkey_config(config, false)->hold, std::chrono::milliseconds(expected)) << given;
    }
}

TEST(TriggerKeys, SidelessMatchesEitherSideSidedOnlyItself)
{
    auto ctrl = *validate_hotkey_config(single(Modifier::Ctrl), false);
    EXPECT_TRUE(is_trigger_key(ctrl, Key::mod(Modifier::LeftCtrl)));
    EXPECT_TRUE(is_trigger_key(ctrl, Key::mod(Modifier::RightCtrl)));
    EXPECT_FALSE(is_trigger_key(ctrl, Key::mod(Modifier::LeftAlt)));
    // A sided trigger does not accept the other key of its family.
    auto left = *validate_hotkey_config(single(Modifier::LeftCtrl), false);
    EXPECT_FALSE(is_trigger_key(left, Key::mod(Modifier::RightCtrl)));
    // In a combination the main key alone is the trigger; its modifiers are conditions, so
    // LeftCtrl is not a trigger key here.
    auto space = *validate_hotkey_config(combo({ Modifier::Ctrl }, "Space"), false);
    EXPECT_TRUE(is_trigger_key(space, Key::named(Key::Kind::Space)));
    EXPECT_FALSE(is_trigger_key(space, Key::mod(Modifier::LeftCtrl)));
}

TEST(TriggerKeys, CombinationNeedsExactlyItsModifiers)
{
    // Built directly, without the validator, so the modifiers must already be in the form matching
    // expects.
    ValidCombo ctrl_shift { { Modifier::Ctrl, Modifier::Shift }, Key::named(Key::Kind::Space) };
    // Space is added to every list, so the Ctrl+Shift cases differ only in their modifiers.
    auto held = [](std::initializer_list<Modifier> mods) {
        std::vector<Key> keys;
        for (Modifier m : mods)
            keys.push_back(Key::mod(m));
        keys.push_back(Key::named(Key::Kind::Space));
        return keys;
    };
    EXPECT_TRUE(combo_matches(ctrl_shift, held({ Modifier::LeftCtrl, Modifier::RightShift })));
    // A missing Shift fails, and below an extra Alt fails too: the held modifiers must be exactly
    // those asked for.
    EXPECT_FALSE(combo_matches(ctrl_shift, held({ Modifier::LeftCtrl })));
    EXPECT_FALSE(combo_matches(ctrl_shift, held({ Modifier::LeftCtrl, Modifier::LeftShift, Modifier::LeftAlt })));
    // RightAlt asks for that very side, so LeftAlt does not stand in for it.
    ValidCombo right_alt { { Modifier::RightAlt }, Key::character('A') };
    EXPECT_FALSE(combo_matches(right_alt, held({ Modifier::LeftAlt })));
    // A combination that names Fn must not match while no modifier is held.
    ValidCombo with_fn { { Modifier::Fn }, Key::character('A') };
    EXPECT_FALSE(combo_matches(with_fn, held({})));
}
