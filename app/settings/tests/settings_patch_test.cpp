/*
 * Drives apply_settings_patch with JSON text as the page would send it, and compares the exact
 * refusal or the new record. run_patch_cases is the common path: it makes default settings, lets
 * the row alter them, parses and applies the patch, and confirms that the input record stayed as
 * it was. Tests that try several patches on one record, or compare whole records or views, do
 * those steps themselves. Rows start from fresh defaults, so they do not influence one another,
 * and several tests pin the order in which rules are applied.
 */
#include "app/settings/settings_patch.h"
#include "app/settings/settings_view.h"
#include "app/settings/ui_settings_json.h"
#include "tobrin-base/json_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace tobrin::app;
using tobrin::store::AudioRetention;
using tobrin::store::Settings;
using tobrin::store::Trigger;
namespace store = tobrin::store;

namespace {

nlohmann::json parse(std::string_view text)
{
    auto value = tobrin::base::read_json(text, kPageJsonPolicy);
    // A mistyped patch is reported with its text, and null is returned so that the empty result is
    // not dereferenced.
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : nlohmann::json();
}

std::expected<Settings, UiSettingsError> patched(const Settings& current, std::string_view patch)
{
    return apply_settings_patch(current, parse(patch));
}

// One row: stored settings (defaults changed by `stored`), a patch, and either the
// refusal's exact text or a check of the new record.
struct Case {
    // Names the row in the failure trace, together with the patch text.
    std::string_view name;
    // May be left empty, in which case the row runs on plain defaults.
    std::function<void(Settings&)> stored;
    // Owns its text because some rows join pieces at run time; a view of such a temporary would
    // dangle.
    std::string patch;
    // An empty text means that the patch must be accepted. The view does not own its characters,
    // so it needs a literal or a string that outlives the row.
    std::string_view error;
    // Called only for an accepted patch. A row without it tests acceptance alone.
    std::function<void(const Settings&)> check = {};
};

void run_patch_cases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ": " << c.patch);
        Settings current = store::default_settings();
        // Calling an empty std::function throws, so rows without a preparation step are skipped
        // here.
        if (c.stored)
            c.stored(current);
        const Settings before = current;
        auto next = patched(current, c.patch);
        // Compared before the outcome is looked at, so it holds for refused and accepted patches
        // alike.
        EXPECT_EQ(current, before);
        if (!c.error.empty()) {
            // A failed ASSERT returns from this function, so the rows after it are not run; the
            // EXPECT checks let the loop go on.
            ASSERT_FALSE(next.has_value()) << "accepted";
            EXPECT_EQ(next.error().message(), c.error);
        } else {
            ASSERT_TRUE(next.has_value()) << next.error().message();
            if (c.check)
                c.check(*next);
        }
    }
}

// Leaves out the shortcut, the model and the clean-up prompt, which a profile may omit. Without
// shortcuts, several copies cannot clash with each other.
constexpr std::string_view kProfile = R"({"name":"p","spokenLanguages":[],"engineMode":"local"})";

std::string profiles(int count)
{
    std::string list = "[";
    // The comma goes before each element but the first, so a count of 0 gives `[]` and 2 gives two
    // profiles with one comma.
    for (int i = 0; i < count; ++i)
        list += std::string(i ? "," : "") + std::string(kProfile);
    return list + "]";
}

} // namespace

// Even a patch without keys rebuilds the record, so stored spellings that mean the same as another
// are brought to one form, and the remaining fields must come through unchanged.
TEST(ApplySettingsPatch, AnEmptyPatchNormalisesOnly)
{
    Settings current = store::default_settings();
    // The empty texts and the zero limit stand for "not set", and the rebuilt record must hold
    // them as unset.
    current.microphone_id = "";
    current.selected_model_id = "";
    current.ui_language = "";
    current.history_limit = 0;
    // Blanks at both ends are removed from the command, the model name and the custom words, and a
    // word that is empty is dropped.
    current.after_command = "  say done\n";
    current.gemini_model = " gemini-pro ";
    current.custom_words = { " Tobrin ", "" };
    // From here on the values must survive. The page sees 30 days only as keepAudio, and it is not
    // shown the clipboard delay or the import flag at all, so these have to come from the stored
    // record and not from the view.
    current.audio_retention = AudioRetention::days(30);
    current.gpu_device = 3;
    current.cleanup.custom_prompts = { { "mine", "Mine", "x" } };
    current.clipboard_restore_delay_ms = 900;
    current.mossline_import_done = true;
    current.schema_version = 4;

    auto next = patched(current, "{}");
    ASSERT_TRUE(next.has_value()) << next.error().message();
    // Starting from a copy and naming only the differences also proves that the other fields were
    // carried over.
    Settings expected = current;
    expected.microphone_id.reset();
    expected.selected_model_id.reset();
    expected.ui_language.reset();
    expected.history_limit.reset();
    expected.after_command = "say done";
    expected.gemini_model = "gemini-pro";
    expected.custom_words = { "Tobrin" };
    EXPECT_EQ(*next, expected);
}

