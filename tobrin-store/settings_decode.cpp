/*
 * Turns a parsed JSON tree into the settings records, or into a DecodeError that names the first
 * thing that did not fit. Small decoders check one JSON kind each, and the list and optional
 * helpers wrap them. A record decoder starts from a default-constructed local, builds a table of
 * Field entries that write into it by reference, and lets decode_record match the stored keys or
 * array positions against that table. Errors are handed up unchanged, so a failure deep in the
 * tree becomes the result of the outermost call and the half-filled record is dropped. Nothing is
 * kept between calls.
 */
#include "tobrin-store/settings_decode.h"

#include "tobrin-base/json_text.h"
#include "tobrin-store/enum_words.h"

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <span>

namespace tobrin::store {

namespace {

using nlohmann::json;

// Returns the bare std::unexpected instead of a Decoded, so that one helper can be returned from
// decoders of every result type.
std::unexpected<DecodeError> unexpected_value(const json& found, std::string_view expected)
{
    return std::unexpected(
        DecodeError(DecodeErrorKind::WrongType,
                    fmt::format("invalid type: {}, expected {}", base::json_kind_description(found), expected)));
}

// The counterpart of unexpected_value for the Invalid kind: unknown words, numbers out of range,
// wrong lengths and missing fields end here.
std::unexpected<DecodeError> decode_failure(std::string message)
{
    return std::unexpected(DecodeError(DecodeErrorKind::Invalid, std::move(message)));
}

// --- plain values -----------------------------------------------------------------

Decoded<bool> decode_bool(const json& value)
{
    // Only the literals true and false pass; 0, 1 and "true" are refused instead of being
    // converted.
    if (!value.is_boolean())
        return unexpected_value(value, "a boolean");
    return value.get<bool>();
}

// Only a literal without sign, fraction or exponent is an unsigned integer: "150.0",
// "-0" and anything too large for 64 bits were classified otherwise by the reader.
template<class T>
Decoded<T> decode_unsigned(const json& value)
{
    if (!value.is_number_unsigned())
        return unexpected_value(value, "an unsigned integer");
    // The number is read at full width so that the range check comes before the narrowing. With T
    // as a 32-bit type, 4294967296 is refused here; the cast alone would have turned it into 0.
    auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<T>::max())
        return decode_failure(
            fmt::format("invalid value: {}, expected at most {}", number, std::numeric_limits<T>::max()));
    return static_cast<T>(number);
}

Decoded<float> decode_f32(const json& value)
{
    // Integer literals count as numbers too, so a stored 1 decodes to 1.0f.
    if (!value.is_number())
        return unexpected_value(value, "a number");
    return static_cast<float>(value.get<double>());
}

Decoded<std::string> decode_text(const json& value)
{
    if (!value.is_string())
        return unexpected_value(value, "a string");
    return value.get<std::string>();
}

// A plain function pointer, so an element decoder has to be a free function or a lambda without
// captures.
template<class T>
using Decoder = Decoded<T> (*)(const json&);

template<class T>
Decoded<std::optional<T>> decode_optional(const json& value, Decoder<T> inner)
{
    // Null is a successful decode to an empty optional, not a failure. In a record it therefore
    // overwrites the field's default, whereas a missing key leaves that default in place.
    if (value.is_null())
        return std::optional<T> {};
    auto decoded = inner(value);
    if (!decoded)
        return std::unexpected(decoded.error());
    return std::optional<T>(std::move(*decoded));
}

// Keeps the order and any duplicates of the array, and an empty array gives an empty list. There
// is no partial result: one element that does not decode discards those already read.
template<class T>
Decoded<std::vector<T>> decode_list(const json& value, Decoder<T> element)
{
    if (!value.is_array())
        return unexpected_value(value, "an array");
    std::vector<T> list;
    list.reserve(value.size());
    for (const auto& item : value) {
        auto decoded = element(item);
        if (!decoded)
            return std::unexpected(decoded.error());
        list.push_back(std::move(*decoded));
    }
    return list;
}

Decoded<std::vector<std::string>> decode_text_list(const json& value)
{
    return decode_list<std::string>(value, decode_text);
}
Decoded<std::optional<std::string>> decode_optional_text(const json& value)
{
    return decode_optional<std::string>(value, decode_text);
}
Decoded<std::optional<std::uint32_t>> decode_optional_u32(const json& value)
{
    return decode_optional<std::uint32_t>(value, decode_unsigned<std::uint32_t>);
}
// Can name decode_trigger ahead of its definition because the header declares it; that decoder
// stays outside the unnamed namespace for the same reason.
Decoded<std::optional<Trigger>> decode_optional_trigger(const json& value)
{
    return decode_optional<Trigger>(value, decode_trigger);
}

// --- enumeration words --------------------------------------------------------------

struct Word {
    std::string word;
    // Borrowed from the tree given to read_word, so a Word must not outlive that tree. A null
    // pointer means the text form was used, which keeps "days" distinct from {"days": null}, where
    // it points at a JSON null.
    const json* attached { nullptr };
};

// A word is a JSON text, or an object whose only key is the word (its value attached).
Decoded<Word> read_word(const json& value)
{
    if (value.is_string())
        return Word { value.get<std::string>(), nullptr };
    if (value.is_object()) {
        // Also catches the empty object, which has no first member for the begin() below to read.
        if (value.size() != 1)
            return decode_failure(
                fmt::format("invalid value: an object of {} keys, expected a single word", value.size()));
        // For {"days": 30} this gives the word "days" with `attached` pointing at the 30.
        return Word { value.begin().key(), &value.begin().value() };
    }
    return unexpected_value(value, "a word");
}

// Accepts a member as "word" or {"word": null}. The word is looked up before the attached value is
// checked, so an unknown word is reported as such even when it carries data.
template<class E>
Decoded<E> decode_enum_word(const json& value)
{
    auto word = read_word(value);
    if (!word)
        return std::unexpected(word.error());
    auto member = enum_from_word<E>(word->word);
    if (!member)
        return decode_failure(fmt::format("unknown variant `{}`", word->word));
    // Two kinds of null pass here: no attached value at all, and an attached JSON null. Anything
    // else, as in {"word": 1}, is refused instead of being silently dropped.
    if (word->attached != nullptr && !word->attached->is_null())
        return unexpected_value(*word->attached, "null after a word without data");
    return *member;
}

template<class E>
Decoded<std::optional<E>> decode_optional_enum_word(const json& value)
{
    // Only a bare null empties the optional; {"word": null} is still that word.
    return decode_optional<E>(value, decode_enum_word<E>);
}

// --- records ------------------------------------------------------------------------

struct Field {
    // Does not own its characters. The macros below pass string literals, which live as long as
    // the program.
    std::string_view key;
    // Hides the type of the field, so that one table can hold decoders for texts, numbers and
    // nested records alike. It holds a reference to the record being filled and must not be called
    // once that record is gone.
    std::function<Decoded<void>(const json&)> decode;
    // Concerns presence only: a required text may still be empty, and a present value is judged by
    // its decoder.
    bool required { false };
};

// Turns a typed result into the Decoded<void> that a Field returns. The target is written only on
// success, so a failed decode leaves the default in it.
template<class T>
Decoded<void> assign(T& target, Decoded<T> decoded)
{
    if (!decoded)
        return std::unexpected(decoded.error());
    target = std::move(*decoded);
    return {};
}

// A record comes as an object (known keys decoded, others skipped, missing ones left
// at their defaults) or as an array of its field values in field order.
Decoded<void> decode_record(const json& value, std::span<const Field> fields, std::string_view what)
{
    // Indexed like `fields`, whichever form the value has, so the check for required fields at the
    // end serves both.
    std::vector<bool> present(fields.size(), false);
    if (value.is_object()) {
        // Walks the stored members and not the table, so the error returned is that of the first
        // bad member in the object's own order. A key that matches no entry falls through the
        // inner loop and is ignored.
        for (auto member = value.begin(); member != value.end(); ++member) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != member.key())
                    continue;
                present[i] = true;
                if (auto decoded = fields[i].decode(member.value()); !decoded)
                    return decoded;
                break;
            }
        }
    } else if (value.is_array()) {
        // Must come before the loop, which uses the array index to address `fields`. Only longer
        // arrays are refused: a Replacement stored as ["a"] sets `from` and leaves `to` at its
        // default.
        if (value.size() > fields.size())
            return decode_failure(fmt::format("invalid length {}, expected {} with at most {} elements", value.size(),
                                              what, fields.size()));
        for (std::size_t i = 0; i < value.size(); ++i) {
            present[i] = true;
            if (auto decoded = fields[i].decode(value[i]); !decoded)
                return decoded;
        }
    } else {
        return unexpected_value(value, what);
    }
    // Runs after all present values have decoded, so a bad value is reported ahead of a missing
    // one. A CustomSound given as {"file": "a.wav"} or as ["a.wav"] fails here with "missing field
    // `name`".
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !present[i])
            return decode_failure(fmt::format("missing field `{}`", fields[i].key));
    return {};
}

