/*
 * Pins the wire format of the settings page: the exact JSON text the writer produces, and the
 * exact message the decoders give for a malformed record. Writer tests search or compare the text
 * from ui_settings_json, while reader tests pass parsed literals to the decode_ui functions. The
 * default view and a richly filled one also make the full trip, as text and as a JSON tree, and
 * must come back equal. Changing a key, the field order or the wording of an error therefore means
 * changing the literals here too.
 */
#include "app/settings/settings_patch.h"
#include "app/settings/settings_view.h"
#include "app/settings/tests/ui_trigger_cases.h"
#include "app/settings/ui_settings_json.h"
#include "app/text/cleanup_prompts.h"
#include "tobrin-base/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace tobrin::app;
using nlohmann::json;
using tobrin::testing::combo;
using tobrin::testing::modifier;

namespace {

// A text the policy refuses records a failure that doesn't stop the test and yields a JSON null,
// so the empty optional is never dereferenced and the caller's own checks go on against null.
json parse_json(std::string_view text)
{
    auto value = tobrin::base::read_json(text, kPageJsonPolicy);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json();
}

// Starts from the converted store defaults, not a bare UiSettings, whose members are zeros and
// empty texts: the hold delay is 600 here but 0 in a bare record.
UiSettings default_view()
{
    return to_ui_settings(tobrin::store::default_settings());
}

// A record in which every optional is set, every list has entries and every text is
// unlike its neighbour, so a writer or reader that swaps or drops a field shows.
UiSettings rich_view()
{
    UiSettings view = default_view();
    view.schema_version = 7;
    view.shortcut = combo({ "LeftCtrl", "RightShift" }, "K");
    view.activation_mode = "toggle";
    // Members are given by position: name, shortcut, languages, engine mode, model, prompt. The
    // first profile fills them all and the second leaves its optionals empty, so both present and
    // null values travel inside a list element.
    view.profiles = {
        { "Work", modifier("RightAlt"), { "en", "de" }, "gemini", "tiny", "professional" },
        { "Bare", std::nullopt, {}, "local", std::nullopt, std::nullopt },
    };
    view.paste_last_shortcut = combo({}, "F9");
    // This is 2^64 - 1. A path that went through a double would round it to 2^64, and the round
    // trip would no longer compare equal.
    view.hold_delay_ms = 18446744073709551615u;
    view.microphone_id = "pulse:mic";
    // 0.3 has no exact binary form, so the written text has to be precise enough to give back the
    // same float.
    view.sound_volume = 0.3f;
    // Only the middle of three members of the same type is set, so a shift by one place in either
    // direction changes the record.
    view.custom_sounds = { std::nullopt, "Bell.wav", std::nullopt };
    view.spoken_languages = { "en", "yue" };
    view.model_id = "base.en";
    view.accelerator = "gpu:1";
    // The largest 32-bit value, which the decoder must still accept; one more is refused in a
    // later test.
    view.history_limit = 4294967295u;
    view.custom_words = { "Tobrin" };
    view.replacements = { { "teh", "the" } };
    view.snippets = { { "sig", "Kind regards" } };
    // Appended after the built-in prompts, so the merged list keeps both. The quotes inside the
    // text make escaping part of the round trip.
    view.cleanup.prompts.push_back({ "mine", "Mine", "Say it \"well\"" });
    view.last_seen_version = "1.4.0";
    return view;
}

} // namespace

