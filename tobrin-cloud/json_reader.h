#pragma once

// Lenient decoding of the services' JSON answers into our records: members a record
// does not name are ignored, absent or null optional members count as absent, an
// absent list is empty. A required member that is missing, a member of the wrong
// type, a named member given twice, text after the value or malformed JSON is a
// fault, described in words for CloudError::Response.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::cloud::json_reader {

using Json = nlohmann::json;
using Fault = std::string;

// Parses a whole answer. The top-level value must be an object (every answer record
// is one). Objects that held a key twice remember it, for `member` to refuse.
std::expected<Json, Fault> parse_record(std::string_view body);

// The member `name` of `object` (which must be an object), or nullptr when it is
// absent or null. A fault when the object held it twice.
std::expected<const Json*, Fault> member(const Json& object, std::string_view name);

std::expected<std::optional<std::string>, Fault> optional_text(const Json& object, std::string_view name);
std::expected<std::string, Fault> required_text(const Json& object, std::string_view name);
// An absent list is empty; a null list is a fault.
std::expected<const Json*, Fault> list(const Json& object, std::string_view name);
std::expected<const Json*, Fault> optional_record(const Json& object, std::string_view name);
std::expected<const Json*, Fault> required_record(const Json& object, std::string_view name);

// For the elements of a list of records or texts.
std::expected<void, Fault> expect_record(const Json& value, std::string_view what);
std::expected<std::string, Fault> expect_text(const Json& value, std::string_view what);

} // namespace tobrin::cloud::json_reader