// The member's name doubles as the JSON key through #name, so renaming a struct member changes
// which key is read. The lambda captures the record by reference, which is why each table is built
// next to its local record and used before that record is returned.
#define TOBRIN_FIELD(record, name, decoder) \
    Field \
    { \
#name, [&](const json& v) { return assign(record.name, decoder(v)); }, false \
    }
// The same entry with the required flag set, for fields that have no usable default when the key
// is absent.
#define TOBRIN_REQUIRED_FIELD(record, name, decoder) \
    Field \
    { \
#name, [&](const json& v) { return assign(record.name, decoder(v)); }, true \
    }

Decoded<Profile> decode_profile(const json& value)
{
    Profile profile;
    // The order of the entries is part of the stored format, because the array form is matched by
    // position. Inserting or moving an entry would change what existing arrays mean; one added at
    // the end would not.
    const Field fields[] = {
        TOBRIN_FIELD(profile, name, decode_text),
        TOBRIN_FIELD(profile, trigger, decode_optional_trigger),
        TOBRIN_FIELD(profile, spoken_languages, decode_text_list),
        TOBRIN_FIELD(profile, engine_mode, decode_enum_word<EngineMode>),
        TOBRIN_FIELD(profile, model_id, decode_optional_text),
        TOBRIN_FIELD(profile, cleanup_prompt_id, decode_optional_text),
    };
    if (auto decoded = decode_record(value, fields, "struct Profile"); !decoded)
        return std::unexpected(decoded.error());
    return profile;
}