TEST(UiSettingsJson, DefaultViewText)
{
    std::string text = ui_settings_json(default_view());
    // The prompt texts belong to the clean-up; they are checked below by what they read
    // back as, and the rest of the view by its exact text.
    const std::string prompts_start = "\"prompts\":[";
    auto start = text.find(prompts_start);
    // The closing bracket ends the prompt list, the brace ends the clean-up and geminiModel is the
    // next key, so this mark ties the slice to the field order as well.
    auto end = text.find("]},\"geminiModel\"");
    // These two checks must be fatal: with npos, the arithmetic and the substr below would work on
    // a meaningless range.
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // Moves past the opening bracket, so the slice holds only the elements and both brackets stay
    // in the text around the dots.
    start += prompts_start.size();
    std::string prompts = text.substr(start, end - start);
    // The slice has to be copied out first, because this replacement shortens the text and makes
    // the old end position wrong.
    text.replace(start, end - start, "...");

    EXPECT_EQ(text,
              "{\"schemaVersion\":1,\"shortcut\":{\"kind\":\"modifier\",\"key\":\"LeftCtrl\"},"
              "\"activationMode\":\"holdLock\",\"profiles\":[],\"pasteLastShortcut\":null,\"holdDelayMs\":600,"
              "\"lockKey\":\"Shift\",\"cancelKey\":\"Escape\",\"microphoneId\":null,\"otherAudio\":\"keep\","
              "\"keepMicReady\":true,\"soundsEnabled\":true,\"soundVolume\":0.5,"
              "\"customSounds\":{\"start\":null,\"stop\":null,\"cancel\":null},\"spokenLanguages\":[],"
              "\"translateToEnglish\":false,\"engineMode\":\"local\",\"modelId\":null,\"useGpu\":true,"
              "\"accelerator\":\"auto\",\"chineseScript\":\"none\",\"modelIdleUnloadMin\":10,\"insertMode\":\"paste\","
              "\"trailingSpace\":true,\"autoSubmit\":\"none\",\"pasteKey\":\"ctrlV\",\"afterCommandEnabled\":false,"
              "\"afterCommand\":\"\",\"overlayPosition\":\"bottom\",\"overlayStyle\":\"live\",\"theme\":\"system\","
              "\"uiLanguage\":\"system\",\"startAtLogin\":false,\"startHidden\":false,\"showTrayIcon\":true,"
              "\"checkUpdates\":true,\"historyLimit\":0,\"keepAudio\":true,\"customWords\":[],\"replacements\":[],"
              "\"snippets\":[],\"removeFillers\":true,\"cleanup\":{\"enabled\":false,\"provider\":\"gemini\","
              "\"model\":\"\",\"baseUrl\":\"\",\"activePromptId\":\"clean_up\",\"prompts\":[...]},"
              "\"geminiModel\":\"gemini-flash-latest\",\"onboardingDone\":false,\"debugMode\":false,"
              "\"lastSeenVersion\":null}");

    // The slice lost its brackets above, so they are put back to make the elements a valid array
    // again.
    auto read = parse_json("[" + prompts + "]");
    auto builtin = builtin_cleanup_prompts();
    // A size mismatch stops the test here, before the loop indexes the array by the count of
    // built-in prompts.
    ASSERT_EQ(read.size(), builtin.size());
    for (std::size_t i = 0; i < builtin.size(); ++i) {
        EXPECT_EQ(read[i],
                  (json { { "id", builtin[i].id }, { "name", builtin[i].name }, { "prompt", builtin[i].prompt } }));
        EXPECT_EQ(read[i].begin().key(), "id"); // and no other key before it
    }
    // Checked on the raw slice because the parsed tree sorts its keys, whatever order they were
    // written in.
    EXPECT_TRUE(prompts.starts_with("{\"id\":\"clean_up\",\"name\":\"Clean up\",\"prompt\":\""));
}

// Uses after_command as the carrier because it is free text. Each case is checked twice: the
// escaped form must appear in the output, and parsing that output must give the original bytes
// back.
TEST(UiSettingsJson, EscapesControlsAndKeepsOtherCharactersAsUtf8)
{
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        { "a\nb", "\"a\\nb\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "C:\\dir", "\"C:\\\\dir\"" },
        { "\b\t\f\r", "\"\\b\\t\\f\\r\"" },
        { std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\"" },
        { std::string("nul\0x", 5), "\"nul\\u0000x\"" },
        { "a/b", "\"a/b\"" },
        { "caf\u00e9 \u4e2d\u6587 \U0001F600", "\"caf\u00e9 \u4e2d\u6587 \U0001F600\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        UiSettings view = default_view();
        view.after_command = c.text;
        const std::string text = ui_settings_json(view);
        // The key in front and the comma behind pin the whole value, so a text with something
        // extra at either end would not match.
        EXPECT_NE(text.find("\"afterCommand\":" + c.written + ","), std::string::npos) << text;
        EXPECT_EQ(parse_json(text)["afterCommand"], c.text);
    }
}

