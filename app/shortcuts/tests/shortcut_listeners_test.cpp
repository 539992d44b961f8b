/*
 * Checks the shortcut logic without a keyboard or display. Stored settings are turned into hotkey
 * configs and bindings, events are passed by hand to on_shortcut_event, and the outcome is read
 * back from the fake host's channel or from captured log lines. The one test that applies
 * shortcuts uses a binding that cannot register. The last test covers how stored modifier names
 * are translated for the user interface.
 */
#include "app/settings/ui_trigger.h"
#include "app/shortcuts/shortcut_listeners.h"
#include "app/shortcuts/tests/fake_shortcut_host.h"
#include "tobrin-base/testing/log_capture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tobrin::app;
using tobrin::hotkeys::HotkeyEvent;
using tobrin::store::ActivationMode;
using tobrin::store::Trigger;
using namespace std::chrono_literals;

TEST(HotkeyConfigFromSettings, ReadsActivationLockKeyAndNames)
{
    struct Case {
        ActivationMode activation;
        std::string lock_key;
        bool toggle;
        bool no_lock;
    };
    // The lock key counts under HoldLock alone: there "NoNe" turns locking off despite its mixed
    // case, while "Tab" leaves it on. HoldOnly and Toggle give no_lock even with "Shift" stored.
    const Case cases[] = {
        { ActivationMode::HoldLock, "Shift", false, false }, { ActivationMode::HoldLock, "NoNe", false, true },
        { ActivationMode::HoldLock, "Tab", false, false },   { ActivationMode::HoldOnly, "Shift", false, true },
        { ActivationMode::Toggle, "Shift", true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lock_key);
        tobrin::store::ShortcutSettings shortcut;
        shortcut.activation = c.activation;
        shortcut.lock_key = c.lock_key;
        shortcut.hold_delay_ms = 900;
        // The modifiers are spelled "ctrl" and "Left Shift" on purpose: the lookup has to accept
        // lower case and an inner space.
        auto config = hotkey_config_from_settings(shortcut, Trigger::combo({ "ctrl", "Left Shift" }, "space"));
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->toggle, c.toggle);
        EXPECT_EQ(config->no_lock, c.no_lock);
        EXPECT_EQ(config->hold_delay_ms, 900u);
        EXPECT_EQ(config->cancel_key, "Escape");
        const auto& combo = std::get<tobrin::hotkeys::ComboTrigger>(config->trigger);
        EXPECT_EQ(combo.mods, (std::vector { tobrin::hotkeys::Modifier::Ctrl, tobrin::hotkeys::Modifier::LeftShift }));
        EXPECT_EQ(combo.key, "space"); // parsed later, by validation
    }
    // One unknown modifier refuses the whole config. Were it merely dropped, this shortcut would
    // fire on plain Ctrl+A.
    auto bad = hotkey_config_from_settings({}, Trigger::combo({ "Ctrl", "Hyper" }, "A"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "unknown modifier `Hyper`");
}

TEST(ShortcutBindings, NumbersProfilesByPlaceAndPasteLastNeverTogglesOrLocks)
{
    auto settings = tobrin::store::default_settings();
    settings.shortcut.activation = ActivationMode::Toggle;
    for (int i = 0; i < 3; ++i) {
        tobrin::store::Profile profile;
        profile.name = fmt::format("p{}", i);
        // The middle profile has no trigger and so gets no binding, yet still uses up its number:
        // i = 0 becomes Dictate(1) and i = 2 becomes Dictate(3). The number is the place in the
        // settings, not in the list of bindings, so a command still names the right profile.
        if (i != 1)
            profile.trigger = Trigger::combo({ "Alt" }, fmt::format("{}", i));
        settings.profiles.push_back(profile);
    }
    settings.paste_last_shortcut = Trigger::modifier("RightAlt");
    auto bindings = shortcut_bindings(settings);
    std::vector<std::string> labels;
    for (const auto& b : bindings)
        labels.push_back(debug_form(b.action) + "=" + shortcut_label(b.action));
    EXPECT_EQ(labels,
              (std::vector<std::string> { "Dictate(0)=1", "Dictate(1)=2", "Dictate(3)=4", "PasteLast=pasteLast" }));
    EXPECT_TRUE(bindings[0].config->toggle);
    // Paste-last sits at index 3, behind the three dictation bindings. The Toggle set above must
    // not reach it, since it acts on the Stop event that a release brings.
    EXPECT_FALSE(bindings[3].config->toggle);
    EXPECT_TRUE(bindings[3].config->no_lock);
}

TEST(OnShortcutEvent, TellsTheDiagnosticBeforeSendingTheCommand)
{
    tobrin::testing::LogCapture capture;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
    auto host = std::make_shared<tobrin::testing::FakeShortcutHost>();
    host->diagnostic_running = true;
    on_shortcut_event(host, { ShortcutAction::Kind::Dictate, 2 }, HotkeyEvent::Start);
    auto first = host->calls.receive_for(1s);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->starts_with("diagnostic "));
    // "diagnostic " is 11 characters long with its space, so what remains is the JSON alone.
    auto json = nlohmann::json::parse(first->substr(11));
    EXPECT_EQ(json["kind"], "shortcut");
    EXPECT_EQ(json["event"], "start");
    // The label counts from one and the command from zero: the same action reads "3" here and
    // Start(2) below.
    EXPECT_EQ(json["shortcut"], "3");
    EXPECT_EQ(host->calls.receive_for(1s), "command Start(2)");
    EXPECT_TRUE(capture.contains("shortcut event Start (Dictate(2))"));

    // With the diagnostic off, the next entry in the channel must be the command itself; a stray
    // diagnostic would come out first and fail the comparison. Lock, Stop and Cancel carry no
    // profile index, as they concern the dictation already under way.
    host->diagnostic_running = false;
    for (auto [event, command] : { std::pair { HotkeyEvent::Lock, "command Lock" },
                                   { HotkeyEvent::Stop, "command Stop" },
                                   { HotkeyEvent::Cancel, "command Cancel" } }) {
        on_shortcut_event(host, { ShortcutAction::Kind::Dictate, 0 }, event);
        EXPECT_EQ(host->calls.receive_for(1s), command);
    }
}