// Both fields are required, so an empty object fails. A null is handled before this point, by
// decode_custom_sound_setting.
Decoded<CustomSound> decode_custom_sound(const json& value)
{
    CustomSound sound;
    const Field fields[] = {
        TOBRIN_REQUIRED_FIELD(sound, file, decode_text),
        TOBRIN_REQUIRED_FIELD(sound, name, decode_text),
    };
    if (auto decoded = decode_record(value, fields, "struct CustomSound"); !decoded)
        return std::unexpected(decoded.error());
    return sound;
}

// No field is required, so {} and [] both decode to a default Replacement.
Decoded<Replacement> decode_replacement(const json& value)
{
    Replacement replacement;
    const Field fields[] = {
        TOBRIN_FIELD(replacement, from, decode_text),
        TOBRIN_FIELD(replacement, to, decode_text),
    };
    if (auto decoded = decode_record(value, fields, "struct Replacement"); !decoded)
        return std::unexpected(decoded.error());
    return replacement;
}

Decoded<Snippet> decode_snippet(const json& value)
{
    Snippet snippet;
    const Field fields[] = {
        TOBRIN_FIELD(snippet, trigger, decode_text),
        TOBRIN_FIELD(snippet, text, decode_text),
    };
    if (auto decoded = decode_record(value, fields, "struct Snippet"); !decoded)
        return std::unexpected(decoded.error());
    return snippet;
}

Decoded<std::vector<PromptSetting>> decode_prompt_list(const json& value)
{
    return decode_list<PromptSetting>(value, decode_prompt_setting);
}

