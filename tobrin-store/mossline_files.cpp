#include "tobrin-store/mossline_files.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-base/file_read.h"
#include "tobrin-base/json_reader.h"
#include "tobrin-base/json_text.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"

#include <fmt/format.h>
#include <sodium.h>

#include <functional>
#include <span>

namespace tobrin::store {

namespace {

using nlohmann::json;

// A key given twice is looked at per record (below): another key may repeat freely,
// since its value is skipped whatever it holds. The depth only keeps a hostile file
// from exhausting the stack; the records themselves nest three levels.
constexpr base::JsonPolicy kMosslineJsonPolicy {
    .duplicate_keys = base::DuplicateKeys::LastWins,
    .byte_order_mark = base::ByteOrderMark::Refuse,
    .max_depth = 128,
};

using Failure = std::unexpected<std::string>;
template<class T>
using Decoded = std::expected<T, std::string>;

Failure invalid_type(const json& found, std::string_view expected)
{
    return Failure(fmt::format("invalid type: {}, expected {}", base::json_kind_description(found), expected));
}

Decoded<void> read_text(const json& value, std::string& out)
{
    if (!value.is_string())
        return invalid_type(value, "a string");
    out = value.get<std::string>();
    return {};
}

Decoded<void> read_flag(const json& value, bool& out)
{
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    out = value.get<bool>();
    return {};
}

Decoded<void> read_optional_u64(const json& value, std::optional<std::uint64_t>& out)
{
    if (value.is_null()) {
        out.reset();
        return {};
    }
    auto number = base::json_unsigned(value);
    if (!number)
        return invalid_type(value, "an unsigned 64-bit integer or null");
    out = *number;
    return {};
}

Decoded<void> read_i64(const json& value, std::int64_t& out)
{
    auto number = base::json_signed(value);
    if (!number)
        return invalid_type(value, "a signed 64-bit integer");
    out = *number;
    return {};
}

struct MosslineField {
    std::string_view key;
    std::function<Decoded<void>(const json&)> read;
};

// A record as an object (its keys decoded, any other key skipped, a key of its own
// given twice refused) or as an array of its field values in order. A failing field is
// named in the message, so the log says where the file went wrong.
Decoded<void> decode_mossline_record(const base::JsonDocument& document, const json& value, std::string_view name,
                                     std::span<const MosslineField> fields)
{
    auto in_field = [&](std::string_view key, const std::string& why) {
        return Failure(fmt::format("{} in field `{}` of {}", why, key, name));
    };
    if (value.is_object()) {
        for (const auto& field : fields) {
            auto member = value.find(field.key);
            if (member == value.end())
                continue;
            if (document.held_twice(value, field.key))
                return Failure(fmt::format("duplicate field `{}`", field.key));
            if (auto read = field.read(*member); !read)
                return in_field(field.key, read.error());
        }
        return {};
    }
    if (value.is_array()) {
        if (value.size() > fields.size())
            return Failure(
                fmt::format("invalid length {}, expected {} with {} elements", value.size(), name, fields.size()));
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = fields[i].read(value[i]); !read)
                return in_field(fields[i].key, read.error());
        }
        return {};
    }
    return invalid_type(value, name);
}

Decoded<MlConfig> decode_config(const base::JsonDocument& document, const json& value)
{
    MlConfig config;
    const MosslineField fields[] = {
        { "mode", [&](const json& v) { return read_text(v, config.mode); } },
        { "gemini_api_key", [&](const json& v) { return read_text(v, config.gemini_api_key); } },
        { "claude_api_key", [&](const json& v) { return read_text(v, config.claude_api_key); } },
        { "openai_api_key", [&](const json& v) { return read_text(v, config.openai_api_key); } },
        { "hold_threshold_ms", [&](const json& v) { return read_optional_u64(v, config.hold_threshold_ms); } },
        { "system_prompt", [&](const json& v) { return read_text(v, config.system_prompt); } },
        { "hotkey_preset", [&](const json& v) { return read_text(v, config.hotkey_preset); } },
        { "hotkey_main_key", [&](const json& v) { return read_text(v, config.hotkey_main_key); } },
        { "hotkey_secondary_key", [&](const json& v) { return read_text(v, config.hotkey_secondary_key); } },
        { "enable_macos_combos", [&](const json& v) { return read_flag(v, config.enable_macos_combos); } },
        { "gemini_model", [&](const json& v) { return read_text(v, config.gemini_model); } },
        { "offline_language", [&](const json& v) { return read_text(v, config.offline_language); } },
        { "audio_device", [&](const json& v) { return read_text(v, config.audio_device); } },
    };
    if (auto decoded = decode_mossline_record(document, value, "struct MlConfig", fields); !decoded)
        return Failure(decoded.error());
    return config;
}

