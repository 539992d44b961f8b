// The earlier product's two files decoded strictly, and the text form of its keys.

#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-store/mossline_files.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tobrin::store;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;

namespace {

// Expected result shared by the object row and the array row, so both forms must decode to the
// same record. The text values all differ, so a decoder that put two of them in each other's place
// would fail the comparison.
MlConfig every_config_key()
{
    // Designated initializers must follow the declaration order of MlConfig. The array row lists
    // its thirteen values in this same order, so moving a field in the struct touches both places.
    return MlConfig {
        .mode = "claude",
        .gemini_api_key = "g",
        .claude_api_key = "c",
        .openai_api_key = "o",
        .hold_threshold_ms = 450,
        .system_prompt = "Tidy it",
        .hotkey_preset = "ctrl_right",
        .hotkey_main_key = "alt_left",
        .hotkey_secondary_key = "space",
        .enable_macos_combos = true,
        .gemini_model = "gemini-2.5-pro",
        .offline_language = "ar",
        .audio_device = "USB Mic",
    };
}

struct ConfigCase {
    std::string_view name;
    std::string text;
    // Picks the branch in the loop below: a value means the decode must succeed and compare equal
    // to it, and nullopt means it must be refused.
    std::optional<MlConfig> expected; // none: a Json error
    // Left empty by rows that succeed. A row that is refused has to name a part, because an empty
    // one is found in every message and would check nothing.
    std::string_view error_part {};   // a part of the error's message
};

} // namespace

TEST(MosslineConfig, DecodesBothFormsAndRefusesWhatItCannotTrust)
{
    // Every field except the mode keeps its default, which is what a short array or an object with
    // one known key must leave behind.
    MlConfig only_mode;
    only_mode.mode = "gemini";
    MlConfig max_hold;
    // 2^64 - 1 is 18446744073709551615, the last hold time accepted. The row ending in 616 is one
    // higher and must be refused, not wrapped to 0.
    max_hold.hold_threshold_ms = std::numeric_limits<std::uint64_t>::max();
    // Unknown keys are skipped even when repeated, while a known key given twice is an error. Null
    // counts as the default for the hold time but is refused for a text. In the array that is too
    // long, the first thirteen values would all be accepted, null hold time included, so only the
    // fourteenth can cause the refusal.
    const ConfigCase cases[] = {
        { "empty object", "{}", MlConfig {} },
        { "every key",
          R"({"mode":"claude","gemini_api_key":"g","claude_api_key":"c","openai_api_key":"o",
              "hold_threshold_ms":450,"system_prompt":"Tidy it","hotkey_preset":"ctrl_right",
              "hotkey_main_key":"alt_left","hotkey_secondary_key":"space","enable_macos_combos":true,
              "gemini_model":"gemini-2.5-pro","offline_language":"ar","audio_device":"USB Mic"})",
          every_config_key() },
        { "every key in order",
          R"(["claude","g","c","o",450,"Tidy it","ctrl_right","alt_left","space",true,"gemini-2.5-pro","ar","USB Mic"])",
          every_config_key() },
        { "a short array", R"(["gemini"])", only_mode },
        { "unknown keys, even twice", R"({"theme":[1,{"a":null}],"theme":2,"mode":"gemini"})", only_mode },
        { "hold time null", R"({"hold_threshold_ms":null})", MlConfig {} },
        { "largest hold time", R"({"hold_threshold_ms":18446744073709551615})", max_hold },
        { "byte-order mark", "\xEF\xBB\xBF{}", std::nullopt, "byte-order mark" },
        { "a key of the record twice", R"({"mode":"gemini","mode":"claude"})", std::nullopt, "duplicate field `mode`" },
        { "a null text", R"({"audio_device":null})", std::nullopt, "invalid type: null, expected a string" },
        { "negative hold time", R"({"hold_threshold_ms":-1})", std::nullopt, "`hold_threshold_ms`" },
        { "hold time with a fraction", R"({"hold_threshold_ms":2.5})", std::nullopt, "`hold_threshold_ms`" },
        { "hold time beyond 64 bits", R"({"hold_threshold_ms":18446744073709551616})", std::nullopt,
          "`hold_threshold_ms`" },
        { "a flag as text", R"({"enable_macos_combos":"yes"})", std::nullopt, "expected a boolean" },
        { "an array too long", R"(["","","","",null,"","","","",false,"","","",""])", std::nullopt,
          "invalid length 14, expected struct MlConfig with 13 elements" },
        { "not a record", R"("gemini")", std::nullopt, "invalid type: a string, expected struct MlConfig" },
        { "not JSON", "{mode: gemini}", std::nullopt, "malformed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_mossline_config(c.text);
        if (c.expected) {
            // ASSERT leaves the whole test at the first failure, so the optional is never
            // dereferenced without a value. The message after << is evaluated only on failure,
            // when there is an error to read.
            ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
            EXPECT_EQ(*decoded, *c.expected);
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().kind(), StoreErrorKind::Json);
            EXPECT_TRUE(decoded.error().message().starts_with("invalid JSON: ")) << decoded.error().message();
            // Only a part is matched, so the rest of the wording may change without breaking the
            // row.
            EXPECT_NE(decoded.error().message().find(c.error_part), std::string::npos) << decoded.error().message();
        }
    }
}