// The variant's fields after its tag, from an object (tag under "type") or an array.
Decoded<Trigger> decode_trigger_fields(std::string_view tag, const json& value)
{
    // Whatever is not "modifier" is taken as a combo below. That holds only because both callers
    // pass a tag that decode_trigger_tag has already accepted.
    if (tag == "modifier") {
        Trigger::Modifier modifier;
        const Field fields[] = { TOBRIN_REQUIRED_FIELD(modifier, key, decode_text) };
        if (auto decoded = decode_record(value, fields, "a modifier trigger"); !decoded)
            return std::unexpected(decoded.error());
        return Trigger { std::move(modifier) };
    }
    Trigger::Combo combo;
    const Field fields[] = {
        TOBRIN_REQUIRED_FIELD(combo, mods, decode_text_list),
        TOBRIN_REQUIRED_FIELD(combo, key, decode_text),
    };
    if (auto decoded = decode_record(value, fields, "a combo trigger"); !decoded)
        return std::unexpected(decoded.error());
    return Trigger { std::move(combo) };
}

Decoded<std::string> decode_trigger_tag(const json& value)
{
    if (!value.is_string())
        return unexpected_value(value, "the trigger type");
    auto tag = value.get<std::string>();
    // The comparison is exact and case-sensitive: "Combo" is refused.
    if (tag != "modifier" && tag != "combo")
        return decode_failure(fmt::format("unknown variant `{}`, expected `modifier` or `combo`", tag));
    return tag;
}

} // namespace

Decoded<Trigger> decode_trigger(const json& value)
{
    // The object form carries tag and fields side by side, as in {"type": "combo", "mods":
    // ["ctrl"], "key": "v"}.
    if (value.is_object()) {
        auto type = value.find("type");
        if (type == value.end())
            return decode_failure("missing field `type`");
        auto tag = decode_trigger_tag(*type);
        if (!tag)
            return std::unexpected(tag.error());
        // "type" itself is not a field of either variant, so the record skips it.
        return decode_trigger_fields(*tag, value);
    }
    if (value.is_array()) {
        // front() below needs at least one element.
        if (value.empty())
            return decode_failure("invalid length 0, expected a trigger");
        auto tag = decode_trigger_tag(value.front());
        if (!tag)
            return std::unexpected(tag.error());
        // Counts the elements after the tag, and the match must be exact: ["combo", ["ctrl"], "v"]
        // has 3 - 1 = 2 and passes, while ["modifier", "a", "b"] also has 2 but wants 1.
        std::size_t wanted = *tag == "modifier" ? 1 : 2;
        if (value.size() - 1 != wanted)
            return decode_failure(fmt::format("invalid length {}, expected {}", value.size() - 1, wanted));
        // decode_record matches an array by position from index 0, so the tag has to go first.
        // ["combo", ["ctrl"], "v"] is copied to [["ctrl"], "v"], which lines up with `mods` and
        // `key`.
        json fields = json::array();
        for (std::size_t i = 1; i < value.size(); ++i)
            fields.push_back(value[i]);
        return decode_trigger_fields(*tag, fields);
    }
    return unexpected_value(value, "a trigger");
}

Decoded<ShortcutSettings> decode_shortcut_settings(const json& value)
{
    ShortcutSettings shortcut;
    // The trigger is not optional here, unlike in a profile: a stored null fails the shortcut,
    // while a missing key keeps the default trigger.
    const Field fields[] = {
        TOBRIN_FIELD(shortcut, trigger, decode_trigger),
        TOBRIN_FIELD(shortcut, activation, decode_enum_word<ActivationMode>),
        TOBRIN_FIELD(shortcut, hold_delay_ms, decode_unsigned<std::uint64_t>),
        TOBRIN_FIELD(shortcut, lock_key, decode_text),
        TOBRIN_FIELD(shortcut, cancel_key, decode_text),
    };
    if (auto decoded = decode_record(value, fields, "struct ShortcutSettings"); !decoded)
        return std::unexpected(decoded.error());
    return shortcut;
}

Decoded<std::vector<Profile>> decode_profiles(const json& value)
{
    // One bad profile fails the list. The merge in settings_file.cpp descends only into objects,
    // so it then drops the whole stored list and not just that profile.
    return decode_list<Profile>(value, decode_profile);
}

Decoded<std::optional<CustomSound>> decode_custom_sound_setting(const json& value)
{
    return decode_optional<CustomSound>(value, decode_custom_sound);
}

