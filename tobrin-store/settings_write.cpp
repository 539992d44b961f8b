/*
 * Turns a Settings record into the indented JSON text of settings.json. render_settings_json
 * drives one PrettyWriter through the record member by member, and the helper functions write the
 * nested values into that same writer. The writer tracks the open brackets and whether a key is
 * waiting for its value, and from these it decides on commas, line breaks and indentation. Callers
 * must therefore follow each key with exactly one value and close what they open. Absent optionals
 * are written as null, so their keys stay in the file.
 */
#include "tobrin-store/settings_json.h"

#include "tobrin-base/utf8.h"
#include "tobrin-store/enum_words.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

namespace tobrin::store {

namespace {

// Writes the pretty layout of settings.json: one member or element per line, two
// spaces per level, and "[]" for an empty list.
class PrettyWriter {
public:
    // Moves the text out, so the writer is finished after this call.
    std::string take() { return std::move(m_out); }
    bool replaced_invalid_utf8() const { return m_replaced_invalid_utf8; }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // Starts a new line in the open object and leaves the value to the next call. The flag set
    // here makes that value continue on the same line.
    void key(std::string_view name)
    {
        start_item();
        write_string(name);
        m_out += ": ";
        m_value_follows_key = true;
    }

    void null() { scalar("null"); }
    void boolean(bool value) { scalar(value ? "true" : "false"); }
    void unsigned_number(std::uint64_t value) { scalar(fmt::format("{}", value)); }
    void float32(float value) { scalar(format_float32(value)); }
    void text(std::string_view value)
    {
        start_value();
        write_string(value);
    }

    // write_enum_word: a member as its word.
    template<class E>
    void word(E member)
    {
        text(enum_word(member));
    }

    // Gives the shortest form that still reads as a floating-point number. JSON has no notation
    // for NaN or infinity, so those become null.
    static std::string format_float32(float value)
    {
        if (!std::isfinite(value))
            return "null";
        // fmt gives the shortest digits that read back as the same float.
        std::string digits = fmt::format("{}", value);
        auto exponent = digits.find('e');
        if (exponent == std::string::npos) {
            // A whole number comes back without a point, so 1 becomes "1.0" while 0.5 stays as it
            // is.
            if (digits.find('.') == std::string::npos)
                digits += ".0";
            return digits;
        }
        // "1e-07" and "1e+20" are valid JSON, but "1e-7" and "1e20" are the plain forms.
        std::string mantissa = digits.substr(0, exponent);
        // The view points into digits, which must stay alive and unchanged until the result is
        // built.
        std::string_view power = std::string_view(digits).substr(exponent + 1);
        bool negative = power.starts_with('-');
        if (power.starts_with('-') || power.starts_with('+'))
            power.remove_prefix(1);
        // Strips padding zeros but keeps the last digit. For "1e-07" the power goes from "-07" to
        // "07" to "7", and with the sign put back the result is "1e-7"; "1e+20" loses its plus and
        // becomes "1e20".
        while (power.size() > 1 && power.front() == '0')
            power.remove_prefix(1);
        return fmt::format("{}e{}{}", mantissa, negative ? "-" : "", power);
    }

private:
    // One open bracket. It is empty until its first item starts, which decides both the comma
    // before an item and the line break before the closing bracket.
    struct Level {
        bool empty { true };
    };

    void open(char bracket)
    {
        // Must run before the new level is pushed, so that the bracket is placed as an item of its
        // parent and gets the parent's comma and indentation.
        start_value();
        m_out += bracket;
        m_levels.push_back({});
    }

    // Needs an open level, since it reads the innermost one.
    void close(char bracket)
    {
        bool empty = m_levels.back().empty;
        // Popped before indenting so that the closing bracket lines up with the line that opened
        // it: leaving the second level leaves one level open, which gives two spaces. An empty
        // level skips the line break and closes as "[]" or "{}".
        m_levels.pop_back();
        if (!empty) {
            m_out += '\n';
            indent();
        }
        m_out += bracket;
    }

    void scalar(std::string_view literal)
    {
        start_value();
        m_out += literal;
    }

