#include "tobrin-cloud/cloud_error.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-cloud/text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tobrin::cloud {
namespace {

constexpr std::size_t kMessageCharacterLimit = 300;

// The service's own words: "error" → "message" when that is a string, else "error"
// itself when that is a string.
std::optional<std::string> service_message(std::string_view body)
{
    nlohmann::json answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!answer.is_object())
        return std::nullopt;
    auto error = answer.find("error");
    if (error == answer.end())
        return std::nullopt;
    if (error->is_object()) {
        auto message = error->find("message");
        if (message != error->end())
            return message->is_string() ? std::optional(message->get<std::string>()) : std::nullopt;
    }
    if (error->is_string())
        return error->get<std::string>();
    return std::nullopt;
}

} // namespace

std::string CloudError::compose_message(CloudErrorKind kind, const std::string& payload)
{
    switch (kind) {
    case CloudErrorKind::NoKey: return "no API key is set";
    case CloudErrorKind::BadKey: return "the API key was rejected";
    case CloudErrorKind::Network: return fmt::format("could not reach the service: {}", payload);
    case CloudErrorKind::Quota: return "rate limit or quota reached, try again later";
    case CloudErrorKind::Http: return fmt::format("the service returned an error: {}", payload);
    case CloudErrorKind::Response: return fmt::format("unexpected response from the service: {}", payload);
    case CloudErrorKind::Keychain: return fmt::format("keychain error: {}", payload);
    }
    return "unknown cloud error";
}

CloudError cloud_error_from_response(std::uint16_t status, std::string_view body,
                                     std::span<const base::HttpHeader> sent_headers)
{
    // The kind is judged from the body as it came: taking a short key out of it could
    // break the very words ("API key not valid") that say the key was refused.
    if (status == 400
        && (body.find("API_KEY_INVALID") != std::string_view::npos
            || body.find("API key not valid") != std::string_view::npos))
        return CloudError::bad_key();
    if (status == 401 || status == 403)
        return CloudError::bad_key();
    if (status == 429)
        return CloudError::quota();

    // The message is shown to the user and written into JSON for the page, so it is
    // made valid UTF-8 before anything else looks at it.
    std::string text = base::redact_sent_secrets(base::utf8_lossy(body), sent_headers);
    std::string message;
    try {
        if (auto own = service_message(text))
            message = std::move(*own);
        else
            message = std::string(base::trim_unicode_white_space(text));
    } catch (const std::exception&) {
        message = std::string(base::trim_unicode_white_space(text));
    }
    // Once more after the JSON is read: its escapes ("\u0041") can spell a key the raw
    // body did not show. Before the cut, which could leave part of a key behind.
    message = base::redact_sent_secrets(std::move(message), sent_headers);
    return CloudError::http(fmt::format("HTTP {}: {}", status, cut_to_characters(message, kMessageCharacterLimit)));
}

} // namespace tobrin::cloud