// Covers both outputs, since the text and the tree must each turn a NaN or an infinity into null.
// Such a volume can't make the round trip: the decoder refuses null for this field.
TEST(UiSettingsJson, VolumeIsTheShortestTextOfTheFloatAndNullWhenNotFinite)
{
    struct Case {
        float volume;
        std::string written;
    };
    // A whole number keeps its fraction, as in 1.0, and a large one takes an exponent with a sign,
    // as in 1e+20.
    const Case cases[] = {
        { 0.5f, "0.5" },
        { 1.0f, "1.0" },
        { 0.1f, "0.1" }, // not 0.10000000149011612, the double nearest the float
        { 0.3f, "0.3" },
        { 1e20f, "1e+20" },
        { std::numeric_limits<float>::quiet_NaN(), "null" },
        { std::numeric_limits<float>::infinity(), "null" },
        { -std::numeric_limits<float>::infinity(), "null" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        UiSettings view = default_view();
        view.sound_volume = c.volume;
        const std::string text = ui_settings_json(view);
        EXPECT_NE(text.find("\"soundVolume\":" + c.written + ","), std::string::npos) << text;
        const json value = ui_settings_to_value(view)["soundVolume"];
        if (std::isfinite(c.volume)) {
            // The comparison is made after narrowing. Text 0.1 parses to the double nearest 0.1,
            // which differs from 0.1f widened to a double, yet both narrow to the same float.
            EXPECT_EQ(static_cast<float>(parse_json(text)["soundVolume"].get<double>()), c.volume);
            EXPECT_EQ(static_cast<float>(value.get<double>()), c.volume);
        } else {
            EXPECT_TRUE(value.is_null());
        }
    }
}

// Relies on the defaulted equality of UiSettings, which compares each member, so a field dropped
// by the writer or skipped by the reader makes the records differ wherever its value isn't the one
// a fresh record has.
TEST(UiSettingsJson, TextAndValueFormsReadBackAsTheSameRecord)
{
    // The braced list owns both views until the loop ends, so the reference stays valid in each
    // pass.
    for (const UiSettings& view : { default_view(), rich_view() }) {
        auto from_text = decode_ui_settings(parse_json(ui_settings_json(view)));
        ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
        EXPECT_EQ(*from_text, view);
        auto from_value = decode_ui_settings(ui_settings_to_value(view));
        ASSERT_TRUE(from_value.has_value()) << from_value.error().message();
        EXPECT_EQ(*from_value, view);
    }
    // Key order in the text is the record's order, not the alphabet's.
    const std::string text = ui_settings_json(rich_view());
    // Sorted keys would put accelerator first in the record and key before kind in the shortcut,
    // so this prefix tells the two orders apart at both levels.
    EXPECT_TRUE(text.starts_with("{\"schemaVersion\":7,\"shortcut\":{\"kind\":\"combo\",\"mods\":[\"LeftCtrl\","
                                 "\"RightShift\"],\"key\":\"K\"},"));
    // The second profile shows that an empty optional is written as an explicit null and not left
    // out.
    EXPECT_NE(text.find("\"profiles\":[{\"name\":\"Work\",\"shortcut\":{\"kind\":\"modifier\",\"key\":\"RightAlt\"},"
                        "\"spokenLanguages\":[\"en\",\"de\"],\"engineMode\":\"gemini\",\"modelId\":\"tiny\","
                        "\"cleanupPromptId\":\"professional\"},{\"name\":\"Bare\",\"shortcut\":null,"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with(",\"lastSeenVersion\":\"1.4.0\"}"));
}

// The writer appends to the string it is given and adds no separator. The leading x must survive
// and the two objects end up side by side, so a caller placing triggers in a list has to write the
// commas itself.
TEST(UiSettingsJson, TriggerWriterIsSharedWithOtherReplies)
{
    std::string out = "x";
    write_ui_trigger_json(combo({}, "F9"), out);
    write_ui_trigger_json(modifier("RightMeta"), out);
    EXPECT_EQ(out, "x{\"kind\":\"combo\",\"mods\":[],\"key\":\"F9\"}{\"kind\":\"modifier\",\"key\":\"RightMeta\"}");
}

TEST(DecodeUiTrigger, ReadsTheTaggedFormsAndNamesWhatIsWrong)
{
    // An empty trigger marks a case that must be refused, and only then is the error text
    // compared.
    struct Case {
        std::string_view text;
        std::optional<UiTrigger> trigger;
        std::string_view error;
    };
    // Members may come in any order, and an extra one, such as mods on a modifier, is ignored. In
    // the array form the first element is the tag and isn't counted in the lengths reported:
    // ["modifier"] has length 0, ["combo",[]] has 1 and ["modifier","A","B"] has 2. The tag is
    // case-sensitive, so Modifier is an unknown variant.
    const Case cases[] = {
        { R"({"kind":"modifier","key":"LeftCtrl"})", modifier("LeftCtrl"), "" },
        { R"({"key":"K","mods":["LeftCtrl"],"kind":"combo"})", combo({ "LeftCtrl" }, "K"), "" },
        { R"({"kind":"combo","mods":[],"key":"F5"})", combo({}, "F5"), "" },
        { R"({"kind":"modifier","key":"RightAlt","mods":["LeftCtrl"]})", modifier("RightAlt"), "" },
        { R"(["combo",["LeftCtrl"],"K"])", combo({ "LeftCtrl" }, "K"), "" },
        { R"(["modifier","LeftAlt"])", modifier("LeftAlt"), "" },
        { R"({"key":"K"})", std::nullopt, "missing field `kind`" },
        { R"([])", std::nullopt, "missing field `kind`" },
        { R"({"kind":"Modifier","key":"K"})", std::nullopt,
          "unknown variant `Modifier`, expected `modifier` or `combo`" },
        { R"({"kind":5,"key":"K"})", std::nullopt, "invalid type: integer `5`, expected variant identifier" },
        { R"({"kind":"combo","key":"K"})", std::nullopt, "missing field `mods`" },
        { R"({"kind":"modifier"})", std::nullopt, "missing field `key`" },
        { R"({"kind":"combo","mods":"LeftCtrl","key":"K"})", std::nullopt,
          "invalid type: string \"LeftCtrl\", expected a sequence" },
        { R"({"kind":"combo","mods":[1],"key":"K"})", std::nullopt, "invalid type: integer `1`, expected a string" },
        { R"({"kind":"modifier","key":null})", std::nullopt, "invalid type: null, expected a string" },
        { R"(["modifier"])", std::nullopt,
          "invalid length 0, expected struct variant UiTrigger::Modifier with 1 element" },
        { R"(["combo",[]])", std::nullopt,
          "invalid length 1, expected struct variant UiTrigger::Combo with 2 elements" },
        { R"(["modifier","A","B"])", std::nullopt, "invalid length 2, expected fewer elements in array" },
        { R"(null)", std::nullopt, "invalid type: null, expected internally tagged enum UiTrigger" },
        { R"("LeftCtrl")", std::nullopt,
          "invalid type: string \"LeftCtrl\", expected internally tagged enum UiTrigger" },
        { R"(true)", std::nullopt, "invalid type: boolean `true`, expected internally tagged enum UiTrigger" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = decode_ui_trigger(parse_json(c.text));
        if (c.trigger) {
            // Fatal, because reading the value of a failed result, or the error of a good one, is
            // undefined.
            ASSERT_TRUE(read.has_value()) << read.error().message();
            EXPECT_EQ(*read, *c.trigger);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message(), c.error);
            // An unknown tag counts as a wrong shape too, so its kind is Json and not Refused.
            EXPECT_EQ(read.error().kind(), UiSettingsErrorKind::Json);
        }
    }
}

// Runs each nested record through its own public decoder. The messages carry no path or index, so
// the same text comes out however deep the fault lies.
TEST(DecodeUiRecords, RequiredOptionalArrayFormsAndTheirTexts)
{
    struct Case {
        std::string_view record;
        std::string_view text;
        std::string_view error; // empty: reads
    };
    // An object may leave out optional members, but the array form needs a place for each one: a
    // profile of five elements is refused, and six with nulls are read. Words such as the engine
    // mode "anything" pass, since only the shape is checked. A wrong type wins over a missing
    // member: {"enabled":1} complains about the integer, not the absent provider.
    const Case cases[] = {
        { "profiles", R"([{"name":"A","spokenLanguages":[],"engineMode":"anything"}])", "" },
        { "profiles", R"([["A",null,["en"],"local",null,null]])", "" },
        { "profiles", R"([["A",null,["en"],"local",null]])",
          "invalid length 5, expected struct UiProfile with 6 elements" },
        { "profiles", R"([{"name":"A","engineMode":"local"}])", "missing field `spokenLanguages`" },
        { "profiles", R"([{"name":"A","spokenLanguages":[],"engineMode":"local","shortcut":{"kind":"x"}}])",
          "unknown variant `x`, expected `modifier` or `combo`" },
        { "profiles", R"(["A"])", "invalid type: string \"A\", expected struct UiProfile" },
        { "profiles", R"({})", "invalid type: map, expected a sequence" },
        { "profiles", R"([])", "" },
        { "customSounds", R"({})", "" },
        { "customSounds", R"([null,"Bell",null])", "" },
        { "customSounds", R"({"start":3})", "invalid type: integer `3`, expected a string" },
        { "customSounds", R"(false)", "invalid type: boolean `false`, expected struct UiCustomSounds" },
        { "customSounds", R"([null,null,null,null])", "invalid length 4, expected fewer elements in array" },
        { "replacements", R"([{"from":"a","to":"b","note":1}])", "" },
        { "replacements", R"([{"from":"a","to":null}])", "invalid type: null, expected a string" },
        { "replacements", R"([["a"]])", "invalid length 1, expected struct UiReplacement with 2 elements" },
        { "snippets", R"([{"trigger":"a"}])", "missing field `text`" },
        { "snippets", R"([1.5])", "invalid type: floating point `1.5`, expected struct UiSnippet" },
        { "cleanup", R"({})", "missing field `enabled`" },
        { "cleanup", R"({"enabled":1})", "invalid type: integer `1`, expected a boolean" },
        { "cleanup", R"({"enabled":true,"provider":"any","model":"","baseUrl":"","activePromptId":"x","prompts":[]})",
          "" },
        { "cleanup", R"({"enabled":"no","provider":5})", "invalid type: string \"no\", expected a boolean" },
        { "cleanup", R"("x")", "invalid type: string \"x\", expected struct UiCleanup" },
        { "prompts", R"([["id","name"]])", "invalid length 2, expected struct UiPrompt with 3 elements" },
        { "prompts", R"([["id","name",7]])", "invalid type: integer `7`, expected a string" },
        { "prompts", R"([{"id":"a","name":"b"}])", "missing field `prompt`" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.record << " " << c.text);
        const json value = parse_json(c.text);
        std::optional<UiSettingsError> error;
        // The decoders return different result types, so a generic lambda takes any of them and
        // keeps just the error, which has one type throughout.
        auto keep = [&](const auto& read) {
            if (!read)
                error = read.error();
        };
        // The last branch takes any name not matched above it, so a new record kind needs its own
        // branch or it would be read as prompts.
        if (c.record == "profiles")
            keep(decode_ui_profiles(value));
        else if (c.record == "customSounds")
            keep(decode_ui_custom_sounds(value));
        else if (c.record == "replacements")
            keep(decode_ui_replacements(value));
        else if (c.record == "snippets")
            keep(decode_ui_snippets(value));
        else if (c.record == "cleanup")
            keep(decode_ui_cleanup(value));
        else
            keep(decode_ui_prompts(value));
        // The message is streamed only when the expectation fails, which is when error holds a
        // value. In the other branch a record that was read by mistake shows up as "(read)" next
        // to the expected message.
        if (c.error.empty())
            EXPECT_FALSE(error.has_value()) << error->message();
        else
            EXPECT_EQ(error ? error->message() : "(read)", c.error);
    }
}

TEST(DecodeUiRecords, OptionalMembersMissingOrNullAreNone)
{
    auto profiles = decode_ui_profiles(
        parse_json(R"([{"name":" A ","spokenLanguages":["en"],"engineMode":"local","modelId":null}])"));
    ASSERT_TRUE(profiles.has_value());
    // The name keeps its surrounding spaces, as decoding trims nothing. The shortcut and prompt
    // were missing and the model was null, and all three end as none.
    EXPECT_EQ(profiles->at(0), (UiProfile { " A ", std::nullopt, { "en" }, "local", std::nullopt, std::nullopt }));
    // In the array form a null holds its place, so the text lands in the second member, stop, and
    // not in the first.
    auto sounds = decode_ui_custom_sounds(parse_json(R"([null,"Bell",null])"));
    ASSERT_TRUE(sounds.has_value());
    EXPECT_EQ(*sounds, (UiCustomSounds { std::nullopt, "Bell", std::nullopt }));
}

namespace {

// A change to one member of the full default object: a value, or the member removed.
struct Member {
    std::string key;
    // An empty optional erases the member, while a held JSON null writes an explicit null. The
    // decoder tells them apart for a required field: a theme removed is a missing field, a theme
    // of null is an invalid type.
    std::optional<json> value;
};

// Begins with a complete, valid object, so the listed changes are the only possible cause of a
// failure. Keys the object doesn't have are inserted, which is how unknown names get in.
json default_object_with(const std::vector<Member>& members)
{
    json object = ui_settings_to_value(default_view());
    for (const auto& member : members) {
        if (member.value)
            object[member.key] = *member.value;
        else
            object.erase(member.key);
    }
    return object;
}

} // namespace

// Each case damages one or more members and expects a single message, which fixes the order of
// precedence: wrong values in byte order of their keys, then missing fields in the record's order.
TEST(DecodeUiSettings, ReportsTheFirstFailureInKeyOrderAndMissingFieldsLast)
{
    struct Case {
        std::string_view name;
        std::vector<Member> members;
        std::string_view error;
    };
    // Where several members are wrong, each holds a different value so the message shows which one
    // was reported: of theme 5, accelerator 1 and activationMode 2, the integer 1 is named because
    // accelerator sorts first. 4294967296 is 2^32, one past the limit. 2^64 fits no integer kind,
    // so the parser turns it into a double and the fault becomes one of type, not of value.
    const Case cases[] = {
        { "two missing",
          { { "theme", std::nullopt }, { "schemaVersion", std::nullopt } },
          "missing field `schemaVersion`" },
        { "theme null", { { "theme", json(nullptr) } }, "invalid type: null, expected a string" },
        { "u32 too big",
          { { "historyLimit", json(4294967296u) } },
          "invalid value: integer `4294967296`, expected u32" },
        { "u32 negative", { { "historyLimit", json(-1) } }, "invalid value: integer `-1`, expected u32" },
        { "u32 float",
          { { "historyLimit", parse_json("100.0") } },
          "invalid type: floating point `100.0`, expected u32" },
        { "u32 exponent",
          { { "modelIdleUnloadMin", parse_json("3e2") } },
          "invalid type: floating point `300.0`, expected u32" },
        { "u64 negative", { { "holdDelayMs", json(-5) } }, "invalid value: integer `-5`, expected u64" },
        { "u64 beyond 64 bits",
          { { "holdDelayMs", parse_json("18446744073709551616") } },
          "invalid type: floating point `1.8446744073709552e+19`, expected u64" },
        { "f32 string", { { "soundVolume", json("0.5") } }, "invalid type: string \"0.5\", expected f32" },
        { "f32 null", { { "soundVolume", json(nullptr) } }, "invalid type: null, expected f32" },
        { "bool", { { "debugMode", json(0) } }, "invalid type: integer `0`, expected a boolean" },
        { "list null", { { "spokenLanguages", json(nullptr) } }, "invalid type: null, expected a sequence" },
        { "list element",
          { { "customWords", parse_json(R"(["a",5])") } },
          "invalid type: integer `5`, expected a string" },
        { "byte order",
          { { "theme", json(5) }, { "historyLimit", json("x") } },
          "invalid type: string \"x\", expected u32" },
        { "byte order of names",
          { { "theme", json(5) }, { "accelerator", json(1) }, { "activationMode", json(2) } },
          "invalid type: integer `1`, expected a string" },
        { "wrong before missing",
          { { "theme", json(5) }, { "schemaVersion", std::nullopt } },
          "invalid type: integer `5`, expected a string" },
        { "stored name ignored",
          { { "holdDelayMs", std::nullopt }, { "hold_delay_ms", json(600) }, { "HoldDelayMs", json(600) } },
          "missing field `holdDelayMs`" },
        { "nested error passes", { { "cleanup", parse_json(R"({"enabled":true})") } }, "missing field `provider`" },
        { "shortcut null",
          { { "shortcut", json(nullptr) } },
          "invalid type: null, expected internally tagged enum UiTrigger" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = decode_ui_settings(default_object_with(c.members));
        // Fatal for the whole test, because asking a successful result for its error is undefined.
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message(), c.error);
    }
}

// The accepting side of the limits in the test before: the largest and smallest integers, the
// rounding of the volume, and the ways an optional can be absent.
TEST(DecodeUiSettings, AcceptsTheEdgesOfEachShape)
{
    // A fatal assertion needs a function that returns nothing, so this lambda records a plain
    // failure and falls back to an empty record, which keeps the caller's comparison well defined.
    auto read = [](const std::vector<Member>& members) {
        auto settings = decode_ui_settings(default_object_with(members));
        EXPECT_TRUE(settings.has_value()) << settings.error().message();
        return settings.value_or(UiSettings {});
    };
    EXPECT_EQ(read({ { "historyLimit", json(4294967295u) } }).history_limit, 4294967295u);
    EXPECT_EQ(read({ { "holdDelayMs", json(0) } }).hold_delay_ms, 0u);
    EXPECT_EQ(read({ { "holdDelayMs", json(18446744073709551615u) } }).hold_delay_ms, 18446744073709551615u);
    // A JSON integer is accepted for the float field, although a float is refused for the integer
    // fields.
    EXPECT_EQ(read({ { "soundVolume", json(1) } }).sound_volume, 1.0f);
    // The largest float is about 3.4e38, so 1e39 is read as an infinity of its sign and not
    // refused. Written out again, that volume would become null.
    EXPECT_EQ(read({ { "soundVolume", parse_json("1e39") } }).sound_volume, std::numeric_limits<float>::infinity());
    EXPECT_EQ(read({ { "soundVolume", parse_json("-1e39") } }).sound_volume, -std::numeric_limits<float>::infinity());
    // The next float above 1 is about 1.00000012, so 1.00000001 is nearer to 1 and rounds to it.
    EXPECT_EQ(read({ { "soundVolume", parse_json("1.00000001") } }).sound_volume, 1.0f);
    EXPECT_TRUE(read({ { "spokenLanguages", json::array() } }).spoken_languages.empty());
    // For an optional member, removal and an explicit null give the same result.
    EXPECT_FALSE(read({ { "modelId", std::nullopt } }).model_id.has_value());
    EXPECT_FALSE(read({ { "modelId", json(nullptr) } }).model_id.has_value());
    EXPECT_FALSE(read({ { "pasteLastShortcut", std::nullopt } }).paste_last_shortcut.has_value());
    // An unknown key is passed over with whatever is nested in it; comparing the whole record
    // shows that it disturbed nothing else.
    EXPECT_EQ(read({ { "unknown", parse_json(R"({"deep":[1,{"x":null}]})") } }), default_view());
    EXPECT_EQ(read({ { "lastSeenVersion", json("0.9") } }).last_seen_version, "0.9");
}
