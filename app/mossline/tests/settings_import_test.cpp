// The earlier product's settings and keys mapped onto Tobrin's.

#include "app/mossline/settings_import.h"
#include "app/settings/settings_patch.h"
#include "app/settings/settings_view.h"
#include "app/settings/ui_settings_json.h"
#include "mossline_fixture.h"
#include "platform/fake/fake_data_protection.h"

#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::platform::DataProtectionError;
using tobrin::platform::DataProtectionErrorKind;
using tobrin::platform::FakeDataProtection;
using tobrin::store::CleanupProvider;
using tobrin::store::EngineMode;
using tobrin::store::MlConfig;
using tobrin::store::Settings;
using tobrin::store::Trigger;

namespace {

// Runs Mossline configurations through import_mossline_settings and read_mossline_keys and
// compares the outcome with tables of expected results. The three settings tests go through
// import(), which returns the changed Settings together with a SettingsImport: paths name what was
// changed, notes are messages about what was not carried over as it stood. In those tests each
// table row ends in expect_page_accepts. The key test seals keys with FakeDataProtection and reads
// them back, and makes the protection fail only after its table has run. The microphones here
// include two of the same name, so a name can match none, one or two of them.
const std::vector<tobrin::audio::InputDevice> kMicrophones = {
    { "pulse:alsa_input.usb-desk", "USB Desk Microphone", false },
    { "pulse:alsa_input.pci-analog", "Built-in Audio", true },
    { "pulse:alsa_input.twin-a", "Headset", false },
    { "pulse:alsa_input.twin-b", "Headset", false },
};

struct Imported {
    Settings settings;
    SettingsImport result;
};

// Takes the settings by value, so a test can pass the same starting record again and still compare
// against it unchanged. Left out, the arguments mean no keys, default settings and the microphones
// above.
Imported import(const MlConfig& config, const std::vector<ImportedKey>& keys = {},
                Settings settings = tobrin::store::default_settings(), const MicrophoneList& microphones = kMicrophones)
{
    // The importer edits the local settings in place and returns only paths and notes, so it has
    // to run before settings is moved into the returned pair.
    auto result = import_mossline_settings(config, keys, settings, microphones);
    return { std::move(settings), std::move(result) };
}

// What the settings page says of the imported record: every key the import changed is
// one the page itself would take, so no later change of the settings is refused over it.
void expect_page_accepts(const Settings& imported)
{
    // The whole record goes out in the page's own form and comes back as one patch on the
    // defaults, so a value the page would refuse fails here even if the importer was content with
    // it.
    auto view = ui_settings_to_value(to_ui_settings(imported));
    auto patched = apply_settings_patch(tobrin::store::default_settings(), view);
    // The streamed message is evaluated only when the expectation fails, which is why error() may
    // be called here although patched normally holds a value.
    EXPECT_TRUE(patched.has_value()) << patched.error().message();
}

// Sets the three hotkey fields and leaves the rest of the config at its defaults, so that a row
// can only change the shortcut.
MlConfig shortcut(std::string main, std::string secondary = "", std::string preset = "")
{
    MlConfig config;
    config.hotkey_main_key = std::move(main);
    config.hotkey_secondary_key = std::move(secondary);
    config.hotkey_preset = std::move(preset);
    return config;
}

// The key text comes first and the provider second. The prompt and mode test uses the presence of
// this entry to decide whether the Gemini engine can be chosen.
const ImportedKey kGeminiKey { "sk-gemini", "gemini" };

} // namespace

