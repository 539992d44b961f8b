#include "tobrin-cloud/http_client.h"

#include "tobrin-base/log.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-cloud/testing/loopback.h"
#include "tobrin-cloud/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>

namespace tobrin::cloud {
namespace {

constexpr std::string_view kLogTarget = "tobrin_cloud::http";
constexpr const char* kUserAgent = "Tobrin/0.1.0";
constexpr long kConnectTimeoutSeconds = 5;
constexpr long kPoolIdleSeconds = 20;
constexpr long kKeepAliveIdleSeconds = 15;
constexpr int kMaxRedirects = 10;
// Idle easy handles kept for reuse, each with its own open connections.
constexpr std::size_t kMaxIdleHandles = 8;

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------
// Addresses

struct Address {
    std::string url;      // normalised by libcurl
    std::string scheme;   // lower case: "http" or "https"
    std::string origin;   // scheme://host:port, the unit a key may not leave
    std::string for_log;  // scheme://host:port/path: no user info, no query
};

struct UrlHandle {
    UrlHandle()
        : handle(curl_url())
    {
    }
    ~UrlHandle() { curl_url_cleanup(handle); }
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    std::string part(CURLUPart which, unsigned flags = 0) const
    {
        char* value = nullptr;
        if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr)
            return {};
        std::string out(value);
        curl_free(value);
        return out;
    }

    CURLU* handle;
};

// Only absolute http and https addresses are sent anywhere; libcurl would otherwise
// guess a scheme for "localhost:8080/v1" or accept file:// and friends.
std::expected<Address, std::string> parse_address(const std::string& url)
{
    UrlHandle parsed;
    if (parsed.handle == nullptr)
        return std::unexpected("out of memory");
    CURLUcode code = curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0);
    if (code != CURLUE_OK)
        return std::unexpected(std::string("invalid URL: ") + curl_url_strerror(code));
    Address address;
    address.scheme = to_lower_case(parsed.part(CURLUPART_SCHEME));
    if (address.scheme != "http" && address.scheme != "https")
        return std::unexpected("invalid URL: only http and https addresses are supported");
    std::string host = to_lower_case(parsed.part(CURLUPART_HOST));
    std::string port = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    address.url = parsed.part(CURLUPART_URL);
    address.origin = address.scheme + "://" + host + ":" + port;
    address.for_log = address.origin + parsed.part(CURLUPART_PATH);
    return address;
}