    // A value directly after its key continues the key's line; a list element starts
    // its own.
    void start_value()
    {
        // The flag is used up by the first value after the key. For a list under a key, the
        // opening bracket consumes it and the elements inside then start lines of their own.
        if (m_value_follows_key) {
            m_value_follows_key = false;
            return;
        }
        // With no bracket open this is the outermost value, which starts the text without a line
        // break.
        if (!m_levels.empty())
            start_item();
    }

    // Writes the comma that ends the previous item, not one after the current item, so the last
    // item in a bracket has no trailing comma. Needs an open level.
    void start_item()
    {
        if (!m_levels.back().empty)
            m_out += ',';
        m_levels.back().empty = false;
        m_out += '\n';
        indent();
    }

    void indent() { m_out.append(2 * m_levels.size(), ' '); }

    void write_string(std::string_view value)
    {
        m_out += '"';
        std::size_t at = 0;
        while (at < value.size()) {
            // Plain char may be signed, in which case bytes from 0x80 up would compare as negative
            // without this cast.
            auto byte = static_cast<unsigned char>(value[at]);
            if (byte >= 0x80) {
                auto decoded = base::decode_utf8(value.substr(at));
                if (decoded.well_formed()) {
                    m_out.append(value.substr(at, decoded.size));
                } else {
                    // The text goes on after a bad sequence; the flag is the only trace that the
                    // output differs from the stored value.
                    m_out += base::kReplacementCharacter;
                    m_replaced_invalid_utf8 = true;
                }
                // Skips the whole sequence, good or bad. The loop depends on this size being at
                // least one, or it would not move forward.
                at += decoded.size;
                continue;
            }
            switch (byte) {
            case '"': m_out += "\\\""; break;
            case '\\': m_out += "\\\\"; break;
            case '\b': m_out += "\\b"; break;
            case '\t': m_out += "\\t"; break;
            case '\n': m_out += "\\n"; break;
            case '\f': m_out += "\\f"; break;
            case '\r': m_out += "\\r"; break;
            default:
                if (byte < 0x20)
                    m_out += fmt::format("\\u{:04x}", byte);
                else
                    m_out += static_cast<char>(byte);
            }
            ++at;
        }
        m_out += '"';
    }

