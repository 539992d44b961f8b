#pragma once

// Decoding of the parsed settings.json tree into the records: tolerant in form (a word
// as a text or a one-key object, a record as an object or an array of its fields in
// order, unknown keys skipped) and strict in content (one value of the wrong kind fails
// the whole value handed in). The decoders have no side effects; the lenient merge of
// loading runs them once per stored key.

#include "tobrin-base/json_reader.h"
#include "tobrin-store/settings.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::store {

// How settings.json is read: 127 levels at most, the top level counting as one; a key
// written twice keeps its last value; no byte-order mark (loading skips the one that
// is allowed before it gets here).
inline constexpr base::JsonPolicy kSettingsJsonPolicy { .duplicate_keys = base::DuplicateKeys::LastWins,
                                                        .byte_order_mark = base::ByteOrderMark::Refuse,
                                                        .max_depth = 127 };

enum class DecodeErrorKind {
    WrongType, // a value of another JSON type than the field takes
    Invalid,   // a value of the right type that the field does not take
};

// Why a settings value was refused; nothing shows or logs it.
class [[nodiscard]] DecodeError {
public:
    // `detail`: what was found and what was expected.
    DecodeError(DecodeErrorKind kind, std::string detail)
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    DecodeErrorKind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    // The fixed English text of the kind.
    std::string_view kind_text() const
    {
        switch (m_kind) {
        case DecodeErrorKind::WrongType: return "a setting has the wrong type";
        case DecodeErrorKind::Invalid: return "a setting has a value it does not take";
        }
        return "a setting has a value it does not take";
    }

    bool operator==(const DecodeError&) const = default;

private:
    DecodeErrorKind m_kind;
    std::string m_detail;
};

template<class T>
using Decoded = std::expected<T, DecodeError>;

// The record from a parsed object: absent keys take their defaults, unknown keys are
// skipped, and the first value that does not decode fails the whole record.
Decoded<Settings> decode_settings_object(const nlohmann::json&);
// What loading calls, for the stored object and for every trial of its salvage.
Decoded<Settings> decode_settings_value(const nlohmann::json&);
Decoded<ShortcutSettings> decode_shortcut_settings(const nlohmann::json&);
Decoded<std::vector<Profile>> decode_profiles(const nlohmann::json&);
Decoded<Trigger> decode_trigger(const nlohmann::json&);
Decoded<CustomSounds> decode_custom_sounds_setting(const nlohmann::json&);
Decoded<std::optional<CustomSound>> decode_custom_sound_setting(const nlohmann::json&);
Decoded<AudioRetention> decode_audio_retention(const nlohmann::json&);
Decoded<std::vector<Replacement>> decode_replacements(const nlohmann::json&);
Decoded<std::vector<Snippet>> decode_snippets(const nlohmann::json&);
Decoded<CleanupSettings> decode_cleanup_settings(const nlohmann::json&);
Decoded<PromptSetting> decode_prompt_setting(const nlohmann::json&);

} // namespace tobrin::store
