#pragma once

// Lenient decoding of the services' JSON answers into our records: members a record
// does not name are ignored, absent or null optional members count as absent, an
// absent list is empty. A required member that is missing, a member of the wrong
// type, a named member given twice, text after the value or malformed JSON is a
// fault: CloudError::Response with the fault described in words.

#include "tobrin-base/json_reader.h"
#include "tobrin-cloud/cloud_error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::cloud {

// One answer, read whole. The values handed out point into it and live as long as it.
class AnswerDecoder {
public:
    using Json = nlohmann::json;

    // The top-level value must be an object (every answer record is one).
    static std::expected<AnswerDecoder, CloudError> read(std::string_view body);

    const Json& top() const { return m_document.root(); }

    // The member `name` of `object` (an object of this answer), or nullptr when it is
    // absent or null. A fault when the object held it twice.
    std::expected<const Json*, CloudError> member(const Json& object, std::string_view name) const;

    std::expected<std::optional<std::string>, CloudError> optional_text(const Json& object,
                                                                        std::string_view name) const;
    std::expected<std::string, CloudError> required_text(const Json& object, std::string_view name) const;
    // An absent list is empty; a null list is a fault.
    std::expected<const Json*, CloudError> list(const Json& object, std::string_view name) const;
    std::expected<const Json*, CloudError> optional_record(const Json& object, std::string_view name) const;
    std::expected<const Json*, CloudError> required_record(const Json& object, std::string_view name) const;

private:
    explicit AnswerDecoder(base::JsonDocument document)
        : m_document(std::move(document))
    {
    }

    base::JsonDocument m_document;
};

// For the elements of a list of records or texts.
std::expected<void, CloudError> expect_record(const nlohmann::json& value, std::string_view what);
std::expected<std::string, CloudError> expect_text(const nlohmann::json& value, std::string_view what);

} // namespace tobrin::cloud
