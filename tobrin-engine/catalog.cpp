/*
 * Turns JSON into model records and back, refusing a whole record when one of its known fields is
 * missing or of the wrong type. parse_catalog and parse_model_info share model_info_from_json,
 * which reads fields through Fields and hands each file entry to model_file_from_json. Failure
 * travels up as an empty optional; only parse_catalog turns it into an error with a message. The
 * word tables serve reading and writing alike, so what write_model_info_json emits uses the same
 * words the reader looks up.
 */
#include "tobrin-engine/catalog.h"

#include "tobrin-engine/catalog_json.h"

#include <array>
#include <limits>
#include <set>

namespace tobrin::engine {

namespace {

using base::json_unsigned;
using nlohmann::json;

// A family needs a row here to be usable: without one its word is refused on reading and written
// as an empty string.
constexpr std::array kFamilies {
    std::pair { ModelFamily::Whisper, std::string_view("whisper") },
    std::pair { ModelFamily::Parakeet, std::string_view("parakeet") },
    std::pair { ModelFamily::Moonshine, std::string_view("moonshine") },
    std::pair { ModelFamily::SenseVoice, std::string_view("sense_voice") },
    std::pair { ModelFamily::Canary, std::string_view("canary") },
    std::pair { ModelFamily::Qwen3Asr, std::string_view("qwen3_asr") },
    std::pair { ModelFamily::CohereTranscribe, std::string_view("cohere_transcribe") },
    std::pair { ModelFamily::Zipformer, std::string_view("zipformer") },
    std::pair { ModelFamily::Nemotron, std::string_view("nemotron") },
};

constexpr std::array kBackends {
    std::pair { ModelBackend::Whisper, std::string_view("whisper") },
    std::pair { ModelBackend::Sherpa, std::string_view("sherpa") },
};

// The match is exact, including case, so "Whisper" is refused where "whisper" is found. The result
// type comes from the first half of the table's pairs, which lets one function serve both tables.
template<typename Table>
auto from_word(const Table& table, const json& value) -> std::optional<typename Table::value_type::first_type>
{
    if (!value.is_string())
        return std::nullopt;
    const auto& word = value.get_ref<const std::string&>();
    for (const auto& [item, item_word] : table)
        if (item_word == word)
            return item;
    return std::nullopt;
}

std::optional<std::string> read_text(const json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

std::optional<bool> read_bool(const json& value)
{
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

// A single item that is not a string rejects the whole list, while an empty array is a valid empty
// list.
std::optional<std::vector<std::string>> read_texts(const json& value)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_string())
            return std::nullopt;
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

// A record's fields by name (object form) or by position (array form). An object
// yields null for a missing key, so required fields fail their type check.
class Fields {
public:
    // The size limits apply to arrays only. With 4 required and 5 in all, an array of 4 or 5 items
    // passes and one of 3 or 6 is refused; an object is taken as it is, and its unknown keys are
    // never looked at.
    static std::optional<Fields> of(const json& value, std::size_t required, std::size_t all)
    {
        if (value.is_object())
            return Fields(value, false);
        if (value.is_array() && value.size() >= required && value.size() <= all)
            return Fields(value, true);
        return std::nullopt;
    }

    const json& at(std::size_t position, const char* key) const
    {
        // Static, because at() returns a reference that must stay valid after the call.
        static const json kAbsent;
        if (m_positional)
            return position < m_value.size() ? m_value[position] : kAbsent;
        auto found = m_value.find(key);
        return found == m_value.end() ? kAbsent : *found;
    }

    // Optional booleans default to false when absent, never when null.
    std::optional<bool> flag(std::size_t position, const char* key) const
    {
        // Presence is tested apart from at(), which gives null both for a missing field and for an
        // explicit null. The first means false here; the second goes on to read_bool and makes the
        // record fail.
        bool present = m_positional ? position < m_value.size() : m_value.contains(key);
        if (!present)
            return false;
        return read_bool(at(position, key));
    }

private:
    Fields(const json& value, bool positional)
        : m_value(value)
        , m_positional(positional)
    {
    }
    // Only a reference: the JSON value must outlive this object and the references at() returns.
    const json& m_value;
    bool m_positional;
};

std::optional<ModelFile> model_file_from_json(const json& value)
{
    // The order of positions is part of the array form, so a new field can only go at the end.
    // Only the last one, archive, may be left out.
    auto fields = Fields::of(value, 4, 5);
    if (!fields)
        return std::nullopt;
    auto url = read_text(fields->at(0, "url"));
    auto sha256 = read_text(fields->at(1, "sha256"));
    auto size = json_unsigned(fields->at(2, "size"), std::numeric_limits<std::uint64_t>::max());
    auto rel_path = read_text(fields->at(3, "rel_path"));
    auto archive = fields->flag(4, "archive");
    if (!url || !sha256 || !size || !rel_path || !archive)
        return std::nullopt;
    // The name is joined to the model folder for the download, the partial file and
    // the load: anything but one plain name could reach outside it.
    if (!is_plain_file_name(*rel_path))
        return std::nullopt;
    return ModelFile { std::move(*url), std::move(*sha256), *size, std::move(*rel_path), *archive };
}

std::optional<ModelInfo> model_info_from_json(const json& value)
{
    auto fields = Fields::of(value, 12, 13);
    if (!fields)
        return std::nullopt;
    auto id = read_text(fields->at(0, "id"));
    auto name = read_text(fields->at(1, "name"));
    auto family = from_word(kFamilies, fields->at(2, "family"));
    auto backend = from_word(kBackends, fields->at(3, "backend"));
    auto languages = read_texts(fields->at(4, "languages"));
    // The maxima here and below match the types of the ModelInfo members, which the narrowing
    // casts at the end rely on.
    auto size_mb = json_unsigned(fields->at(5, "size_mb"), std::numeric_limits<std::uint32_t>::max());
    // Stays a reference to the raw value. A missing key gives null, which the is_array() test
    // below refuses; an empty array passes and gives a model without files.
    const json& files_value = fields->at(6, "files");
    auto accuracy = json_unsigned(fields->at(7, "accuracy"), std::numeric_limits<std::uint8_t>::max());
    auto speed = json_unsigned(fields->at(8, "speed"), std::numeric_limits<std::uint8_t>::max());
    auto recommended_for = read_texts(fields->at(9, "recommended_for"));
    auto license = read_text(fields->at(10, "license"));
    auto source = read_text(fields->at(11, "source"));
    auto streaming = fields->flag(12, "streaming");
    if (!id || !name || !family || !backend || !languages || !size_mb || !files_value.is_array() || !accuracy || !speed
        || !recommended_for || !license || !source || !streaming)
        return std::nullopt;

    std::vector<ModelFile> files;
    // One bad file entry rejects the whole model, so a record never comes back with part of its
    // files.
    for (const auto& item : files_value) {
        auto file = model_file_from_json(item);
        if (!file)
            return std::nullopt;
        files.push_back(std::move(*file));
    }
    return ModelInfo {
        .id = std::move(*id),
        .name = std::move(*name),
        .family = *family,
        .backend = *backend,
        .languages = std::move(*languages),
        .size_mb = static_cast<std::uint32_t>(*size_mb),
        .files = std::move(files),
        .accuracy = static_cast<std::uint8_t>(*accuracy),
        .speed = static_cast<std::uint8_t>(*speed),
        .recommended_for = std::move(*recommended_for),
        .license = std::move(*license),
        .source = std::move(*source),
        .streaming = *streaming,
    };
}

} // namespace

// The view points at a string literal and so stays valid for the life of the program. A value
// without a table row gives an empty view.
std::string_view family_word(ModelFamily family)
{
    for (const auto& [item, word] : kFamilies)
        if (item == family)
            return word;
    return {};
}

std::string_view backend_word(ModelBackend backend)
{
    for (const auto& [item, word] : kBackends)
        if (item == backend)
            return word;
    return {};
}

// The id is only required to be text here. parse_catalog adds the checks for allowed characters
// and duplicates, and read_custom_model compares the id with the folder name.
std::optional<ModelInfo> parse_model_info(std::string_view text)
{
    auto value = base::read_json(text, detail::kRecordJsonPolicy);
    if (!value)
        return std::nullopt;
    return model_info_from_json(*value);
}

// All or nothing: the first bad entry ends the parse and no models are returned. An empty array is
// a valid, empty catalog.
std::expected<std::vector<ModelInfo>, EngineError> parse_catalog(std::string_view text)
{
    auto value = base::read_json(text, detail::kRecordJsonPolicy);
    if (!value || !value->is_array())
        return std::unexpected(EngineError::invalid_catalog("the catalog is not a JSON array"));
    std::vector<ModelInfo> models;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < value->size(); ++i) {
        auto model = model_info_from_json((*value)[i]);
        // Positions in messages count from 1, so a fault at index 2 is reported as "catalog entry
        // 3".
        if (!model)
            return std::unexpected(EngineError::invalid_catalog("catalog entry " + std::to_string(i + 1)
                                                                + " is not a valid model record"));
        // insert() reports false in second when the id is already there, so a duplicate fails on
        // its later entry. The comparison is exact: "a" and "A" are two ids.
        if (!is_valid_model_id(model->id) || !ids.insert(model->id).second)
            return std::unexpected(
                EngineError::invalid_catalog("catalog entry " + std::to_string(i + 1) + " has an unusable id"));
        models.push_back(std::move(*model));
    }
    return models;
}

std::string write_model_info_json(const ModelInfo& model)
{
    // ordered_json keeps keys in the order they are assigned, whereas plain json would sort them
    // by name.
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& file : model.files) {
        nlohmann::ordered_json item;
        item["url"] = file.url;
        item["sha256"] = file.sha256;
        item["size"] = file.size;
        item["rel_path"] = file.rel_path;
        // Left out when false, as streaming is below; the reader takes a missing flag as false, so
        // the value survives a round trip.
        if (file.archive)
            item["archive"] = true;
        files.push_back(std::move(item));
    }
    nlohmann::ordered_json record;
    record["id"] = model.id;
    record["name"] = model.name;
    record["family"] = family_word(model.family);
    record["backend"] = backend_word(model.backend);
    record["languages"] = model.languages;
    record["size_mb"] = model.size_mb;
    record["files"] = std::move(files);
    record["accuracy"] = model.accuracy;
    record["speed"] = model.speed;
    record["recommended_for"] = model.recommended_for;
    record["license"] = model.license;
    record["source"] = model.source;
    if (model.streaming)
        record["streaming"] = true;
    return detail::write_pretty_json(record);
}

// Dots are allowed inside an id, so "." and ".." need their own refusal; "v1..2" passes.
// Separators, spaces and non-ASCII bytes all fail the character test.
bool is_valid_model_id(std::string_view id)
{
    if (id.empty() || id == "." || id == "..")
        return false;
    for (char c : id) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                       || c == '.' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

bool is_plain_file_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The length 3 is given because the set itself ends in a NUL, which a view built from the bare
    // literal would drop. "model.bin" passes, while "a/b" and "a\b" do not.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// An unreadable file, a bad record and an id that differs from the folder's name all give the same
// empty result. filename() is empty for a path that ends in a separator, so "models/abc/" does not
// match the id "abc" but "models/abc" does.
std::optional<ModelInfo> read_custom_model(const std::filesystem::path& folder)
{
    auto text = detail::read_utf8_file(folder / "model.json");
    if (!text)
        return std::nullopt;
    auto model = parse_model_info(*text);
    if (!model || folder.filename().native() != model->id)
        return std::nullopt;
    return model;
}

} // namespace tobrin::engine