    std::string m_out;
    std::vector<Level> m_levels;
    // True between a key and its value. If a value were left out, the next key would be written
    // straight after the colon's space, starting with a comma.
    bool m_value_follows_key { false };
    // Once set it stays set, so it speaks for the whole text and not for the last string.
    bool m_replaced_invalid_utf8 { false };
};

void write_optional_text(PrettyWriter& out, const std::optional<std::string>& value)
{
    if (value)
        out.text(*value);
    else
        out.null();
}

void write_text_list(PrettyWriter& out, const std::vector<std::string>& list)
{
    out.begin_array();
    for (const auto& item : list)
        out.text(item);
    out.end_array();
}

// The "type" member tells the two shapes apart, as both have a "key". Only a combo has "mods",
// which is written as "[]" when it holds none.
void write_trigger_json(PrettyWriter& out, const Trigger& trigger)
{
    out.begin_object();
    if (const auto* modifier = std::get_if<Trigger::Modifier>(&trigger.keys)) {
        out.key("type");
        out.text("modifier");
        out.key("key");
        out.text(modifier->key);
    } else {
        // Relies on the variant having just these two alternatives in use; std::get throws on
        // anything else.
        const auto& combo = std::get<Trigger::Combo>(trigger.keys);
        out.key("type");
        out.text("combo");
        out.key("mods");
        write_text_list(out, combo.mods);
        out.key("key");
        out.text(combo.key);
    }
    out.end_object();
}

void write_optional_trigger_json(PrettyWriter& out, const std::optional<Trigger>& trigger)
{
    if (trigger)
        write_trigger_json(out, *trigger);
    else
        out.null();
}

void write_shortcut_json(PrettyWriter& out, const ShortcutSettings& shortcut)
{
    out.begin_object();
    out.key("trigger");
    write_trigger_json(out, shortcut.trigger);
    out.key("activation");
    out.word(shortcut.activation);
    out.key("hold_delay_ms");
    out.unsigned_number(shortcut.hold_delay_ms);
    out.key("lock_key");
    out.text(shortcut.lock_key);
    out.key("cancel_key");
    out.text(shortcut.cancel_key);
    out.end_object();
}

// Keeps the order of the list. Each profile writes the same six keys, with null for a trigger,
// model or prompt that is not set.
void write_profiles_json(PrettyWriter& out, const std::vector<Profile>& profiles)
{
    out.begin_array();
    for (const auto& profile : profiles) {
        out.begin_object();
        out.key("name");
        out.text(profile.name);
        out.key("trigger");
        write_optional_trigger_json(out, profile.trigger);
        out.key("spoken_languages");
        write_text_list(out, profile.spoken_languages);
        out.key("engine_mode");
        out.word(profile.engine_mode);
        out.key("model_id");
        write_optional_text(out, profile.model_id);
        out.key("cleanup_prompt_id");
        write_optional_text(out, profile.cleanup_prompt_id);
        out.end_object();
    }
    out.end_array();
}

// A missing sound is null in place of the object, so a reader must accept both under the same key.
void write_custom_sound_json(PrettyWriter& out, const std::optional<CustomSound>& sound)
{
    if (!sound) {
        out.null();
        return;
    }
    out.begin_object();
    out.key("file");
    out.text(sound->file);
    out.key("name");
    out.text(sound->name);
    out.end_object();
}

void write_custom_sounds_json(PrettyWriter& out, const CustomSounds& sounds)
{
    out.begin_object();
    out.key("start");
    write_custom_sound_json(out, sounds.start);
    out.key("stop");
    write_custom_sound_json(out, sounds.stop);
    out.key("cancel");
    write_custom_sound_json(out, sounds.cancel);
    out.end_object();
}

template<class E>
void write_optional_enum_word(PrettyWriter& out, const std::optional<E>& member)
{
    if (member)
        out.word(*member);
    else
        out.null();
}

// Tests for presence and not for the value: a stored 0 is written as 0, and null is kept for "not
// set".
void write_optional_u32(PrettyWriter& out, const std::optional<std::uint32_t>& value)
{
    if (value)
        out.unsigned_number(*value);
    else
        out.null();
}

// Two kinds are bare words and the third is an object, so 30 days is written as an object whose
// "days" member is 30. A new kind needs its own case here: without one nothing follows the key,
// and the text is no longer valid JSON.
void write_audio_retention_json(PrettyWriter& out, const AudioRetention& retention)
{
    switch (retention.kind()) {
    case AudioRetention::Kind::Forever: out.text("forever"); return;
    case AudioRetention::Kind::Never: out.text("never"); return;
    case AudioRetention::Kind::Days:
        out.begin_object();
        out.key("days");
        out.unsigned_number(retention.day_count());
        out.end_object();
        return;
    }
}

// Written as a list of pairs and not as an object keyed by "from", which keeps the order and
// allows the same "from" twice.
void write_replacements_json(PrettyWriter& out, const std::vector<Replacement>& replacements)
{
    out.begin_array();
    for (const auto& replacement : replacements) {
        out.begin_object();
        out.key("from");
        out.text(replacement.from);
        out.key("to");
        out.text(replacement.to);
        out.end_object();
    }
    out.end_array();
}

void write_snippets_json(PrettyWriter& out, const std::vector<Snippet>& snippets)
{
    out.begin_array();
    for (const auto& snippet : snippets) {
        out.begin_object();
        out.key("trigger");
        out.text(snippet.trigger);
        out.key("text");
        out.text(snippet.text);
        out.end_object();
    }
    out.end_array();
}

void write_cleanup_json(PrettyWriter& out, const CleanupSettings& cleanup)
{
    out.begin_object();
    out.key("enabled");
    out.boolean(cleanup.enabled);
    out.key("provider");
    out.word(cleanup.provider);
    out.key("base_url");
    out.text(cleanup.base_url);
    out.key("model");
    out.text(cleanup.model);
    out.key("prompt_id");
    out.text(cleanup.prompt_id);
    // An empty prompt list still writes its key, followed by "[]".
    out.key("custom_prompts");
    out.begin_array();
    for (const auto& prompt : cleanup.custom_prompts) {
        out.begin_object();
        out.key("id");
        out.text(prompt.id);
        out.key("name");
        out.text(prompt.name);
        out.key("prompt");
        out.text(prompt.prompt);
        out.end_object();
    }
    out.end_array();
    out.end_object();
}

} // namespace

// Drops the flag for replaced bytes; a caller that must know whether text was altered needs
// render_settings_json.
std::string write_settings_json(const Settings& settings)
{
    return render_settings_json(settings).text;
}

// The order of the calls is the order of the members in the file. Each key literal is part of the
// file format, so renaming one changes what a reader has to look for. The text ends at the closing
// brace, with no line break after it.
SettingsText render_settings_json(const Settings& s)
{
    PrettyWriter out;
    out.begin_object();
    out.key("schema_version");
    out.unsigned_number(s.schema_version);
    out.key("shortcut");
    write_shortcut_json(out, s.shortcut);
    out.key("profiles");
    write_profiles_json(out, s.profiles);
    out.key("paste_last_shortcut");
    write_optional_trigger_json(out, s.paste_last_shortcut);
    out.key("microphone_id");
    write_optional_text(out, s.microphone_id);
    out.key("other_audio");
    out.word(s.other_audio);
    out.key("keep_mic_ready");
    out.boolean(s.keep_mic_ready);
    out.key("sounds_enabled");
    out.boolean(s.sounds_enabled);
    out.key("sound_volume");
    out.float32(s.sound_volume);
    out.key("custom_sounds");
    write_custom_sounds_json(out, s.custom_sounds);
    out.key("spoken_languages");
    write_text_list(out, s.spoken_languages);
    out.key("selected_model_id");
    write_optional_text(out, s.selected_model_id);
    out.key("engine_mode");
    out.word(s.engine_mode);
    out.key("gemini_model");
    out.text(s.gemini_model);
    out.key("translate_to_english");
    out.boolean(s.translate_to_english);
    out.key("use_gpu");
    out.boolean(s.use_gpu);
    out.key("gpu_device");
    write_optional_u32(out, s.gpu_device);
    out.key("chinese_script");
    write_optional_enum_word(out, s.chinese_script);
    out.key("model_idle_unload_minutes");
    out.unsigned_number(s.model_idle_unload_minutes);
    out.key("insert_mode");
    out.word(s.insert_mode);
    out.key("trailing_space");
    out.boolean(s.trailing_space);
    out.key("auto_submit");
    write_optional_enum_word(out, s.auto_submit);
    out.key("clipboard_restore_delay_ms");
    out.unsigned_number(s.clipboard_restore_delay_ms);
    out.key("paste_key");
    out.word(s.paste_key);
    out.key("after_command_enabled");
    out.boolean(s.after_command_enabled);
    out.key("after_command");
    out.text(s.after_command);
    out.key("overlay_position");
    out.word(s.overlay_position);
    out.key("overlay_style");
    out.word(s.overlay_style);
    out.key("theme");
    out.word(s.theme);
    out.key("ui_language");
    write_optional_text(out, s.ui_language);
    out.key("start_at_login");
    out.boolean(s.start_at_login);
    out.key("start_hidden");
    out.boolean(s.start_hidden);
    out.key("show_tray_icon");
    out.boolean(s.show_tray_icon);
    out.key("check_updates");
    out.boolean(s.check_updates);
    out.key("debug_mode");
    out.boolean(s.debug_mode);
    out.key("history_limit");
    write_optional_u32(out, s.history_limit);
    out.key("audio_retention");
    write_audio_retention_json(out, s.audio_retention);
    out.key("custom_words");
    write_text_list(out, s.custom_words);
    out.key("replacements");
    write_replacements_json(out, s.replacements);
    out.key("snippets");
    write_snippets_json(out, s.snippets);
    out.key("remove_fillers");
    out.boolean(s.remove_fillers);
    out.key("cleanup");
    write_cleanup_json(out, s.cleanup);
    out.key("onboarding_done");
    out.boolean(s.onboarding_done);
    out.key("mossline_import_done");
    out.boolean(s.mossline_import_done);
    out.key("last_seen_version");
    write_optional_text(out, s.last_seen_version);
    out.end_object();
    // Covers keys and values of the whole record, including nested lists, because the helpers
    // above all share this one writer.
    bool replaced = out.replaced_invalid_utf8();
    return SettingsText { out.take(), replaced };
}

} // namespace tobrin::store