Decoded<MlEntry> decode_entry(const base::JsonDocument& document, const json& value)
{
    MlEntry entry;
    // Declaration order, which is also the positional form's.
    const MosslineField fields[] = {
        { "timestamp", [&](const json& v) { return read_i64(v, entry.timestamp); } },
        { "text", [&](const json& v) { return read_text(v, entry.text); } },
        { "mode", [&](const json& v) { return read_text(v, entry.mode); } },
    };
    if (auto decoded = decode_mossline_record(document, value, "struct MlEntry", fields); !decoded)
        return Failure(decoded.error());
    return entry;
}

Decoded<MlHistory> decode_history(const base::JsonDocument& document, const json& value)
{
    MlHistory history;
    const MosslineField fields[] = {
        { "entries",
          [&](const json& list) -> Decoded<void> {
              if (!list.is_array())
                  return invalid_type(list, "a sequence of struct MlEntry");
              history.entries.reserve(list.size());
              for (std::size_t i = 0; i < list.size(); ++i) {
                  auto entry = decode_entry(document, list[i]);
                  if (!entry)
                      return Failure(fmt::format("entry {}: {}", i, entry.error()));
                  history.entries.push_back(std::move(*entry));
              }
              return {};
          } },
    };
    if (auto decoded = decode_mossline_record(document, value, "struct MlHistory", fields); !decoded)
        return Failure(decoded.error());
    return history;
}

template<class Record>
std::expected<Record, StoreError> decode_file_text(std::string_view text,
                                                   Decoded<Record> (*decode)(const base::JsonDocument&, const json&))
{
    auto document = base::read_json_document(text, kMosslineJsonPolicy);
    if (!document) {
        const auto& error = document.error();
        return std::unexpected(StoreError::json(error.detail().empty()
                                                    ? std::string(error.kind_text())
                                                    : fmt::format("{}: {}", error.kind_text(), error.detail())));
    }
    auto record = decode(*document, document->root());
    if (!record)
        return std::unexpected(StoreError::json(std::move(record.error())));
    return std::move(*record);
}

// The earlier product's settings are kilobytes. Its history holds every dictation
// kept, a few hundred bytes each: a hundred thousand of them fill tens of megabytes.
constexpr std::size_t kMaxConfigFileBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxHistoryFileBytes = 512 * 1024 * 1024;

std::expected<std::string, StoreError> read_utf8_file(const std::filesystem::path& file, std::size_t max_bytes)
{
    auto bytes = base::read_whole_file(file, max_bytes);
    if (!bytes)
        return std::unexpected(StoreError::io(bytes.error().message()));
    if (!base::is_valid_utf8(*bytes))
        return std::unexpected(StoreError::io("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

} // namespace

std::expected<MlConfig, StoreError> decode_mossline_config(std::string_view text)
{
    return decode_file_text<MlConfig>(text, decode_config);
}

std::expected<MlHistory, StoreError> decode_mossline_history(std::string_view text)
{
    return decode_file_text<MlHistory>(text, decode_history);
}

std::expected<MlConfig, StoreError> read_mossline_config(const std::filesystem::path& file)
{
    auto text = read_utf8_file(file, kMaxConfigFileBytes);
    if (!text)
        return std::unexpected(std::move(text.error()));
    return decode_mossline_config(*text);
}

std::expected<MlHistory, StoreError> read_mossline_history(const std::filesystem::path& file)
{
    auto text = read_utf8_file(file, kMaxHistoryFileBytes);
    if (!text)
        return std::unexpected(std::move(text.error()));
    return decode_mossline_history(*text);
}

StoredKey parse_stored_key(std::string_view stored)
{
    constexpr std::string_view kSealedPrefix = "dpapi:";
    std::string_view value = base::trim_unicode_white_space(stored);
    if (value.empty())
        return {};
    // The marker is told apart from a key in any case: no provider's key begins with it,
    // and storing "DPAPI:..." as a key would hand a sealed blob to the provider as a
    // password while the real key is lost.
    if (value.size() < kSealedPrefix.size()
        || !base::equals_ignoring_ascii_case(value.substr(0, kSealedPrefix.size()), kSealedPrefix))
        return { StoredKey::Form::Plain, std::string(value), {} };
    std::string_view encoded = value.substr(kSealedPrefix.size());
    // libsodium's decoder is the strict one: padding required and canonical, no stray
    // bits in the last character, nothing outside the alphabet (no white space either).
    std::string sealed(encoded.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_init() < 0
        || sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(), encoded.data(),
                             encoded.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL)
               != 0
        || end != encoded.data() + encoded.size())
        return { StoredKey::Form::Damaged, {}, {} };
    sealed.resize(length);
    return { StoredKey::Form::Sealed, {}, std::move(sealed) };
}

} // namespace tobrin::store