// A shortcut has three possible outcomes: taken and listed in paths, refused with a note, or
// passed over silently with the current one kept. The table covers each of them.
TEST(MosslineSettings, TakesAShortcutOnlyWhenItIsOneTheSettingsAccept)
{
    struct Case {
        std::string_view name;
        MlConfig config;
        std::optional<Trigger> trigger; // none: the current shortcut is kept
        bool noted { false };           // refused with a note
    };
    // Names are trimmed and matched without regard to case: " CTRL_Left " becomes LeftCtrl, and
    // "none" as second key adds nothing. With an empty main key the preset supplies the modifier,
    // so "alt_right" and "space" give RightAlt+Space. A function key as main key stands alone, so
    // the "space" after "f9" is dropped. "f05" and "f+7" are normalised to F5 and F7. The two
    // bytes \xC3\x9F are the UTF-8 form of a sharp s, whose capital is SS. Unknown modifiers such
    // as "shift" leave no note, unlike a bare letter.
    const Case cases[] = {
        { "a sided modifier alone", shortcut(" CTRL_Left ", "none"), Trigger::modifier("LeftCtrl") },
        { "the preset with a key", shortcut("", "space", "alt_right"), Trigger::combo({ "RightAlt" }, "Space") },
        { "a function key alone", shortcut("f9", "space"), Trigger::combo({}, "F9") },
        { "a bare letter", shortcut("a"), std::nullopt, true },
        { "a function key with a leading zero, as the shortcuts name it", shortcut("f05"), Trigger::combo({}, "F5") },
        { "a modifier with a function key written with a plus", shortcut("ctrl", "f+7"),
          Trigger::combo({ "Ctrl" }, "F7") },
        { "a letter whose capital is two", shortcut("\xC3\x9F"), std::nullopt, true },
        { "a modifier outside the table", shortcut("shift"), std::nullopt },
        { "left_alt", shortcut("left_alt", "space"), std::nullopt },
        { "nothing", shortcut(""), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto imported = import(c.config);
        // A row without a trigger expects the default one, because import() started from the
        // default settings.
        auto expected = c.trigger.value_or(tobrin::store::default_settings().shortcut.trigger);
        EXPECT_EQ(imported.settings.shortcut.trigger, expected);
        // Counting, rather than searching, also catches a path that is reported twice, or one
        // reported although the shortcut was kept.
        EXPECT_EQ(std::ranges::count(imported.result.paths, "shortcut.trigger"), c.trigger ? 1 : 0);
        EXPECT_EQ(imported.result.notes.size(), c.noted ? 1u : 0u);
        if (c.noted) {
            EXPECT_TRUE(imported.result.notes[0].starts_with("The Mossline shortcut was not imported: "))
                << imported.result.notes[0];
        }
        expect_page_accepts(imported.settings);
    }

    // One that clashes with a profile's shortcut is refused as well.
    Settings with_profile = tobrin::store::default_settings();
    // F9 alone was accepted in the table above, so the profile holding the same trigger is the
    // only reason for this refusal.
    with_profile.profiles.push_back({ .name = "Notes", .trigger = Trigger::combo({}, "F9") });
    auto clash = import(shortcut("f9"), {}, with_profile);
    EXPECT_EQ(clash.settings.shortcut.trigger, with_profile.shortcut.trigger);
    // A fatal assertion, because the next line reads notes[0], which must exist.
    ASSERT_EQ(clash.result.notes.size(), 1u);
    EXPECT_NE(clash.result.notes[0].find("use the same keys"), std::string::npos) << clash.result.notes[0];
}

TEST(MosslineSettings, HoldTimeLanguageMicrophoneAndModel)
{
    // One function edits a fresh config and the other edits fresh default settings into the
    // expected record. An expect that does nothing therefore states that the import must leave
    // every setting alone.
    struct Case {
        std::string_view name;
        std::function<void(MlConfig&)> set;
        std::function<void(Settings&)> expect; // applied to the defaults
        std::vector<std::string> paths;
        std::size_t notes { 0 };
    };
    // Hold times are clamped to 200 to 3000 ms: 50 becomes 200, 5000 becomes 3000 and 450 stays. A
    // language code is trimmed and lowered, so " AR " gives "ar", but "auto" and "default" are
    // matched by exact case: "Auto" and "Default" count as an unknown language and an unconnected
    // microphone, and each leaves a note. "Headset" fits two devices, so neither is picked. A
    // Gemini model that is no longer current is dropped without a note.
    const Case cases[] = {
        { "hold time below the page's least is raised to it",
          [](MlConfig& c) { c.hold_threshold_ms = 50; },
          [](Settings& s) { s.shortcut.hold_delay_ms = 200; },
          { "shortcut.hold_delay_ms" } },
        { "hold time above the most",
          [](MlConfig& c) { c.hold_threshold_ms = 5000; },
          [](Settings& s) { s.shortcut.hold_delay_ms = 3000; },
          { "shortcut.hold_delay_ms" } },
        { "hold time inside",
          [](MlConfig& c) { c.hold_threshold_ms = 450; },
          [](Settings& s) { s.shortcut.hold_delay_ms = 450; },
          { "shortcut.hold_delay_ms" } },
        { "a language code",
          [](MlConfig& c) { c.offline_language = " AR "; },
          [](Settings& s) { s.spoken_languages = { "ar" }; },
          { "spoken_languages" } },
        { "auto", [](MlConfig& c) { c.offline_language = "auto"; }, [](Settings&) {}, {} },
        { "Auto, which the page would refuse",
          [](MlConfig& c) { c.offline_language = "Auto"; },
          [](Settings&) {},
          {},
          1 },
        { "a language name", [](MlConfig& c) { c.offline_language = "English"; }, [](Settings&) {}, {}, 1 },
        { "a microphone by its name",
          [](MlConfig& c) { c.audio_device = " USB Desk Microphone "; },
          [](Settings& s) { s.microphone_id = "pulse:alsa_input.usb-desk"; },
          { "microphone_id" } },
        { "the default microphone", [](MlConfig& c) { c.audio_device = "default"; }, [](Settings&) {}, {} },
        { "a microphone not connected", [](MlConfig& c) { c.audio_device = "Default"; }, [](Settings&) {}, {}, 1 },
        { "two microphones of that name", [](MlConfig& c) { c.audio_device = "Headset"; }, [](Settings&) {}, {}, 1 },
        { "a current Gemini model",
          [](MlConfig& c) { c.gemini_model = " gemini-2.5-pro "; },
          [](Settings& s) { s.gemini_model = "gemini-2.5-pro"; },
          { "gemini_model" } },
        { "a retired Gemini model", [](MlConfig& c) { c.gemini_model = "gemini-2.0-flash"; }, [](Settings&) {}, {} },
        { "an older one", [](MlConfig& c) { c.gemini_model = "gemini-1.5-pro"; }, [](Settings&) {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An untouched config imports nothing, as the rows with empty paths show, so any path
        // reported comes from the one field that set changes.
        MlConfig config;
        c.set(config);
        auto imported = import(config);
        Settings expected = tobrin::store::default_settings();
        c.expect(expected);
        // Comparing the whole record, not just the field under test, also catches an import that
        // disturbs some other setting.
        EXPECT_EQ(imported.settings, expected);
        EXPECT_EQ(imported.result.paths, c.paths);
        EXPECT_EQ(imported.result.notes.size(), c.notes);
        expect_page_accepts(imported.settings);
    }

    MlConfig config;
    config.audio_device = "USB Desk Microphone";
    // The microphone list can be an error instead of a list. The name would match a device in
    // kMicrophones, but without a list it cannot be turned into an id, so the setting stays empty
    // and the note carries the reason.
    auto unlisted = import(
        config, {}, tobrin::store::default_settings(),
        std::unexpected(MosslineError(MosslineErrorKind::Devices, "the sound server cannot be reached")));
    EXPECT_EQ(unlisted.settings.microphone_id, std::nullopt);
    ASSERT_EQ(unlisted.result.notes.size(), 1u);
    EXPECT_NE(unlisted.result.notes[0].find("the sound server cannot be reached"), std::string::npos);
}

// The mode, the prompt and the presence of a Gemini key together decide the speech engine, the
// clean-up provider and the prompt in use.
TEST(MosslineSettings, PromptAndModeDecideTheCleanUpAndTheEngine)
{
    struct Case {
        std::string_view name;
        std::string mode;
        std::string prompt;
        std::vector<ImportedKey> keys;
        EngineMode engine;
        bool cleanup;
        CleanupProvider provider;
        std::string prompt_id;
        std::vector<std::string> paths;
        std::vector<std::string> notes;
    };
    // The built-in prompt with blanks around it must still be recognised as the built-in one;
    // otherwise the import would add a custom prompt that says the same.
    const std::string builtin_with_blanks = "  " + std::string(kBuiltinMosslinePrompt) + "\n";
    const std::string openai_note =
        "Mossline used OpenAI Whisper for speech; Tobrin uses a local model instead and OpenAI for clean-up.";
    // Mode "gemini" selects the Gemini engine only when its key is present and leaves clean-up
    // off. "claude" turns on clean-up with Anthropic even without any key, and also takes the
    // Gemini engine if that key is there. "openai" stays on the local engine despite a Gemini key
    // and adds its note. The mode is matched by exact case, so "Gemini" changes nothing. Paths are
    // compared in order: custom prompts, engine, clean-up.
    const Case cases[] = {
        { "gemini with its key",
          "gemini",
          "",
          { kGeminiKey },
          EngineMode::Gemini,
          false,
          CleanupProvider::Gemini,
          "clean_up",
          { "engine_mode" },
          {} },
        { "gemini without a key",
          "gemini",
          "",
          {},
          EngineMode::Local,
          false,
          CleanupProvider::Gemini,
          "clean_up",
          {},
          {} },
        { "claude with a Gemini key and a prompt",
          "claude",
          " Be brief. ",
          { kGeminiKey },
          EngineMode::Gemini,
          true,
          CleanupProvider::Anthropic,
          "mossline",
          { "cleanup.custom_prompts", "engine_mode", "cleanup" },
          {} },
        { "claude without a Gemini key",
          "claude",
          "",
          {},
          EngineMode::Local,
          true,
          CleanupProvider::Anthropic,
          "clean_up",
          { "cleanup" },
          {} },
        { "openai with the built-in prompt",
          "openai",
          builtin_with_blanks,
          { kGeminiKey },
          EngineMode::Local,
          true,
          CleanupProvider::OpenAi,
          "clean_up",
          { "cleanup" },
          { openai_note } },
        { "a mode in capitals",
          "Gemini",
          "",
          { kGeminiKey },
          EngineMode::Local,
          false,
          CleanupProvider::Gemini,
          "clean_up",
          {},
          {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MlConfig config;
        config.mode = c.mode;
        config.system_prompt = c.prompt;
        Settings before = tobrin::store::default_settings();
        // A model set beforehand shows whether the import resets it. When clean-up is switched to
        // the imported provider the model must become empty, since the old name belonged to an
        // earlier choice; otherwise it must survive.
        before.cleanup.model = "claude-old";
        auto imported = import(config, c.keys, before);
        EXPECT_EQ(imported.settings.engine_mode, c.engine);
        EXPECT_EQ(imported.settings.cleanup.enabled, c.cleanup);
        EXPECT_EQ(imported.settings.cleanup.provider, c.provider);
        EXPECT_EQ(imported.settings.cleanup.prompt_id, c.prompt_id);
        EXPECT_EQ(imported.settings.cleanup.model, c.cleanup ? "" : "claude-old");
        EXPECT_EQ(imported.result.paths, c.paths);
        EXPECT_EQ(imported.result.notes, c.notes);
        expect_page_accepts(imported.settings);
    }

    // A "mossline" prompt from an earlier import stays as it is, and is still used.
    Settings earlier = tobrin::store::default_settings();
    // Its id is the one the import gives its own prompt, so the new text meets an entry that
    // already exists.
    earlier.cleanup.custom_prompts.push_back({ "mossline", "Mossline prompt", "Old text." });
    MlConfig config;
    config.mode = "claude";
    config.system_prompt = "New text.";
    auto again = import(config, {}, earlier);
    ASSERT_EQ(again.settings.cleanup.custom_prompts.size(), 1u);
    EXPECT_EQ(again.settings.cleanup.custom_prompts[0].prompt, "Old text.");
    EXPECT_EQ(again.settings.cleanup.prompt_id, "mossline");
    // No "cleanup.custom_prompts" path, because the list was not touched, and no "engine_mode",
    // because no Gemini key was passed.
    EXPECT_EQ(again.result.paths, std::vector<std::string> { "cleanup" });

    // Pins the length of the text that imported prompts are compared with, so an accidental edit
    // that adds or drops a byte shows up here.
    EXPECT_EQ(kBuiltinMosslinePrompt.size(), 333u);
}

TEST(MosslineKeys, OpensEachStoredKeyOrSaysWhyNot)
{
    // Two protections with different owners: what one seals, the other must fail to open.
    FakeDataProtection mine("me");
    FakeDataProtection someone_else("other");
    auto sealed = [](FakeDataProtection& protection, std::string_view key) {
        return tobrin::testing::sealed_key(protection, key);
    };
    struct Case {
        std::string_view name;
        MlConfig config;
        std::vector<ImportedKey> keys;
        std::vector<std::string> notes;
    };
    // Keys come out in the order gemini, anthropic, openai. Plain keys are trimmed, and one that
    // is blank, before or after opening, is skipped without a note. The marker is six characters
    // long and matched in any case, hence substr(6) to swap it for capitals. Text that does not
    // decode, or decodes to something that is no sealed blob, is "damaged"; a blob of another
    // owner, or one that opens to bytes that are not UTF-8, is "encrypted for another user or
    // computer". One bad key does not stop the next from being read.
    const Case cases[] = {
        { "all three, in provider order",
          MlConfig { .gemini_api_key = sealed(mine, "g-1"), .claude_api_key = " c-2 ", .openai_api_key = "o-3" },
          { { "g-1", "gemini" }, { "c-2", "anthropic" }, { "o-3", "openai" } },
          {} },
        { "blanks, and a sealed blank",
          MlConfig { .gemini_api_key = " \t ", .claude_api_key = sealed(mine, "   ") },
          {},
          {} },
        { "a marker in capitals is still a sealed key",
          MlConfig { .openai_api_key = "DPAPI:" + sealed(mine, "o-9").substr(6) },
          { { "o-9", "openai" } },
          {} },
        { "a marker in capitals before text that cannot be decoded is no key",
          MlConfig { .gemini_api_key = "DPAPI:sk-live-123" },
          {},
          { "The Mossline gemini API key was not imported: it is damaged" } },
        { "damaged base64",
          MlConfig { .gemini_api_key = "dpapi:%%%" },
          {},
          { "The Mossline gemini API key was not imported: it is damaged" } },
        { "sealed for someone else",
          MlConfig { .claude_api_key = sealed(someone_else, "c-x"), .openai_api_key = "o" },
          { { "o", "openai" } },
          { "The Mossline anthropic API key was not imported: it is encrypted for another user or computer" } },
        { "opened to bytes that are not text",
          MlConfig { .gemini_api_key = sealed(mine, "\xFF\xFE") },
          {},
          { "The Mossline gemini API key was not imported: it is encrypted for another user or computer" } },
        { "not a sealed blob",
          MlConfig { .gemini_api_key = "dpapi:YWJj" },
          {},
          { "The Mossline gemini API key was not imported: it is damaged" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_mossline_keys(c.config, mine);
        EXPECT_EQ(read.keys, c.keys);
        EXPECT_EQ(read.notes, c.notes);
        // Damaged or foreign keys leave a note but are not counted; the count is for keys that
        // could not be tried because the protection was unavailable.
        EXPECT_EQ(read.unreadable, 0u);
    }

    // From here on the protection reports itself unavailable. The same stored text that was
    // "damaged" above now gives the keyring note and counts as unreadable, while the plain OpenAI
    // key needs no protection and is still returned.
    mine.fail_with(DataProtectionError { DataProtectionErrorKind::Unavailable, "locked" });
    auto locked = read_mossline_keys(MlConfig { .gemini_api_key = "dpapi:YWJj", .openai_api_key = "o" }, mine);
    EXPECT_EQ(locked.keys, (std::vector<ImportedKey> { { "o", "openai" } }));
    EXPECT_EQ(locked.unreadable, 1u);
    EXPECT_EQ(locked.notes, std::vector<std::string> { "The Mossline gemini API key was not imported: the keyring "
                                                       "holding its protection key cannot be reached" });
}