Decoded<CustomSounds> decode_custom_sounds_setting(const json& value)
{
    CustomSounds sounds;
    const Field fields[] = {
        TOBRIN_FIELD(sounds, start, decode_custom_sound_setting),
        TOBRIN_FIELD(sounds, stop, decode_custom_sound_setting),
        TOBRIN_FIELD(sounds, cancel, decode_custom_sound_setting),
    };
    if (auto decoded = decode_record(value, fields, "struct CustomSounds"); !decoded)
        return std::unexpected(decoded.error());
    return sounds;
}

// Has its own decoder because one of its words carries data: "forever" and "never" stand alone,
// while "days" comes as {"days": 30}. The general enumeration decoder would refuse the 30.
Decoded<AudioRetention> decode_audio_retention(const json& value)
{
    auto word = read_word(value);
    if (!word)
        return std::unexpected(word.error());
    if (word->word == "forever" || word->word == "never") {
        if (word->attached != nullptr && !word->attached->is_null())
            return unexpected_value(*word->attached, "null after a word without data");
        return word->word == "forever" ? AudioRetention::forever() : AudioRetention::never();
    }
    if (word->word != "days")
        return decode_failure(fmt::format("unknown variant `{}`, expected `forever`, `days` or `never`", word->word));
    // Catches the plain text "days" before the pointer is followed. {"days": null} gets past this
    // check and fails in decode_unsigned as a wrong type.
    if (word->attached == nullptr)
        return decode_failure("invalid type: unit variant, expected a day count");
    // The count must be an unsigned integer of at most 4294967295. Zero is accepted here and
    // passed on as it is.
    auto count = decode_unsigned<std::uint32_t>(*word->attached);
    if (!count)
        return std::unexpected(count.error());
    return AudioRetention::days(*count);
}

Decoded<std::vector<Replacement>> decode_replacements(const json& value)
{
    return decode_list<Replacement>(value, decode_replacement);
}

Decoded<std::vector<Snippet>> decode_snippets(const json& value)
{
    return decode_list<Snippet>(value, decode_snippet);
}

Decoded<PromptSetting> decode_prompt_setting(const json& value)
{
    PromptSetting prompt;
    // All three are required and checked in this order, so {} is reported as missing `id`.
    const Field fields[] = {
        TOBRIN_REQUIRED_FIELD(prompt, id, decode_text),
        TOBRIN_REQUIRED_FIELD(prompt, name, decode_text),
        TOBRIN_REQUIRED_FIELD(prompt, prompt, decode_text),
    };
    if (auto decoded = decode_record(value, fields, "struct PromptSetting"); !decoded)
        return std::unexpected(decoded.error());
    return prompt;
}

// A single custom prompt without its required keys fails the whole record. Since this is stored as
// an object, the merge in settings_file.cpp can then retry it key by key, so the other cleanup
// values may survive.
Decoded<CleanupSettings> decode_cleanup_settings(const json& value)
{
    CleanupSettings cleanup;
    const Field fields[] = {
        TOBRIN_FIELD(cleanup, enabled, decode_bool),
        TOBRIN_FIELD(cleanup, provider, decode_enum_word<CleanupProvider>),
        TOBRIN_FIELD(cleanup, base_url, decode_text),
        TOBRIN_FIELD(cleanup, model, decode_text),
        TOBRIN_FIELD(cleanup, prompt_id, decode_text),
        TOBRIN_FIELD(cleanup, custom_prompts, decode_prompt_list),
    };
    if (auto decoded = decode_record(value, fields, "struct CleanupSettings"); !decoded)
        return std::unexpected(decoded.error());
    return cleanup;
}

// Adds nothing of its own to decode_settings_object. The merge calls it after each value it tries,
// so its cost is paid once per stored key and not once per load.
Decoded<Settings> decode_settings_value(const json& value)
{
    return decode_settings_object(value);
}

