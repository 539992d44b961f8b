#include "tobrin-engine/catalog_json.h"

#include "tobrin-base/file_read.h"
#include "tobrin-base/utf8.h"

#include <set>
#include <vector>

namespace tobrin::engine::detail {

namespace {

// Records and markers nest four levels at most; anything far deeper is not ours.
constexpr int kMaxDepth = 64;

} // namespace

std::optional<nlohmann::json> parse_strict_json(std::string_view text)
{
    // nlohmann skips a byte-order mark silently; our files never carry one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;

    std::vector<std::set<std::string>> keys_per_object;
    bool rejected = false;
    auto check = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (depth > kMaxDepth)
            rejected = true;
        switch (event) {
        case Event::object_start:
            keys_per_object.emplace_back();
            break;
        case Event::object_end:
            if (!keys_per_object.empty())
                keys_per_object.pop_back();
            break;
        case Event::key:
            if (!keys_per_object.empty() && !keys_per_object.back().insert(parsed.get<std::string>()).second)
                rejected = true;
            break;
        default:
            break;
        }
        return !rejected;
    };

    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (rejected || value.is_discarded())
        return std::nullopt;
    return value;
}

std::string write_pretty_json(const nlohmann::ordered_json& value)
{
    // Our texts are UTF-8 already; replacing rather than throwing keeps writing
    // infallible should a stray byte slip through.
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& file)
{
    auto text = base::read_whole_file(file);
    if (!text || !base::is_valid_utf8(*text))
        return std::nullopt;
    return std::move(*text);
}

std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value, std::uint64_t max)
{
    // nlohmann stores "-1" as a signed and "1.0", "1e3" or a number beyond 64 bits
    // as a float: only the unsigned form is a plain whole number.
    if (!value.is_number_unsigned())
        return std::nullopt;
    auto number = value.get<std::uint64_t>();
    if (number > max)
        return std::nullopt;
    return number;
}

} // namespace tobrin::engine::detail