// libcurl sends header values as they are: a line break in a key would start a
// header (or a request) of the key's choosing.
std::optional<std::string> refuse_header(const HttpHeader& header)
{
    for (unsigned char c : header.value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            if (header.sensitive == Sensitive::Yes)
                return "the API key holds a control character and cannot be sent";
            return "the header " + header.name + " holds a control character";
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------
// The shared client

struct Hop {
    HttpMethod method;
    Address address;
    const std::vector<HttpHeader>* headers;
    const std::string* body;   // null: no body
};

struct Answer {
    long status { 0 };
    std::string body;
    std::string redirect_url;   // empty unless the answer names one
};

size_t append_body(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct HeaderList {
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
    curl_slist* list { nullptr };
};

// One process-wide client. Name lookups and TLS resumption data live in a share handle used
// by every request. Open connections live in easy handles that go back into a small
// idle pool after each request: libcurl does not support one shared connection cache
// used by several threads at once, and a pooled handle keeps its connections.
class HttpClient {
public:
    HttpClient()
    {
        m_share = curl_share_init();
        if (m_share == nullptr)
            return;
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &HttpClient::lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        bool shared = curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK
            && curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        if (!shared) {
            curl_share_cleanup(m_share);
            m_share = nullptr;
        }
    }

    bool valid() const { return m_share != nullptr; }

    void set_bypass_proxy(bool bypass) { m_bypass_proxy.store(bypass); }

    void close_idle()
    {
        std::vector<IdleHandle> idle;
        {
            std::lock_guard lock(m_idle_mutex);
            idle.swap(m_idle);
        }
        for (const auto& handle : idle)
            curl_easy_cleanup(handle.handle);
    }

    std::expected<Answer, std::string> perform(const Hop& hop, std::chrono::milliseconds remaining)
    {
        CURL* handle = checkout(hop.address.origin);
        if (handle == nullptr)
            return std::unexpected("could not create a transfer");
        auto result = perform_on(handle, hop, remaining);
        checkin(handle, hop.address.origin);
        return result;
    }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* client)
    {
        static_cast<HttpClient*>(client)->m_share_locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* client)
    {
        static_cast<HttpClient*>(client)->m_share_locks.at(static_cast<std::size_t>(data)).unlock();
    }

    struct IdleHandle {
        CURL* handle;
        std::string origin;
        Clock::time_point since;
    };

    // A handle that last spoke to the same origin first: its connection is likely
    // still open. Handles idle past the pool timeout are closed on the way.
    CURL* checkout(const std::string& origin)
    {
        std::vector<CURL*> stale;
        CURL* chosen = nullptr;
        {
            std::lock_guard lock(m_idle_mutex);
            auto now = Clock::now();
            std::erase_if(m_idle, [&](const IdleHandle& idle) {
                if (now - idle.since < std::chrono::seconds(kPoolIdleSeconds))
                    return false;
                stale.push_back(idle.handle);
                return true;
            });
            auto pick = m_idle.end();
            for (auto it = m_idle.begin(); it != m_idle.end(); ++it)
                if (it->origin == origin)
                    pick = it;
            if (pick == m_idle.end() && !m_idle.empty())
                pick = std::prev(m_idle.end());
            if (pick != m_idle.end()) {
                chosen = pick->handle;
                m_idle.erase(pick);
            }
        }
        for (CURL* handle : stale)
            curl_easy_cleanup(handle);
        return chosen != nullptr ? chosen : curl_easy_init();
    }

    void checkin(CURL* handle, const std::string& origin)
    {
        CURL* dropped = nullptr;
        {
            std::lock_guard lock(m_idle_mutex);
            m_idle.push_back({ handle, origin, Clock::now() });
            if (m_idle.size() > kMaxIdleHandles) {
                dropped = m_idle.front().handle;
                m_idle.erase(m_idle.begin());
            }
        }
        if (dropped != nullptr)
            curl_easy_cleanup(dropped);
    }

    std::expected<Answer, std::string> perform_on(CURL* handle, const Hop& hop, std::chrono::milliseconds remaining)
    {
        // Options go back to their defaults; the handle's open connections stay.
        curl_easy_reset(handle);
        Answer answer;
        char error_text[CURL_ERROR_SIZE] = {};
        HeaderList headers;
        for (const auto& header : *hop.headers)
            headers.add(header.name + ": " + header.value);
        if (hop.body != nullptr)
            headers.add("Content-Type: application/json");
        // A large body would otherwise wait for "100 Continue" first.
        headers.add("Expect:");

        curl_easy_setopt(handle, CURLOPT_SHARE, m_share);
        curl_easy_setopt(handle, CURLOPT_URL, hop.address.url.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, kPoolIdleSeconds);
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, kKeepAliveIdleSeconds);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_body);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
        if (m_bypass_proxy.load())
            curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        if (hop.method == HttpMethod::Post) {
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            const std::string empty;
            const std::string& body = hop.body != nullptr ? *hop.body : empty;
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
        } else {
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        }

        CURLcode code = curl_easy_perform(handle);
        // The handle keeps pointers to both until the next reset; neither outlives this call.
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
        if (code != CURLE_OK)
            return std::unexpected(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
        char* location = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
            answer.redirect_url = location;
        return answer;
    }

    CURLSH* m_share { nullptr };
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_share_locks;
    std::mutex m_idle_mutex;
    std::vector<IdleHandle> m_idle;
    std::atomic<bool> m_bypass_proxy { false };
};

[[noreturn]] void fatal_client_failure()
{
    TOBRIN_LOG_ERROR(kLogTarget, "static HTTP client configuration");
    std::fputs("static HTTP client configuration\n", stderr);
    std::abort();
}

std::unique_ptr<HttpClient> build_http_client()
{
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        fatal_client_failure();
    auto client = std::make_unique<HttpClient>();
    if (!client->valid())
        fatal_client_failure();
    return client;
}

struct SharedClient {
    std::unique_ptr<HttpClient> http;
    std::mutex base_urls_mutex;
    ProviderBaseUrls base_urls;
};

// Built once, on the first cloud operation, and kept until the process ends.
SharedClient& init_http_client()
{
    static SharedClient* shared = [] {
        auto* client = new SharedClient();
        client->http = build_http_client();
        client->base_urls = default_base_urls();
        return client;
    }();
    return *shared;
}

bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool carries_key(const std::vector<HttpHeader>& headers)
{
    return std::any_of(headers.begin(), headers.end(),
                       [](const HttpHeader& header) { return header.sensitive == Sensitive::Yes; });
}

std::string_view method_word(HttpMethod method) { return method == HttpMethod::Post ? "POST" : "GET"; }

} // namespace