// One bad entry refuses the whole file: in the null text row entry 0 is good, yet no entries are
// returned. Entries count from zero, so "entry 1" is the second.
TEST(MosslineHistory, DecodesEntriesInBothFormsAndFailsTheFileForOneBadEntry)
{
    struct Case {
        std::string_view name;
        std::string text;
        std::optional<std::vector<MlEntry>> expected;
        std::string_view error_part {};
    };
    // A positional entry runs timestamp, text, mode, while MlEntry is initialized as text, mode,
    // timestamp: [-5,"hi","gemini"] becomes { "hi", "gemini", -5 }. The file's own positional form
    // is an array whose first element is the list of entries, so a bare array of entries fails,
    // its first element being an object. Forms may be mixed within one list.
    const Case cases[] = {
        { "empty object", "{}", std::vector<MlEntry> {} },
        { "no entries", R"({"entries":[],"version":3})", std::vector<MlEntry> {} },
        { "entry without a mode", R"({"entries":[{"text":"hello","timestamp":100}]})",
          std::vector<MlEntry> { { "hello", "", 100 } } },
        { "positional file and entry", R"([[[-5,"hi","gemini"],{"mode":"openai"}]])",
          std::vector<MlEntry> { { "hi", "gemini", -5 }, { "", "openai", 0 } } },
        { "smallest timestamp", R"({"entries":[{"timestamp":-9223372036854775808}]})",
          std::vector<MlEntry> { { "", "", std::numeric_limits<std::int64_t>::min() } } },
        { "a bare array of entries", R"([{"text":"a","timestamp":1}])", std::nullopt,
          "expected a sequence of struct MlEntry" },
        { "a null text", R"({"entries":[{"text":"ok"},{"text":null}]})", std::nullopt, "entry 1" },
        { "a timestamp with a fraction", R"({"entries":[{"timestamp":1.5}]})", std::nullopt, "`timestamp`" },
        { "a timestamp beyond 63 bits", R"({"entries":[{"timestamp":9223372036854775808}]})", std::nullopt,
          "`timestamp`" },
        { "an entry key twice", R"({"entries":[{"text":"a","text":"b"}]})", std::nullopt, "duplicate field `text`" },
        { "entries twice", R"({"entries":[],"entries":[]})", std::nullopt, "duplicate field `entries`" },
        { "entries as an object", R"({"entries":{}})", std::nullopt, "invalid type: an object" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_mossline_history(c.text);
        if (c.expected) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
            EXPECT_EQ(decoded->entries, *c.expected);
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().kind(), StoreErrorKind::Json);
            // Unlike the config test, this one does not check for the "invalid JSON: " prefix.
            EXPECT_NE(decoded.error().message().find(c.error_part), std::string::npos) << decoded.error().message();
        }
    }
}

