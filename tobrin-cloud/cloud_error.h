#pragma once

#include "tobrin-base/http.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tobrin::cloud {

enum class CloudErrorKind {
    NoKey,    // a key was needed and none (or only blanks) was given; nothing was sent
    BadKey,   // the service rejected the key
    Network,  // no complete answer: not sent, not reachable, timed out, cut off
    Quota,    // rate limit or quota
    Http,     // any other unsuccessful status
    Response, // a successful answer without a usable result
    Keychain, // the credential store failed
};

// The one error of every cloud operation. The payload is the variant's text (the
// client's description, "HTTP 404: ...", the decoder's fault...); kinds without one
// carry an empty payload.
class [[nodiscard]] CloudError {
public:
    static CloudError no_key() { return CloudError(CloudErrorKind::NoKey, {}); }
    static CloudError bad_key() { return CloudError(CloudErrorKind::BadKey, {}); }
    static CloudError network(std::string description)
    {
        return CloudError(CloudErrorKind::Network, std::move(description));
    }
    static CloudError quota() { return CloudError(CloudErrorKind::Quota, {}); }
    static CloudError http(std::string payload) { return CloudError(CloudErrorKind::Http, std::move(payload)); }
    static CloudError response(std::string payload) { return CloudError(CloudErrorKind::Response, std::move(payload)); }
    static CloudError keychain(std::string payload) { return CloudError(CloudErrorKind::Keychain, std::move(payload)); }

    CloudErrorKind kind() const { return m_kind; }
    // The variant's text: the client's description, "HTTP 404: ...", the decoder's fault.
    const std::string& detail() const { return m_payload; }
    // The fixed English text the page and the notices show, with the payload filled in.
    std::string_view message() const { return m_message; }

    bool operator==(const CloudError&) const = default;

private:
    CloudError(CloudErrorKind kind, std::string payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
        , m_message(compose_message(m_kind, m_payload))
    {
    }

    static std::string compose_message(CloudErrorKind, const std::string& payload);

    CloudErrorKind m_kind;
    std::string m_payload;
    std::string m_message;
};

// The error for an answer whose status lies outside 200 to 299: a key-invalid 400,
// 401 and 403 are BadKey, 429 is Quota, anything else Http "HTTP {status}: {message}"
// with the service's own message (or the trimmed body) cut to 300 characters. Some
// servers echo the request's headers in their error bodies: every secret among
// `sent_headers` is taken out of the message before it is cut (base::redact_sent_secrets).
CloudError cloud_error_from_response(std::uint16_t status, std::string_view body,
                                     std::span<const base::HttpHeader> sent_headers = {});

} // namespace tobrin::cloud