Decoded<Settings> decode_settings_object(const json& value)
{
    // decode_record would also take an array, and an empty one would then pass as a complete set
    // of defaults. This check keeps the positional form out at the top level.
    if (!value.is_object())
        return unexpected_value(value, "the settings object");
    Settings s;
    // As only an object gets this far, entries are found by key and their order has no effect on
    // the result. None is required, so {} decodes to a default-constructed Settings.
    // `schema_version` is read like any other number and is not compared with anything here.
    const Field fields[] = {
        TOBRIN_FIELD(s, schema_version, decode_unsigned<std::uint32_t>),
        TOBRIN_FIELD(s, shortcut, decode_shortcut_settings),
        TOBRIN_FIELD(s, profiles, decode_profiles),
        TOBRIN_FIELD(s, paste_last_shortcut, decode_optional_trigger),
        TOBRIN_FIELD(s, microphone_id, decode_optional_text),
        TOBRIN_FIELD(s, other_audio, decode_enum_word<OtherAudio>),
        TOBRIN_FIELD(s, keep_mic_ready, decode_bool),
        TOBRIN_FIELD(s, sounds_enabled, decode_bool),
        TOBRIN_FIELD(s, sound_volume, decode_f32),
        TOBRIN_FIELD(s, custom_sounds, decode_custom_sounds_setting),
        TOBRIN_FIELD(s, spoken_languages, decode_text_list),
        TOBRIN_FIELD(s, selected_model_id, decode_optional_text),
        TOBRIN_FIELD(s, engine_mode, decode_enum_word<EngineMode>),
        TOBRIN_FIELD(s, gemini_model, decode_text),
        TOBRIN_FIELD(s, translate_to_english, decode_bool),
        TOBRIN_FIELD(s, use_gpu, decode_bool),
        TOBRIN_FIELD(s, gpu_device, decode_optional_u32),
        TOBRIN_FIELD(s, chinese_script, decode_optional_enum_word<ChineseScript>),
        TOBRIN_FIELD(s, model_idle_unload_minutes, decode_unsigned<std::uint32_t>),
        TOBRIN_FIELD(s, insert_mode, decode_enum_word<InsertMode>),
        TOBRIN_FIELD(s, trailing_space, decode_bool),
        TOBRIN_FIELD(s, auto_submit, decode_optional_enum_word<AutoSubmit>),
        TOBRIN_FIELD(s, clipboard_restore_delay_ms, decode_unsigned<std::uint64_t>),
        TOBRIN_FIELD(s, paste_key, decode_enum_word<PasteKey>),
        TOBRIN_FIELD(s, after_command_enabled, decode_bool),
        TOBRIN_FIELD(s, after_command, decode_text),
        TOBRIN_FIELD(s, overlay_position, decode_enum_word<OverlayPosition>),
        TOBRIN_FIELD(s, overlay_style, decode_enum_word<OverlayStyle>),
        TOBRIN_FIELD(s, theme, decode_enum_word<Theme>),
        TOBRIN_FIELD(s, ui_language, decode_optional_text),
        TOBRIN_FIELD(s, start_at_login, decode_bool),
        TOBRIN_FIELD(s, start_hidden, decode_bool),
        TOBRIN_FIELD(s, show_tray_icon, decode_bool),
        TOBRIN_FIELD(s, check_updates, decode_bool),
        TOBRIN_FIELD(s, debug_mode, decode_bool),
        TOBRIN_FIELD(s, history_limit, decode_optional_u32),
        TOBRIN_FIELD(s, audio_retention, decode_audio_retention),
        TOBRIN_FIELD(s, custom_words, decode_text_list),
        TOBRIN_FIELD(s, replacements, decode_replacements),
        TOBRIN_FIELD(s, snippets, decode_snippets),
        TOBRIN_FIELD(s, remove_fillers, decode_bool),
        TOBRIN_FIELD(s, cleanup, decode_cleanup_settings),
        TOBRIN_FIELD(s, onboarding_done, decode_bool),
        TOBRIN_FIELD(s, mossline_import_done, decode_bool),
        TOBRIN_FIELD(s, last_seen_version, decode_optional_text),
    };
    // Stops the build when an entry is added or dropped without changing the number. It counts the
    // table only: a new member of Settings without an entry still compiles, and its stored key
    // would be skipped as unknown.
    static_assert(sizeof(fields) / sizeof(fields[0]) == 45);
    if (auto decoded = decode_record(value, fields, "struct Settings"); !decoded)
        return std::unexpected(decoded.error());
    return s;
}

} // namespace tobrin::store