TEST(MosslineFiles, AFileThatCannotBeReadIsAFileError)
{
    TempFolder folder;
    // The byte FF never occurs in UTF-8. It sits inside otherwise well-formed JSON, so the
    // encoding check has to refuse it, as a file error and not a JSON one.
    write_text(folder / "config.json", "{\"mode\":\"gemini\xFF\"}");
    // A folder under the file's name gives a path that exists but cannot be read as a file.
    std::filesystem::create_directories(folder / "history.json");

    auto config = read_mossline_config(folder / "config.json");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().message(), "file error: stream did not contain valid UTF-8");

    auto folder_read = read_mossline_history(folder / "history.json");
    ASSERT_FALSE(folder_read.has_value());
    EXPECT_EQ(folder_read.error().kind(), StoreErrorKind::Io);

    auto missing = read_mossline_history(folder / "nothing.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), StoreErrorKind::Io);

    // A sparse terabyte is refused by its size, not read into memory.
    for (const char* name : { "huge-config.json", "huge-history.json" }) {
        // The file must exist first, since resize_file only changes the length of an existing one.
        write_text(folder / name, "{}");
        std::filesystem::resize_file(folder / name, std::uintmax_t(1) << 40);
    }
    // The list holds its own error objects, so they outlive the temporary results they are taken
    // from. Both readers must give the same message.
    for (const auto& huge : { read_mossline_config(folder / "huge-config.json").error(),
                              read_mossline_history(folder / "huge-history.json").error() }) {
        EXPECT_EQ(huge.kind(), StoreErrorKind::Io);
        EXPECT_EQ(huge.message(), "file error: file too large");
    }

    // The name history.json is already taken by the folder above, so the readable file needs
    // another one.
    write_text(folder / "history.json.real", R"({"entries":[{"text":"x","timestamp":7}]})");
    auto read = read_mossline_history(folder / "history.json.real");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    // The parentheses keep the commas inside the braces from being split into macro arguments.
    EXPECT_EQ(read->entries, (std::vector<MlEntry> { { "x", "", 7 } }));
}

// Outer white space is trimmed first, then a leading "dpapi:" in any case decides. Text after the
// marker that is not strict base64 gives Damaged and never falls back to Plain.
TEST(StoredKey, TellsPlainKeysFromSealedOnesByTheMarkerInAnyCase)
{
    struct Case {
        std::string_view stored;
        StoredKey::Form form;
        std::string value; // the plain key or the sealed bytes
    };
    // "YQ==" holds the one byte "a". "YR==" would give the same byte but leaves its unused low
    // bits at 0001 instead of zero, so it is refused. Missing padding, data after padding, inner
    // spaces and the URL alphabet's "-" are refused too. The marker alone is Sealed with no bytes,
    // and without its colon, or further into the text, it is part of a plain key.
    const Case cases[] = {
        { "", StoredKey::Form::None, "" },
        { " \t\u3000 ", StoredKey::Form::None, "" },
        { "  sk-plain  ", StoredKey::Form::Plain, "sk-plain" },
        { "DPAPI:YQ==", StoredKey::Form::Sealed, "a" },
        { "Dpapi:YWJj", StoredKey::Form::Sealed, "abc" },
        { "DPAPI:sk-not-base64", StoredKey::Form::Damaged, "" },
        { "dpapi", StoredKey::Form::Plain, "dpapi" },
        { "sk-dpapi:YQ==", StoredKey::Form::Plain, "sk-dpapi:YQ==" },
        { "dpapi:YWJj", StoredKey::Form::Sealed, "abc" },
        { " dpapi:YQ== ", StoredKey::Form::Sealed, "a" },
        { "dpapi:", StoredKey::Form::Sealed, "" },
        { "dpapi:YQ", StoredKey::Form::Damaged, "" },
        { "dpapi:YQ=", StoredKey::Form::Damaged, "" },
        { "dpapi:YR==", StoredKey::Form::Damaged, "" },
        { "dpapi:YW Jj", StoredKey::Form::Damaged, "" },
        { "dpapi:not base64!", StoredKey::Form::Damaged, "" },
        { "dpapi:YQ==YQ==", StoredKey::Form::Damaged, "" },
        { "dpapi:YW-j", StoredKey::Form::Damaged, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto key = parse_stored_key(c.stored);
        EXPECT_EQ(key.form, c.form);
        // Sealed rows compare the decoded bytes and the others the text, so None and Damaged must
        // also leave the text empty.
        EXPECT_EQ(c.form == StoredKey::Form::Sealed ? key.sealed : key.text, c.value);
    }
}
