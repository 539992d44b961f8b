#pragma once

// What every request of the cloud client shares: the endpoint roots, URL joining,
// authorisation, the one HTTP client of the process with its time limits, and the
// handling of an answer up to its body.

#include "tobrin-base/http.h"
#include "tobrin-cloud/cloud_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::cloud {

// The three fixed endpoint roots. Only an OpenAI-compatible server has a root of
// the user's choosing, and it is passed with each request, never stored here.
struct ProviderBaseUrls {
    std::string gemini;    // scheme and host, no path
    std::string openai;    // scheme and host followed by "/v1"
    std::string anthropic; // scheme and host, no path
};

ProviderBaseUrls default_base_urls();

// The roots of the shared client (created on first use).
ProviderBaseUrls base_urls();

inline constexpr std::chrono::seconds kTranscriptionTimeLimit { 90 };
inline constexpr std::chrono::seconds kCleanupTimeLimit { 15 };
inline constexpr std::chrono::seconds kModelListTimeLimit { 15 };

// Every trailing "/" of the root and every leading "/" of the path go, and one "/"
// joins them. The path may carry a query.
std::string join_url(std::string_view root, std::string_view path);

using HttpMethod = base::HttpMethod;
// A header that carries a key. A request with one never follows a redirect to
// another scheme, host or port: libcurl would forward it there.
using Sensitive = base::Sensitive;
using HttpHeader = base::HttpHeader;

// Answers are texts and short listings; anything larger is not what we asked for
// (a misrouted download, a hostile server) and is never read into memory whole.
inline constexpr std::uint64_t kMaxTextAnswerBytes = 4 * 1024 * 1024;
inline constexpr std::uint64_t kMaxModelListAnswerBytes = 8 * 1024 * 1024;

struct HttpRequest {
    HttpMethod method { HttpMethod::Get };
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> json_body; // sent as "application/json"
    // The whole exchange, redirects included: connecting, sending, waiting and
    // reading the complete answer.
    std::chrono::milliseconds time_limit { std::chrono::seconds(30) };
    // A longer answer body fails as Network.
    std::uint64_t max_answer_bytes { kMaxTextAnswerBytes };
};

// Adds "Authorization: Bearer {key}" with the key trimmed of white space; a key that
// is empty once trimmed adds nothing.
HttpRequest with_bearer_auth(HttpRequest, std::string_view key);

// Sends the request through the shared client and gives the body of a 2xx answer
// (as valid UTF-8). Not sent, not answered in time, cut off or too large: Network. Any other
// status: cloud_error_from_response. Blocks the calling thread; never retries.
std::expected<std::string, CloudError> send_cloud_request(HttpRequest);

} // namespace tobrin::cloud