// The refusals come in stages: first the patch must be an object, then its keys must be known,
// then the values must decode, and only then do the value rules run.
TEST(ApplySettingsPatch, RefusesWhatIsNotAnObjectOrNotAKey)
{
    // A delay of 5 is out of range, yet `zzz` is reported, because keys are checked before values.
    // Among unknown keys the smallest in byte order is named: `Zeta` comes before `b` and `zzz`,
    // since upper-case letters sort first. With a delay of 5 and a theme of 7, the theme wins
    // because it cannot be decoded. A nested object replaces the old one whole, so a clean-up with
    // only `enabled` lacks its provider. schemaVersion is decoded, so a text is refused, but a
    // valid number is ignored.
    run_patch_cases({
        { "null", {}, "null", "patch must be an object" },
        { "array", {}, "[]", "patch must be an object" },
        { "string", {}, R"("x")", "patch must be an object" },
        { "number", {}, "5", "patch must be an object" },
        { "boolean", {}, "true", "patch must be an object" },
        { "case matters", {}, R"({"HoldDelayMs":600})", "unknown setting `HoldDelayMs`" },
        { "stored name", {}, R"({"hold_delay_ms":600})", "unknown setting `hold_delay_ms`" },
        { "unknown before a bad value", {}, R"({"holdDelayMs":5,"zzz":1})", "unknown setting `zzz`" },
        { "smallest unknown in byte order", {}, R"({"zzz":1,"Zeta":2,"b":3})", "unknown setting `Zeta`" },
        { "nested object replaced whole", {}, R"({"cleanup":{"enabled":true}})", "missing field `provider`" },
        { "decode before rules", {}, R"({"holdDelayMs":5,"theme":7})", "invalid type: integer `7`, expected a string" },
        { "tag",
          {},
          R"({"shortcut":{"kind":"Modifier","key":"LeftCtrl"}})",
          "unknown variant `Modifier`, expected `modifier` or `combo`" },
        { "schemaVersion ignored",
          {},
          R"({"schemaVersion":99})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.schema_version, 1u); } },
        { "schemaVersion decoded", {}, R"({"schemaVersion":"x"})", "invalid type: string \"x\", expected u32" },
    });
}

// Covers the fields around the main shortcut and paste-last: accepted ranges and words, and stored
// values that a patch repeats or leaves alone.
TEST(ApplySettingsPatch, ShortcutRules)
{
    // Both ends of the hold delay are allowed, 200 and 3000, while 199 and 3001 are refused. A
    // stored 5000 survives a theme change, and a stored lock key `none` may be sent back, although
    // only a changed value has to pass the rule. `LeftCtrl` is how the page sees the default
    // side-less `Ctrl`, so sending it back keeps `Ctrl`; `RightCtrl` is a real change and stays
    // sided. In a combo the side is dropped: RightAlt with a blank key is stored as `Alt` and
    // `Space`.
    run_patch_cases({
        { "hold 199", {}, R"({"holdDelayMs":199})", "invalid value `199` for holdDelayMs" },
        { "hold 200",
          {},
          R"({"holdDelayMs":200})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.shortcut.hold_delay_ms, 200u); } },
        { "hold 3000",
          {},
          R"({"holdDelayMs":3000})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.shortcut.hold_delay_ms, 3000u); } },
        { "hold 3001", {}, R"({"holdDelayMs":3001})", "invalid value `3001` for holdDelayMs" },
        { "stored hold out of range survives", [](Settings& s) { s.shortcut.hold_delay_ms = 5000; },
          R"({"theme":"dark"})", "", [](const Settings& s) { EXPECT_EQ(s.shortcut.hold_delay_ms, 5000u); } },
        { "lock Shift", [](Settings& s) { s.shortcut.lock_key = "none"; }, R"({"lockKey":"Shift"})", "",
          [](const Settings& s) { EXPECT_EQ(s.shortcut.lock_key, "Shift"); } },
        { "lock other", {}, R"({"lockKey":"Ctrl"})", "invalid value `Ctrl` for lockKey" },
        { "stored lock survives", [](Settings& s) { s.shortcut.lock_key = "none"; },
          R"({"lockKey":"none","theme":"dark"})", "",
          [](const Settings& s) { EXPECT_EQ(s.shortcut.lock_key, "none"); } },
        { "cancel lower case", {}, R"({"cancelKey":"escape"})", "invalid value `escape` for cancelKey" },
        { "cancel Backspace",
          {},
          R"({"cancelKey":"Backspace"})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.shortcut.cancel_key, "Backspace"); } },
        { "cancel F12",
          {},
          R"({"cancelKey":"F12"})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.shortcut.cancel_key, "F12"); } },
        { "activation",
          {},
          R"({"activationMode":"holdOnly"})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.shortcut.activation, store::ActivationMode::HoldOnly); } },
        { "activation stored word",
          {},
          R"({"activationMode":"hold_only"})",
          "invalid value `hold_only` for activationMode" },
        { "shown side-less shortcut sent back",
          {},
          R"({"shortcut":{"kind":"modifier","key":"LeftCtrl"}})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.shortcut.trigger, Trigger::modifier("Ctrl")); } },
        { "sided shortcut kept sided",
          {},
          R"({"shortcut":{"kind":"modifier","key":"RightCtrl"}})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.shortcut.trigger, Trigger::modifier("RightCtrl")); } },
        { "paste last set",
          {},
          R"({"pasteLastShortcut":{"kind":"combo","mods":["RightAlt"],"key":" "}})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.paste_last_shortcut, Trigger::combo({ "Alt" }, "Space")); } },
        { "paste last cleared", [](Settings& s) { s.paste_last_shortcut = Trigger::combo({ "Alt" }, "V"); },
          R"({"pasteLastShortcut":null})", "",
          [](const Settings& s) { EXPECT_FALSE(s.paste_last_shortcut.has_value()); } },
    });
}

// Separates the keys whose change starts the conflict check from those that leave an existing
// clash alone.
TEST(ApplySettingsPatch, ProfilesAndTheConflictCheck)
{
    // Two shortcuts that clash, as a hand edit could leave them.
    auto clashing = [](Settings& s) { s.paste_last_shortcut = Trigger::modifier("LeftCtrl"); };
    // Changed profiles, paste-last, cancel key and activation mode lead to the check; hold delay,
    // lock key and theme do not, so a clash already in the record does not block them. The default
    // main shortcut is a side-less `Ctrl`, which is why both `LeftCtrl` and `RightCtrl` clash with
    // it. The profile count is limited to 2: three are refused even though none of them has a
    // shortcut. An invalid key such as RightMeta is reported with the entry's name in front.
    run_patch_cases({
        { "three profiles", {}, R"({"profiles":)" + profiles(3) + "}", "at most 2 extra shortcuts" },
        { "two profiles",
          {},
          R"({"profiles":)" + profiles(2) + "}",
          "",
          [](const Settings& s) { EXPECT_EQ(s.profiles.size(), 2u); } },
        { "profile text passed on",
          {},
          R"({"profiles":[{"name":"p","spokenLanguages":["EN"],"engineMode":"local"}]})",
          "invalid value `EN` for profiles.spokenLanguages" },
        { "profile clashes with the main shortcut",
          {},
          R"({"profiles":[{"name":"p","shortcut":{"kind":"modifier","key":"LeftCtrl"},"spokenLanguages":[],"engineMode":"local"}]})",
          "shortcut and profile 2 use the same keys" },
        { "paste last clashes",
          {},
          R"({"pasteLastShortcut":{"kind":"modifier","key":"RightCtrl"}})",
          "shortcut and paste last use the same keys" },
        { "invalid paste last",
          {},
          R"({"pasteLastShortcut":{"kind":"modifier","key":"RightMeta"}})",
          "paste last: invalid hotkey config: RightCmd cannot be used in a shortcut on this platform" },
        { "hold delay alone runs no check", clashing, R"({"holdDelayMs":900})", "" },
        { "lock key alone runs no check",
          [&](Settings& s) {
              // `clashing` is captured by reference, which holds because the rows are used up
              // before this test returns.
              clashing(s);
              s.shortcut.lock_key = "none";
          },
          R"({"lockKey":"Shift"})", "" },
        { "unrelated key runs no check", clashing, R"({"theme":"dark"})", "" },
        { "cancel key runs the check", clashing, R"({"cancelKey":"F12"})",
          "shortcut and paste last use the same keys" },
        { "activation runs the check", clashing, R"({"activationMode":"toggle"})",
          "shortcut and paste last use the same keys" },
        { "profiles unchanged run no check",
          [&](Settings& s) {
              // The patch repeats this default profile field by field, so the profiles count as
              // unchanged and the stored clash is not looked at.
              clashing(s);
              s.profiles.push_back({});
          },
          R"({"profiles":[{"name":"","shortcut":null,"spokenLanguages":[],"engineMode":"local","modelId":null,"cleanupPromptId":null}]})",
          "" },
    });
}

// Walks through the remaining single-value rules, with values on both sides of a limit where there
// is one. A page language may have 10 bytes but not 11, and a version 32 but not 33.
TEST(ApplySettingsPatch, ValueRules)
{
    // The page sees these 30 days only as keepAudio being true. Sending true again is no change
    // and keeps the 30 days, while false stores never. Starting from never, true stores forever,
    // as the page has no way to name a number of days.
    auto with_days = [](Settings& s) { s.audio_retention = AudioRetention::days(30); };
    // The volume is judged after it has become a float: 1.00000001 rounds to exactly 1 and passes,
    // 1.0000002 stays just above 1 and is refused, and 1e39 is beyond the largest float, about
    // 3.4e38, so the message says `inf`. Words are matched exactly, so `Dark` and the stored form
    // `copy_only` are refused.
    run_patch_cases({
        { "volume 0", {}, R"({"soundVolume":0})", "", [](const Settings& s) { EXPECT_EQ(s.sound_volume, 0.0f); } },
        { "volume 1", {}, R"({"soundVolume":1})", "", [](const Settings& s) { EXPECT_EQ(s.sound_volume, 1.0f); } },
        { "volume just above 1", {}, R"({"soundVolume":1.0000002})", "invalid value `1.0000002` for soundVolume" },
        { "volume rounds to 1",
          {},
          R"({"soundVolume":1.00000001})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.sound_volume, 1.0f); } },
        { "volume negative", {}, R"({"soundVolume":-0.1})", "invalid value `-0.1` for soundVolume" },
        { "volume too large for a float", {}, R"({"soundVolume":1e39})", "invalid value `inf` for soundVolume" },
        { "volume null", {}, R"({"soundVolume":null})", "invalid type: null, expected f32" },
        { "custom sounds unchanged",
          [](Settings& s) {
              // The page knows this sound as `Bell`, so a patch with that name changes nothing and
              // is accepted. A different name is refused, because a name alone does not say which
              // file to play.
              s.custom_sounds.stop = store::CustomSound { "stop.wav", "Bell" };
          },
          R"({"customSounds":{"stop":"Bell"}})", "" },
        { "custom sounds changed",
          {},
          R"({"customSounds":{"start":"Bell"}})",
          "customSounds is changed with set_custom_sound / reset_custom_sound" },
        { "languages", {}, R"({"spokenLanguages":["en","EN"]})", "invalid value `en,EN` for spokenLanguages" },
        { "languages kept with repeats",
          {},
          R"({"spokenLanguages":["de","en","de"]})",
          "",
          [](const Settings& s) {
              // Order and repeats are kept as sent; `de` appears twice.
              EXPECT_EQ(s.spoken_languages, (std::vector<std::string> { "de", "en", "de" }));
          } },
        { "other audio",
          {},
          R"({"otherAudio":"pause"})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.other_audio, store::OtherAudio::PauseMedia); } },
        { "other audio word", {}, R"({"otherAudio":"keep_playing"})", "invalid value `keep_playing` for otherAudio" },
        { "engine", {}, R"({"engineMode":"cloud"})", "invalid value `cloud` for engineMode" },
        { "insert",
          {},
          R"({"insertMode":"copy"})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.insert_mode, store::InsertMode::CopyOnly); } },
        { "insert word", {}, R"({"insertMode":"copy_only"})", "invalid value `copy_only` for insertMode" },
        { "paste key", {}, R"({"pasteKey":"ctrl+v"})", "invalid value `ctrl+v` for pasteKey" },
        { "overlay position", {}, R"({"overlayPosition":"left"})", "invalid value `left` for overlayPosition" },
        { "overlay style",
          {},
          R"({"overlayStyle":"compact"})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.overlay_style, store::OverlayStyle::Compact); } },
        { "overlay full", {}, R"({"overlayStyle":"full"})", "invalid value `full` for overlayStyle" },
        { "theme", {}, R"({"theme":"Dark"})", "invalid value `Dark` for theme" },
        { "chinese script",
          {},
          R"({"chineseScript":"simplified"})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.chinese_script, store::ChineseScript::Simplified); } },
        { "chinese script word",
          {},
          R"({"chineseScript":"traditional_taiwan"})",
          "invalid value `traditional_taiwan` for chineseScript" },
        { "accelerator with useGpu",
          {},
          R"({"accelerator":"gpu:2","useGpu":false})",
          "",
          [](const Settings& s) {
              // The accelerator wins over useGpu in the same patch: `gpu:2` turns the GPU on
              // although useGpu says false.
              EXPECT_TRUE(s.use_gpu);
              EXPECT_EQ(s.gpu_device, 2u);
          } },
        { "accelerator refused", {}, R"({"accelerator":"GPU:1"})", "invalid value `GPU:1` for accelerator" },
        { "useGpu alone", [](Settings& s) { s.gpu_device = 1; }, R"({"useGpu":false})", "",
          [](const Settings& s) {
              // Changing useGpu by itself also forgets the chosen device, here device 1.
              EXPECT_FALSE(s.use_gpu);
              EXPECT_FALSE(s.gpu_device.has_value());
          } },
        { "ui language system", [](Settings& s) { s.ui_language = "de"; }, R"({"uiLanguage":"system"})", "",
          [](const Settings& s) { EXPECT_FALSE(s.ui_language.has_value()); } },
        { "ui language empty", [](Settings& s) { s.ui_language = "de"; }, R"({"uiLanguage":""})", "",
          [](const Settings& s) { EXPECT_FALSE(s.ui_language.has_value()); } },
        { "ui language 10 bytes",
          {},
          R"({"uiLanguage":"abcde-fghi"})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.ui_language, "abcde-fghi"); } },
        { "ui language 11 bytes", {}, R"({"uiLanguage":"abcde-fghij"})", "invalid value `abcde-fghij` for uiLanguage" },
        { "ui language character", {}, R"({"uiLanguage":"pt_BR"})", "invalid value `pt_BR` for uiLanguage" },
        { "history limit 0", [](Settings& s) { s.history_limit = 50; }, R"({"historyLimit":0})", "",
          [](const Settings& s) { EXPECT_FALSE(s.history_limit.has_value()); } },
        { "history limit",
          {},
          R"({"historyLimit":50})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.history_limit, 50u); } },
        { "keep audio unchanged keeps days", with_days, R"({"keepAudio":true})", "",
          [](const Settings& s) { EXPECT_EQ(s.audio_retention, AudioRetention::days(30)); } },
        { "keep audio off", with_days, R"({"keepAudio":false})", "",
          [](const Settings& s) { EXPECT_EQ(s.audio_retention, AudioRetention::never()); } },
        { "keep audio on", [](Settings& s) { s.audio_retention = AudioRetention::never(); }, R"({"keepAudio":true})",
          "", [](const Settings& s) { EXPECT_EQ(s.audio_retention, AudioRetention::forever()); } },
        { "version empty", {}, R"({"lastSeenVersion":""})", "invalid value `` for lastSeenVersion" },
        { "version 32 bytes",
          {},
          R"({"lastSeenVersion":"1.2.3-beta.4567890123456789012+3"})",
          "",
          [](const Settings& s) { EXPECT_EQ(s.last_seen_version, "1.2.3-beta.4567890123456789012+3"); } },
        { "version 33 bytes",
          {},
          R"({"lastSeenVersion":"1.2.3-beta.4567890123456789012+34"})",
          "invalid value `1.2.3-beta.4567890123456789012+34` for lastSeenVersion" },
        { "version character",
          {},
          R"({"lastSeenVersion":"1.0 beta"})",
          "invalid value `1.0 beta` for lastSeenVersion" },
        { "version cleared", [](Settings& s) { s.last_seen_version = "0.9"; }, R"({"lastSeenVersion":null})", "",
          [](const Settings& s) { EXPECT_FALSE(s.last_seen_version.has_value()); } },
        { "stored bad version survives", [](Settings& s) { s.last_seen_version = ""; }, R"({"theme":"light"})", "",
          [](const Settings& s) { EXPECT_EQ(s.last_seen_version, ""); } },
        { "lists converted",
          {},
          R"({"replacements":[{"from":"  ","to":"x"},{"from":" teh ","to":" the "}],"snippets":[{"trigger":"s","text":""}]})",
          "",
          [](const Settings& s) {
              // The entry with a blank `from` is dropped; the other is trimmed only on its `from`
              // side.
              EXPECT_EQ(s.replacements, (std::vector<store::Replacement> { { "teh", " the " } }));
              // The one snippet sent had an empty text, so nothing remains.
              EXPECT_TRUE(s.snippets.empty());
          } },
    });
}

// The clean-up object is checked as a unit, and only when the patch changes it.
TEST(ApplySettingsPatch, CleanupRule)
{
    // A list without any built-in prompt is allowed, as long as it is not empty and holds the
    // active id.
    const std::string prompts = R"([{"id":"mine","name":"Mine","prompt":"Be brief."}])";
    auto cleanup = [&](std::string_view provider, std::string_view active, std::string_view list) {
        // Doubled braces are literal ones for fmt; the single pairs take the arguments. The model
        // and the base URL are given blanks at both ends so that the accepted row can show them
        // trimmed.
        return fmt::format(
            R"({{"cleanup":{{"enabled":true,"provider":"{}","model":" gpt ","baseUrl":" http://h/ ","activePromptId":"{}","prompts":{}}}}})",
            provider, active, list);
    };
    // Three things are wrong here: the list is empty, the active id is not in it, and the provider
    // is unknown. The next two texts each remove the fault reported before, so together they show
    // the order: list, id, provider.
    const std::string empty_list = cleanup("bad", "x", "[]");
    const std::string missing_id = cleanup("bad", "clean_up", prompts);
    // Provider words are matched with letter case: `openai` is the page's word, `OpenAI` is not.
    const std::string bad_provider = cleanup("OpenAI", "mine", prompts);
    const std::string good = cleanup("openaiCompatible", "mine", prompts);
    run_patch_cases({
        { "no prompts", {}, empty_list, "at least one clean-up prompt is needed" },
        { "active id missing", {}, missing_id, "invalid value `clean_up` for cleanup.activePromptId" },
        { "provider", {}, bad_provider, "unknown provider `OpenAI`" },
        { "accepted",
          {},
          good,
          "",
          [](const Settings& s) {
              // The stored record takes the base URL before the model, the reverse of the JSON
              // above. Both are strings, so swapping them would still compile.
              EXPECT_EQ(s.cleanup, (store::CleanupSettings { true,
                                                             store::CleanupProvider::OpenAiCompatible,
                                                             "http://h/",
                                                             "gpt",
                                                             "mine",
                                                             { { "mine", "Mine", "Be brief." } } }));
          } },
        { "unchanged is not checked", [](Settings& s) { s.cleanup.prompt_id = "gone"; }, R"({"theme":"dark"})", "",
          [](const Settings& s) { EXPECT_EQ(s.cleanup.prompt_id, "gone"); } },
    });
}

// Pins which message the user gets when one patch breaks several rules.
TEST(ApplySettingsPatch, TheFirstRefusalInRuleOrderWins)
{
    // A bare F12 is a valid paste-last shortcut until the cancel key also becomes F12.
    auto clashing = [](Settings& s) { s.paste_last_shortcut = Trigger::combo({}, "F12"); };
    // Where a patch has two keys, the one whose rule runs later is written first, so the order of
    // the text cannot explain the result. The profile row holds a bad language, two entries that
    // are not objects, and one profile too many; the number 1 is reported because decoding comes
    // before the count and the language rule. Taken together the rows give part of the sequence:
    // hold delay, conflicts, other audio; volume before languages; theme before page language;
    // clean-up before version.
    run_patch_cases({
        { "hold delay before other audio",
          {},
          R"({"otherAudio":"loud","holdDelayMs":5})",
          "invalid value `5` for holdDelayMs" },
        { "conflict before other audio", clashing, R"({"otherAudio":"loud","cancelKey":"F12"})",
          "paste last: invalid hotkey config: the trigger key cannot be the cancel key" },
        { "decoding before the profile count",
          {},
          R"({"profiles":[{"name":"p","spokenLanguages":["X"],"engineMode":"local"},1,2]})",
          "invalid type: integer `1`, expected struct UiProfile" },
        { "volume before languages",
          {},
          R"({"spokenLanguages":["X"],"soundVolume":2})",
          "invalid value `2` for soundVolume" },
        { "theme before ui language", {}, R"({"uiLanguage":"x_y","theme":"blue"})", "invalid value `blue` for theme" },
        { "cleanup before version",
          {},
          R"({"lastSeenVersion":"","cleanup":{"enabled":false,"provider":"gemini","model":"","baseUrl":"","activePromptId":"x","prompts":[]}})",
          "at least one clean-up prompt is needed" },
    });
}

// A stored value the page could not have sent (a hand edit, the earlier product's
// import) must not lock the user out of every other setting: it is kept as it is until
// the user changes that key, and only then checked.
TEST(ApplySettingsPatch, StoredValuesThePatchDoesNotTouchAreKept)
{
    // NaN differs even from itself, so a plain comparison would take an untouched NaN volume for a
    // changed one and refuse unrelated patches.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One odd stored value with three kinds of patch: some that leave it alone, one that changes
    // it to something still refused, and one that mends it.
    struct Stored {
        std::string_view name;
        std::function<void(Settings&)> stored;
        // Has to differ from the stored value, because repeating that value would count as no
        // change and be accepted.
        std::string_view bad_change;
        std::string_view bad_change_error;
        std::string_view good_change;
    };
    // The refused changes stay close to the stored oddity: `pt_BR` to `pt_PT`, or a volume of 1.5
    // to 1.25. An improvement that still breaks the rule is not enough. For NaN the patch sends
    // null, which already fails in decoding and does not reach the range rule.
    const Stored rows[] = {
        { "language EN", [](Settings& s) { s.spoken_languages = { "EN" }; }, R"({"spokenLanguages":["EN","de"]})",
          "invalid value `EN,de` for spokenLanguages", R"({"spokenLanguages":["de"]})" },
        { "earlier product's auto", [](Settings& s) { s.spoken_languages = { "auto" }; },
          R"({"spokenLanguages":["auto","en"]})", "invalid value `auto,en` for spokenLanguages",
          R"({"spokenLanguages":[]})" },
        { "page language pt_BR", [](Settings& s) { s.ui_language = "pt_BR"; }, R"({"uiLanguage":"pt_PT"})",
          "invalid value `pt_PT` for uiLanguage", R"({"uiLanguage":"pt-BR"})" },
        { "volume 1.5", [](Settings& s) { s.sound_volume = 1.5f; }, R"({"soundVolume":1.25})",
          "invalid value `1.25` for soundVolume", R"({"soundVolume":0.75})" },
        { "volume NaN", [&](Settings& s) { s.sound_volume = nan; }, R"({"soundVolume":null})",
          "invalid type: null, expected f32", R"({"soundVolume":0.75})" },
        { "volume infinite", [&](Settings& s) { s.sound_volume = inf; }, R"({"soundVolume":2})",
          "invalid value `2` for soundVolume", R"({"soundVolume":0.75})" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Settings current = store::default_settings();
        row.stored(current);
        // An empty patch and one that sets other keys must both pass and leave the odd value in
        // place.
        for (std::string_view untouched : { "{}", R"({"theme":"dark","holdDelayMs":700})" }) {
            SCOPED_TRACE(untouched);
            auto next = patched(current, untouched);
            ASSERT_TRUE(next.has_value()) << next.error().message();
            // The three fields are compared for each row, although a row alters just one of them;
            // the others are expected to keep their defaults.
            EXPECT_EQ(next->spoken_languages, current.spoken_languages);
            EXPECT_EQ(next->ui_language, current.ui_language);
            // Two NaN volumes count as the same here; the plain comparison covers the infinite and
            // ordinary values.
            EXPECT_TRUE(next->sound_volume == current.sound_volume
                        || (std::isnan(next->sound_volume) && std::isnan(current.sound_volume)));
        }
        // Both this patch and the mending one start from the stored record, so the refusal cannot
        // affect the second result.
        auto refused = patched(current, row.bad_change);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), row.bad_change_error);
        auto mended = patched(current, row.good_change);
        ASSERT_TRUE(mended.has_value()) << mended.error().message();
        // Confirms that the page sees a difference after the mending patch; the exact new value is
        // not checked here.
        EXPECT_NE(to_ui_settings(*mended), to_ui_settings(current));
    }
}

// The delivery presses Shift+Enter for a stored shift_enter: the view names it so, and
// a patch that does not change it keeps it.
TEST(ApplySettingsPatch, StoredShiftEnterIsShownAndKept)
{
    auto shift_enter = [](Settings& s) { s.auto_submit = store::AutoSubmit::ShiftEnter; };
    // Makes the check for one expected value. The inner lambda must capture it by copy, since it
    // is called after this outer call has returned.
    auto submits = [](std::optional<store::AutoSubmit> expected) {
        return [expected](const Settings& s) { EXPECT_EQ(s.auto_submit, expected); };
    };
    Settings stored = store::default_settings();
    shift_enter(stored);
    // The view is tested first, because the `sent back` row relies on `shiftEnter` being the word
    // the page was given.
    EXPECT_EQ(to_ui_settings(stored).auto_submit, "shiftEnter");
    // Leaving the key out and repeating the shown word both keep Shift+Enter, while another word
    // replaces it, with `none` stored as unset. The last two rows start from defaults: the page
    // may also choose `shiftEnter` itself, but the form with an underscore is not one of its
    // words.
    run_patch_cases({
        { "empty patch", shift_enter, "{}", "", submits(store::AutoSubmit::ShiftEnter) },
        { "other keys", shift_enter, R"({"insertMode":"type","theme":"dark"})", "",
          submits(store::AutoSubmit::ShiftEnter) },
        { "sent back", shift_enter, R"({"autoSubmit":"shiftEnter"})", "", submits(store::AutoSubmit::ShiftEnter) },
        { "to enter", shift_enter, R"({"autoSubmit":"enter"})", "", submits(store::AutoSubmit::Enter) },
        { "to none", shift_enter, R"({"autoSubmit":"none"})", "", submits(std::nullopt) },
        { "to ctrl enter", shift_enter, R"({"autoSubmit":"ctrlEnter"})", "", submits(store::AutoSubmit::CtrlEnter) },
        { "chosen", {}, R"({"autoSubmit":"shiftEnter"})", "", submits(store::AutoSubmit::ShiftEnter) },
        { "unknown word", {}, R"({"autoSubmit":"shift_enter"})", "invalid value `shift_enter` for autoSubmit" },
    });
}

// Checks the round trip for many keys at once: a value that is stored and shown again must come
// back as it was sent.
TEST(ApplySettingsPatch, TheNewViewIsThePatchLaidOverTheOld)
{
    // What the page sends is what it then sees, for every key a patch can set freely.
    Settings current = store::default_settings();
    // The values are picked so that storing does not alter them: the texts have no blanks to trim
    // and no word is empty. Adding ` notify ` as the command would fail, because the view would
    // show it trimmed.
    auto patch = parse(
        R"({"microphoneId":"pulse:x","keepMicReady":false,"soundsEnabled":false,"translateToEnglish":true,
        "modelId":"tiny","modelIdleUnloadMin":0,"trailingSpace":false,"afterCommandEnabled":true,"afterCommand":"notify",
        "startAtLogin":true,"startHidden":true,"showTrayIcon":false,"checkUpdates":false,"removeFillers":false,
        "geminiModel":"g2","onboardingDone":true,"debugMode":true,"customWords":["Tobrin"],"engineMode":"gemini",
        "pasteKey":"ctrlShiftV","overlayPosition":"hidden","theme":"light","insertMode":"type"})");
    auto next = apply_settings_patch(current, patch);
    ASSERT_TRUE(next.has_value()) << next.error().message();
    // The old view is overwritten key by key, so the comparison also covers the keys that the
    // patch does not name: they must still show their old values.
    auto expected = ui_settings_to_value(to_ui_settings(current));
    for (const auto& [key, value] : patch.items())
        expected[key] = value;
    // Whole JSON objects are compared, so a missing, extra or altered key in the new view fails
    // the test.
    EXPECT_EQ(ui_settings_to_value(to_ui_settings(*next)), expected);
}