TEST(OnShortcutEvent, PasteLastPastesOnReleaseOnly)
{
    using tobrin::testing::FakeShortcutHost;
    tobrin::testing::LogCapture quiet;
    // A paste runs on a thread of its own holding the host. The host comes back here
    // once the last holder lets go, so every paste any event started has happened.
    auto released = std::make_shared<tobrin::base::Channel<std::unique_ptr<FakeShortcutHost>>>();
    // The deleter hands the host over instead of destroying it. It holds the channel by shared
    // pointer, so a paste thread that lets go after the test has given up still finds a live
    // channel.
    std::shared_ptr<FakeShortcutHost> host(new FakeShortcutHost, [released](FakeShortcutHost* last) {
        released->send(std::unique_ptr<FakeShortcutHost>(last));
    });
    ShortcutAction paste { ShortcutAction::Kind::PasteLast, 0 };
    for (auto event : { HotkeyEvent::Start, HotkeyEvent::Lock, HotkeyEvent::Cancel, HotkeyEvent::Stop })
        on_shortcut_event(host, paste, event);
    host.reset();
    auto done = released->receive_for(10s);
    ASSERT_TRUE(done.has_value()) << "a paste thread still holds the host";
    // Nobody else holds the host by now, so no further call can arrive and reading without a wait
    // is enough. A paste started by Start, Lock or Cancel would show up as a second entry.
    EXPECT_EQ((*done)->calls.try_receive(), "paste last");
    EXPECT_EQ((*done)->calls.try_receive(), std::nullopt);
}

TEST(KeyDiagnosticJson, WritesBothShapesWithKeysInOrder)
{
    // Whole strings are compared because parsed JSON would not reveal a change in the order of the
    // keys. A missing side is written as null, not left out.
    EXPECT_EQ(key_diagnostic_json(KeyDiagnosticKey { 5, "LeftShift", "left", true, false }),
              R"({"kind":"key","ts":5,"key":"LeftShift","side":"left","down":true,"injected":false})");
    EXPECT_EQ(key_diagnostic_json(KeyDiagnosticKey { 6, "F7", std::nullopt, false, true }),
              R"({"kind":"key","ts":6,"key":"F7","side":null,"down":false,"injected":true})");
    EXPECT_EQ(key_diagnostic_json(KeyDiagnosticShortcut { 7, "stop", "pasteLast" }),
              R"({"kind":"shortcut","ts":7,"event":"stop","shortcut":"pasteLast"})");
}

TEST(ApplyShortcuts, NoHotkeysSwitchIsExactlyOne)
{
    tobrin::testing::LogCapture capture;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
    auto host = std::make_shared<tobrin::testing::FakeShortcutHost>();
    // Broken bindings only, so that registering touches no keyboard hook.
    host->settings.shortcut.trigger = Trigger::modifier("Hyper");
    ShortcutListeners listeners;
    for (const char* value : { "1", "0", "true", "11" }) {
        SCOPED_TRACE(value);
        ::setenv("TOBRIN_NO_HOTKEYS", value, 1);
        int reads_before = host->settings_reads;
        apply_shortcuts(listeners, host);
        // Reading the settings is the first sign that registration went ahead, so the counter
        // shows which way the switch went: it stands still for "1" and grows for "0", "true" and
        // "11".
        EXPECT_EQ(host->settings_reads > reads_before, std::string_view(value) != "1");
    }
    ::unsetenv("TOBRIN_NO_HOTKEYS");
    EXPECT_TRUE(capture.contains("global shortcut disabled by TOBRIN_NO_HOTKEYS"));
    // The capture spans the whole loop: the line above comes from the "1" round, this one from the
    // rounds that went on to register.
    EXPECT_TRUE(capture.contains("shortcut setting (Dictate(0)): unknown modifier `Hyper`"));
}

TEST(UiTrigger, ShowsSidedModifiersAndMeta)
{
    struct Case {
        std::string_view stored;
        std::string_view shown;
    };
    // A name without a side is shown as the left key, and Cmd as Meta. Names that are not
    // recognised pass through unchanged, and the match is case-sensitive: "ctrl" stays "ctrl"
    // here, though the hotkey config accepts it.
    constexpr Case cases[] = {
        { "Ctrl", "LeftCtrl" },     { "Alt", "LeftAlt" },      { "Shift", "LeftShift" },
        { "Cmd", "LeftMeta" },      { "LeftCmd", "LeftMeta" }, { "RightCmd", "RightMeta" },
        { "RightAlt", "RightAlt" }, { "ctrl", "ctrl" },        { "Fn", "Fn" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui_modifier_name(c.stored), c.shown) << c.stored;
    EXPECT_EQ(ui_trigger_from_trigger(Trigger::modifier("Cmd")), (UiTrigger { UiTrigger::Modifier { "LeftMeta" } }));
    // Each modifier of a combo is translated by itself, while the key name is kept as stored.
    EXPECT_EQ(ui_trigger_from_trigger(Trigger::combo({ "Ctrl", "RightShift" }, "space")),
              (UiTrigger { UiTrigger::Combo { { "LeftCtrl", "RightShift" }, "space" } }));
}
