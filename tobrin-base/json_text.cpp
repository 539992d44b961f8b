/*
 * Serialises both nlohmann tree types with the same dump options, and names a value's kind from
 * its stored type tag alone.
 */
#include "tobrin-base/json_text.h"

#include <nlohmann/json.hpp>

namespace tobrin::base {

std::string compact_json(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string_view json_kind_description(const nlohmann::json& value)
{
    using nlohmann::json;
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_unsigned: return "an integer";
    // nlohmann's parser tags "-3" number_integer but "3" number_unsigned.
    case json::value_t::number_integer: return "a negative integer";
    case json::value_t::number_float: return "a floating-point number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    // Binary and discarded values end up here.
    default: return "an unexpected value";
    }
}

} // namespace tobrin::base
