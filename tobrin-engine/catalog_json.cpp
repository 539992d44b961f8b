#include "tobrin-engine/catalog_json.h"

#include "tobrin-base/file_read.h"
#include "tobrin-base/utf8.h"

namespace tobrin::engine::detail {

std::string write_pretty_json(const nlohmann::ordered_json& value)
{
    // Our texts are UTF-8 already; replacing rather than throwing keeps writing
    // infallible should a stray byte slip through.
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& file)
{
    auto text = base::read_whole_file(file, kMaxRecordFileBytes);
    if (!text || !base::is_valid_utf8(*text))
        return std::nullopt;
    return std::move(*text);
}

} // namespace tobrin::engine::detail