ProviderBaseUrls default_base_urls()
{
    return {
        .gemini = "https://generativelanguage.googleapis.com",
        .openai = "https://api.openai.com/v1",
        .anthropic = "https://api.anthropic.com",
    };
}

ProviderBaseUrls base_urls()
{
    auto& shared = init_http_client();
    std::lock_guard lock(shared.base_urls_mutex);
    return shared.base_urls;
}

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
    for (const auto& header : request.headers)
        if (auto refused = refuse_header(header))
            return std::unexpected(CloudError::network(std::move(*refused)));
    auto address = parse_address(request.url);
    if (!address)
        return std::unexpected(CloudError::network(std::move(address.error())));

    const bool keyed = carries_key(request.headers);
    const std::string origin = address->origin;
    const auto started = Clock::now();
    const auto deadline = started + request.time_limit;
    HttpMethod method = request.method;
    std::optional<std::string> body = std::move(request.json_body);
    Address target = std::move(*address);
    Answer answer;
    for (int redirects = 0;; ++redirects) {
        if (target.scheme == "http")
            TOBRIN_LOG_WARN(kLogTarget, "sending a request to {} over plain http: it is not encrypted",
                            target.origin);
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            return std::unexpected(CloudError::network("the time limit was reached"));
        Hop hop { method, target, &request.headers, body ? &*body : nullptr };
        auto performed = client.perform(hop, remaining);
        if (!performed)
            return std::unexpected(CloudError::network(std::move(performed.error())));
        answer = std::move(*performed);
        TOBRIN_LOG_DEBUG(kLogTarget, "{} {} answered {} in {} ms", method_word(method), target.for_log,
                         answer.status,
                         std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
        if (!is_redirect(answer.status) || answer.redirect_url.empty())
            break;
        if (redirects == kMaxRedirects)
            return std::unexpected(CloudError::network("too many redirects"));
        auto next = parse_address(answer.redirect_url);
        if (!next)
            return std::unexpected(CloudError::network("redirected to an address that cannot be used"));
        if (keyed && next->origin != origin)
            return std::unexpected(
                CloudError::network("refused to follow a redirect to another host: the request carries an API key"));
        // As browsers do: 303, and 301 and 302 after a POST, continue with a GET.
        if (answer.status == 303 || ((answer.status == 301 || answer.status == 302) && method == HttpMethod::Post)) {
            method = HttpMethod::Get;
            body.reset();
        }
        target = std::move(*next);
    }

    std::string text = base::utf8_lossy(answer.body);
    if (answer.status < 200 || answer.status > 299)
        return std::unexpected(cloud_error_from_response(static_cast<std::uint16_t>(answer.status), text));
    return text;
}

namespace testing {

void use_loopback_services(ProviderBaseUrls urls)
{
    auto& shared = init_http_client();
    shared.http->set_bypass_proxy(true);
    std::lock_guard lock(shared.base_urls_mutex);
    shared.base_urls = std::move(urls);
}

void close_idle_connections() { init_http_client().http->close_idle(); }

} // namespace testing

} // namespace tobrin::cloud
