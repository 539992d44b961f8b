/*
 * Carries the cloud requests over one HTTP client shared by the whole process. The first call that
 * needs it builds the client through init_http_client, together with the provider roots. Callers
 * take a root from base_urls, form the address with join_url, add their key and pass the request
 * to send_cloud_request, which returns the body of a successful answer or a CloudError. The
 * testing functions change that same shared state, so their effect outlasts the call.
 */
#include "tobrin-cloud/http_client.h"

#include "tobrin-base/log.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-cloud/testing/loopback.h"
#include "tobrin-cloud/text.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tobrin::cloud {
namespace {

constexpr std::string_view kLogTarget = "tobrin_cloud::http";

// The cloud configuration of the shared HTTP client.
base::HttpClientConfig cloud_client_config()
{
    base::HttpClientConfig config;
    config.user_agent = "Tobrin/0.1.0";
    config.log_target = std::string(kLogTarget);
    config.connect_timeout = std::chrono::seconds(5);
    config.pool_idle = std::chrono::seconds(20);
    config.keep_alive_idle = std::chrono::seconds(15);
    config.max_idle_transfers = 8;
    config.max_redirects = 10;
    config.warn_plain_http = base::PlainHttpWarning::Yes;
    return config;
}

// Ends the process, as no cloud request can be made without the client. Because it never returns,
// build_http_client may use the client after its check.
[[noreturn]] void fatal_client_failure(const std::string& why)
{
    TOBRIN_LOG_ERROR(kLogTarget, "static HTTP client configuration: {}", why);
    std::fputs("static HTTP client configuration\n", stderr);
    std::abort();
}

std::unique_ptr<base::HttpClient> build_http_client()
{
    auto client = base::HttpClient::create(cloud_client_config());
    if (!client)
        fatal_client_failure(std::string(client.error().kind_text()));
    return std::move(*client);
}

struct SharedClient {
    std::unique_ptr<base::HttpClient> http;
    // Guards base_urls only; the http pointer is set before the object is shared and is not
    // replaced afterwards.
    std::mutex base_urls_mutex;
    ProviderBaseUrls base_urls;
};

// Built once, on the first cloud operation, and kept until the process ends.
SharedClient& init_http_client()
{
    // The language lets one thread run this initialiser while others wait. The object is never
    // deleted, so code still running at process exit can use it.
    static SharedClient* shared = [] {
        auto* client = new SharedClient();
        client->http = build_http_client();
        client->base_urls = default_base_urls();
        return client;
    }();
    return *shared;
}

} // namespace

ProviderBaseUrls default_base_urls()
{
    return {
        .gemini = "https://generativelanguage.googleapis.com",
        .openai = "https://api.openai.com/v1",
        .anthropic = "https://api.anthropic.com",
    };
}

// Returns a copy made under the lock, so callers can read it without holding the mutex.
ProviderBaseUrls base_urls()
{
    auto& shared = init_http_client();
    std::lock_guard lock(shared.base_urls_mutex);
    return shared.base_urls;
}

// Leaves exactly one slash at the joint: "root/v1/" and "/chat/completions" give
// "root/v1/chat/completions".
std::string join_url(std::string_view root, std::string_view path)
{
    while (root.ends_with('/'))
        root.remove_suffix(1);
    while (path.starts_with('/'))
        path.remove_prefix(1);
    std::string url(root);
    url += '/';
    url += path;
    return url;
}

HttpRequest with_bearer_auth(HttpRequest request, std::string_view key)
{
    std::string_view trimmed = base::trim_unicode_white_space(key);
    if (!trimmed.empty())
        request.headers.push_back({ "Authorization", "Bearer " + std::string(trimmed), Sensitive::Yes });
    return request;
}

std::expected<std::string, CloudError> send_cloud_request(HttpRequest request)
{
    auto& client = *init_http_client().http;
    base::HttpRequest exchange;
    exchange.method = request.method;
    exchange.url = std::move(request.url);
    exchange.headers = std::move(request.headers);
    if (request.json_body) {
        exchange.body = std::move(request.json_body);
        exchange.content_type = "application/json";
    }
    exchange.time_limit = request.time_limit;
    exchange.max_body_bytes = request.max_answer_bytes;
    // The exchange is not moved away, because its headers are needed afterwards to take sent
    // secrets out of either kind of error.
    auto answer = client.fetch(exchange);
    if (!answer)
        return std::unexpected(
            CloudError::network(base::redact_sent_secrets(std::move(answer.error().text), exchange.headers)));

    std::string text = base::utf8_lossy(answer->body);
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(
            cloud_error_from_response(static_cast<std::uint16_t>(answer->status), text, exchange.headers));
    return text;
}

namespace testing {

void use_loopback_services(ProviderBaseUrls urls)
{
    auto& shared = init_http_client();
    // Turns the proxy off for all hosts, so that loopback requests go straight to the local
    // service.
    shared.http->set_no_proxy("*");
    std::lock_guard lock(shared.base_urls_mutex);
    shared.base_urls = std::move(urls);
}

void close_idle_connections()
{
    init_http_client().http->close_idle();
}

} // namespace testing

} // namespace tobrin::cloud
