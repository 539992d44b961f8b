#include "tobrin-base/http.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-base/ascii_trim.h"
#include "tobrin-base/curl_library.h"
#include "tobrin-base/log.h"
#include "tobrin-base/percent_encoding.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

namespace tobrin::base {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's functions. Only reached once send() has opened the library: every
// handle, list and address below is made after that.
const CurlApi& curl()
{
    return **curl_library();
}

// ---------------------------------------------------------------------------------
// Addresses

struct Address {
    std::string url;     // normalised by libcurl
    std::string scheme;  // lower case: "http" or "https"
    std::string origin;  // scheme://host:port, the unit a secret may not leave
    std::string for_log; // scheme://host:port/path: no user info, no query
};

struct UrlHandle {
    UrlHandle()
        : handle(curl().curl_url())
    {
    }
    ~UrlHandle() { curl().curl_url_cleanup(handle); }
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    std::string part(CURLUPart which, unsigned flags = 0) const
    {
        char* value = nullptr;
        if (curl().curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr)
            return {};
        std::string out(value);
        curl().curl_free(value);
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
    CURLUcode code = curl().curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0);
    if (code != CURLUE_OK)
        return std::unexpected(std::string("invalid URL: ") + curl().curl_url_strerror(code));
    Address address;
    address.scheme = to_ascii_lowercase(parsed.part(CURLUPART_SCHEME));
    if (address.scheme != "http" && address.scheme != "https")
        return std::unexpected("invalid URL: only http and https addresses are supported");
    std::string host = to_ascii_lowercase(parsed.part(CURLUPART_HOST));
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
                return "the credential in the " + header.name + " header holds a control character and cannot be sent";
            return "the header " + header.name + " holds a control character";
        }
    }
    return std::nullopt;
}

// The number a Content-Length or a Content-Range total is written as: decimal digits
// and nothing else, within 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text)
{
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// A header line still ends in its CR LF.
std::string_view trim_header_value(std::string_view text)
{
    return trim_ascii_end(trim_ascii_start(text, " \t"));
}

// "bytes 100-199/1000" names 1000; "bytes 100-199/*" leaves the total unknown.
std::optional<std::uint64_t> content_range_total(std::string_view value)
{
    if (value.size() < 6 || to_ascii_lowercase(value.substr(0, 6)) != "bytes ")
        return std::nullopt;
    std::size_t slash = value.rfind('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    return parse_length(trim_header_value(value.substr(slash + 1)));
}

// Each form a server may echo a secret in: as sent, inside a JSON string (with "/"
// escaped or not) and percent-encoded in an address or a form.
std::vector<std::string> written_forms(const std::string& secret)
{
    std::string json;
    for (char c : secret) {
        if (c == '"' || c == '\\')
            json += '\\';
        json += c;
    }
    std::string json_slash;
    for (char c : json) {
        if (c == '/')
            json_slash += '\\';
        json_slash += c;
    }
    std::vector<std::string> forms { secret, json, json_slash, percent_encode(secret) };
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}

bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view method_word(HttpMethod method)
{
    return method == HttpMethod::Post ? "POST" : "GET";
}

HttpFailure too_large(std::uint64_t limit)
{
    return { HttpFailureKind::TooLarge, "the answer is larger than the limit of " + describe_byte_count(limit) };
}

struct HeaderList {
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl().curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl().curl_slist_append(list, line.c_str()); }
    curl_slist* list { nullptr };
};

// ---------------------------------------------------------------------------------
// One request to one address (a redirect starts another)

struct Hop {
    HttpMethod method;
    const Address* address;
    const HttpRequest* request;
    const std::string* body; // null: none
    std::optional<Clock::time_point> deadline;
};

// What the callbacks of one transfer share with the code that started it.
struct HopState {
    CURL* handle { nullptr };
    const HttpReceiver* receiver { nullptr };
    std::optional<std::uint64_t> cap;
    std::chrono::milliseconds stall_limit { 0 };
    std::optional<Clock::time_point> deadline;

    Clock::time_point last_activity {};
    std::uint64_t received { 0 };
    // Of the head being read:
    bool location_seen { false };
    std::optional<std::uint64_t> content_length;
    bool length_conflict { false }; // two different Content-Length values: neither is believed
    bool chunked { false };
    std::optional<std::uint64_t> range_total;
    bool head_done { false };
    long status { 0 };
    bool follow { false };              // the answer is a redirect to follow
    std::string redirect_url;           // its absolute address, once the transfer is over
    std::optional<HttpFailure> failure; // why a callback stopped the transfer

    bool stop(HttpFailure why)
    {
        failure = std::move(why);
        return false;
    }

    // The head is complete. An interim answer (1xx) has another head after it.
    bool finish_head(bool may_be_interim)
    {
        long code = 0;
        curl().curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        if (may_be_interim && code >= 100 && code < 200) {
            location_seen = false;
            content_length.reset();
            length_conflict = false;
            chunked = false;
            range_total.reset();
            return true;
        }
        head_done = true;
        status = code;
        // libcurl resolves the address only once the transfer is over.
        follow = is_redirect(code) && location_seen;
        if (follow)
            return true;
        if (receiver->on_head && !receiver->on_head(head()))
            return stop({ HttpFailureKind::Stopped, "stopped by the receiver" });
        return true;
    }

    HttpHead head() const
    {
        HttpHead out;
        out.status = status;
        // A chunked body's length is its chunks', whatever else the head says.
        if (!length_conflict && !chunked)
            out.content_length = content_length;
        out.complete_length = status == 206 ? range_total : out.content_length;
        return out;
    }

    void read_header(std::string_view line)
    {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return;
        std::string name = to_ascii_lowercase(trim_header_value(line.substr(0, colon)));
        std::string_view value = trim_header_value(line.substr(colon + 1));
        if (name == "location") {
            location_seen = true;
        } else if (name == "content-length") {
            auto length = parse_length(value);
            if (!length || (content_length && *content_length != *length))
                length_conflict = true;
            else
                content_length = length;
        } else if (name == "transfer-encoding") {
            chunked = true;
        } else if (name == "content-range") {
            range_total = content_range_total(value);
        }
    }

    static std::size_t on_header(char* data, std::size_t, std::size_t count, void* opaque)
    {
        auto& self = *static_cast<HopState*>(opaque);
        self.last_activity = Clock::now();
        std::string_view line(data, count);
        if (line == "\r\n" || line == "\n")
            return self.finish_head(true) ? count : 0;
        self.read_header(line);
        return count;
    }

    static std::size_t on_body(char* data, std::size_t, std::size_t count, void* opaque)
    {
        auto& self = *static_cast<HopState*>(opaque);
        self.last_activity = Clock::now();
        if (!self.head_done && !self.finish_head(false))
            return 0;
        self.received += count;
        // Counted before anything is kept: an answer past the cap costs no memory.
        if (self.cap && self.received > *self.cap) {
            self.stop(too_large(*self.cap));
            return 0;
        }
        if (self.follow)
            return count; // a redirect's own body is of no use
        if (self.receiver->on_body && !self.receiver->on_body(std::string_view(data, count))) {
            self.stop({ HttpFailureKind::Stopped, "stopped by the receiver" });
            return 0;
        }
        return count;
    }

    // libcurl calls this at least about once a second, data or not: a stalled server,
    // a cancel or the deadline is noticed without waiting for the next piece.
    static int on_tick(void* opaque, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& self = *static_cast<HopState*>(opaque);
        auto now = Clock::now();
        if (self.receiver->keep_going && !self.receiver->keep_going()) {
            self.stop({ HttpFailureKind::Stopped, "stopped by the receiver" });
            return 1;
        }
        if (self.stall_limit.count() > 0 && now - self.last_activity > self.stall_limit) {
            auto seconds = std::chrono::duration<double>(self.stall_limit).count();
            self.stop({ HttpFailureKind::Stalled, fmt::format("no data from the server for {} s", seconds) });
            return 1;
        }
        // libcurl enforces the limit too; this also covers time spent in our callbacks.
        if (self.deadline && now >= *self.deadline) {
            self.stop({ HttpFailureKind::TimedOut, "the time limit was reached" });
            return 1;
        }
        return 0;
    }
};

} // namespace

std::string redact_sent_secrets(std::string text, std::span<const HttpHeader> headers)
{
    std::vector<std::string> secrets;
    for (const auto& header : headers) {
        if (header.sensitive != Sensitive::Yes)
            continue;
        std::string_view value = trim_header_value(header.value);
        if (value.empty())
            continue;
        secrets.emplace_back(value);
        // "Bearer <token>": a server may echo the token alone.
        std::size_t space = value.find(' ');
        if (space != std::string_view::npos) {
            std::string_view credential = trim_header_value(value.substr(space + 1));
            if (!credential.empty())
                secrets.emplace_back(credential);
        }
    }
    if (secrets.empty())
        return text;
    // Every byte some form of a secret covers, then each run of them as one mark:
    // overlapping echoes leave no piece of a secret behind.
    std::vector<bool> covered(text.size(), false);
    for (const auto& secret : secrets)
        for (const auto& form : written_forms(secret))
            for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1))
                std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(at), form.size(), true);
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (!covered[index])
            out += text[index];
        else if (index == 0 || !covered[index - 1])
            out += "[redacted]";
    }
    return out;
}

std::string describe_byte_count(std::uint64_t bytes)
{
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = 1024 * kKiB;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return fmt::format("{} MiB", bytes / kMiB);
    if (bytes >= kKiB && bytes % kKiB == 0)
        return fmt::format("{} KiB", bytes / kKiB);
    return fmt::format("{} bytes", bytes);
}

// Name lookups and TLS session data live in a share handle used by every transfer.
// Open connections live in easy handles, which go back into a small idle pool after
// each request: libcurl does not let several threads use one connection cache at
// once, and a pooled handle keeps its connections.
struct HttpClient::Impl {
    explicit Impl(HttpClientConfig settings)
        : config(std::move(settings))
        , no_proxy(config.no_proxy)
    {
    }

    ~Impl()
    {
        close_idle();
        if (share != nullptr)
            curl().curl_share_cleanup(share);
    }

    // libcurl is opened, and the share made, by the first request rather than with the
    // client: clients made at start-up (updates, downloads, cloud services) load nothing
    // until they send.
    std::optional<HttpFailure> ready()
    {
        auto library = curl_library();
        if (!library)
            return HttpFailure { HttpFailureKind::Transport,
                                 fmt::format("libcurl is not available: {}", library.error().detail().empty()
                                                                                 ? library.error().kind_text()
                                                                                 : library.error().detail()) };
        std::lock_guard lock(share_mutex);
        if (share == nullptr && !set_up_share())
            return HttpFailure { HttpFailureKind::Transport,
                                 std::string(BaseError(BaseErrorKind::HttpShare).kind_text()) };
        return std::nullopt;
    }

    bool set_up_share()
    {
        CURLSH* made = curl().curl_share_init();
        if (made == nullptr)
            return false;
        curl().curl_share_setopt(made, CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl().curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        curl().curl_share_setopt(made, CURLSHOPT_USERDATA, this);
        if (curl().curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK
            || curl().curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
            curl().curl_share_cleanup(made);
            return false;
        }
        share = made;
        return true;
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<Impl*>(self)->share_locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<Impl*>(self)->share_locks.at(static_cast<std::size_t>(data)).unlock();
    }

    struct IdleTransfer {
        CURL* handle;
        std::string origin;
        Clock::time_point since;
    };

    void close_idle()
    {
        std::vector<IdleTransfer> closing;
        {
            std::lock_guard lock(idle_mutex);
            closing.swap(idle);
        }
        for (const auto& transfer : closing)
            curl().curl_easy_cleanup(transfer.handle);
    }

    // A handle that last spoke to the same origin first: its connection is likely
    // still open. Handles idle past the pool timeout are closed on the way.
    CURL* checkout(const std::string& origin)
    {
        std::vector<CURL*> stale;
        CURL* chosen = nullptr;
        {
            std::lock_guard lock(idle_mutex);
            auto now = Clock::now();
            std::erase_if(idle, [&](const IdleTransfer& transfer) {
                if (now - transfer.since < config.pool_idle)
                    return false;
                stale.push_back(transfer.handle);
                return true;
            });
            auto pick = idle.end();
            for (auto it = idle.begin(); it != idle.end(); ++it)
                if (it->origin == origin)
                    pick = it;
            if (pick == idle.end() && !idle.empty())
                pick = std::prev(idle.end());
            if (pick != idle.end()) {
                chosen = pick->handle;
                idle.erase(pick);
            }
        }
        for (CURL* handle : stale)
            curl().curl_easy_cleanup(handle);
        return chosen != nullptr ? chosen : curl().curl_easy_init();
    }

    void checkin(CURL* handle, const std::string& origin)
    {
        CURL* dropped = nullptr;
        {
            std::lock_guard lock(idle_mutex);
            idle.push_back({ handle, origin, Clock::now() });
            if (idle.size() > config.max_idle_transfers) {
                dropped = idle.front().handle;
                idle.erase(idle.begin());
            }
        }
        if (dropped != nullptr)
            curl().curl_easy_cleanup(dropped);
    }

    std::string current_no_proxy()
    {
        std::lock_guard lock(no_proxy_mutex);
        return no_proxy;
    }

    std::expected<HopState, HttpFailure> perform(const Hop& hop, const HttpReceiver& receiver)
    {
        CURL* handle = checkout(hop.address->origin);
        if (handle == nullptr)
            return std::unexpected(HttpFailure { HttpFailureKind::Transport, "could not create a transfer" });
        auto result = perform_on(handle, hop, receiver);
        checkin(handle, hop.address->origin);
        return result;
    }

    std::expected<HopState, HttpFailure> perform_on(CURL* handle, const Hop& hop, const HttpReceiver& receiver)
    {
        // Options go back to their defaults; the handle's open connections stay.
        curl().curl_easy_reset(handle);
        const HttpRequest& request = *hop.request;
        HopState state;
        state.handle = handle;
        state.receiver = &receiver;
        state.cap = request.max_body_bytes;
        state.stall_limit = request.stall_limit;
        state.deadline = hop.deadline;
        state.last_activity = Clock::now();

        char error_text[CURL_ERROR_SIZE] = {};
        HeaderList headers;
        for (const auto& header : request.headers)
            headers.add(header.name + ": " + header.value);
        if (hop.body != nullptr && !request.content_type.empty())
            headers.add("Content-Type: " + request.content_type);
        // A large body would otherwise wait for "100 Continue" first.
        headers.add("Expect:");
        std::string range = fmt::format("{}-", request.resume_from);
        std::string bypass = current_no_proxy();

        curl().curl_easy_setopt(handle, CURLOPT_SHARE, share);
        curl().curl_easy_setopt(handle, CURLOPT_URL, hop.address->url.c_str());
        curl().curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl().curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl().curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
        curl().curl_easy_setopt(handle, CURLOPT_USERAGENT, config.user_agent.c_str());
        curl().curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl().curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl().curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl().curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl().curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
        if (hop.deadline) {
            auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*hop.deadline - Clock::now());
            curl().curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(remaining.count())));
        }
        curl().curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, static_cast<long>(config.pool_idle.count()));
        if (config.keep_alive_idle.count() > 0) {
            curl().curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
            curl().curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, static_cast<long>(config.keep_alive_idle.count()));
            curl().curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, static_cast<long>(config.keep_alive_idle.count()));
        }
        if (config.receive_buffer > 0)
            curl().curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(config.receive_buffer));
        if (!bypass.empty())
            curl().curl_easy_setopt(handle, CURLOPT_NOPROXY, bypass.c_str());
        if (request.max_body_bytes)
            // An announced length past the cap fails before any body is read.
            curl().curl_easy_setopt(
                handle, CURLOPT_MAXFILESIZE_LARGE,
                static_cast<curl_off_t>(std::min<std::uint64_t>(*request.max_body_bytes, INT64_MAX)));
        if (request.resume_from > 0)
            curl().curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
        curl().curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
        curl().curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HopState::on_header);
        curl().curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
        curl().curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HopState::on_body);
        curl().curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
        curl().curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HopState::on_tick);
        curl().curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
        curl().curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        if (hop.method == HttpMethod::Post) {
            curl().curl_easy_setopt(handle, CURLOPT_POST, 1L);
            const std::string empty;
            const std::string& body = hop.body != nullptr ? *hop.body : empty;
            curl().curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl().curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
        } else {
            curl().curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        }

        CURLcode code = curl().curl_easy_perform(handle);
        // The handle keeps pointers to these until the next reset; none outlives this call.
        curl().curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
        curl().curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
        curl().curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
        curl().curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
        curl().curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
        if (state.failure)
            return std::unexpected(std::move(*state.failure));
        std::string text = error_text[0] != '\0' ? std::string(error_text) : curl().curl_easy_strerror(code);
        switch (code) {
        case CURLE_OK: break;
        case CURLE_PARTIAL_FILE: return std::unexpected(HttpFailure { HttpFailureKind::CutOff, std::move(text) });
        case CURLE_OPERATION_TIMEDOUT:
            return std::unexpected(HttpFailure { HttpFailureKind::TimedOut, std::move(text) });
        case CURLE_FILESIZE_EXCEEDED: return std::unexpected(too_large(*request.max_body_bytes));
        default: return std::unexpected(HttpFailure { HttpFailureKind::Transport, std::move(text) });
        }
        // An answer that ended without a body still has had its head judged.
        if (!state.head_done && !state.finish_head(false))
            return std::unexpected(std::move(*state.failure));
        if (state.follow) {
            char* location = nullptr;
            if (curl().curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
                state.redirect_url = location;
            else
                return std::unexpected(
                    HttpFailure { HttpFailureKind::Refused, "redirected to an address that cannot be used" });
        }
        return state;
    }

    const HttpClientConfig config;
    std::mutex share_mutex;
    CURLSH* share { nullptr }; // set once, by the first request
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::mutex idle_mutex;
    std::vector<IdleTransfer> idle;
    std::mutex no_proxy_mutex;
    std::string no_proxy;
};

std::expected<std::unique_ptr<HttpClient>, BaseError> HttpClient::create(HttpClientConfig config)
{
    return std::unique_ptr<HttpClient>(new HttpClient(std::make_unique<Impl>(std::move(config))));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

HttpClient::~HttpClient() = default;

void HttpClient::set_no_proxy(std::string hosts)
{
    std::lock_guard lock(m_impl->no_proxy_mutex);
    m_impl->no_proxy = std::move(hosts);
}

void HttpClient::close_idle()
{
    m_impl->close_idle();
}

std::expected<long, HttpFailure> HttpClient::send(const HttpRequest& request, const HttpReceiver& receiver)
{
    const auto& config = m_impl->config;
    if (auto unavailable = m_impl->ready())
        return std::unexpected(std::move(*unavailable));
    for (const auto& header : request.headers)
        if (auto refused = refuse_header(header))
            return std::unexpected(HttpFailure { HttpFailureKind::Refused, std::move(*refused) });
    auto address = parse_address(request.url);
    if (!address)
        return std::unexpected(HttpFailure { HttpFailureKind::Refused, std::move(address.error()) });

    const bool keyed = std::any_of(request.headers.begin(), request.headers.end(),
                                   [](const HttpHeader& header) { return header.sensitive == Sensitive::Yes; });
    const std::string origin = address->origin;
    const auto started = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (request.time_limit.count() > 0)
        deadline = started + request.time_limit;
    HttpMethod method = request.method;
    const std::string* body = request.body ? &*request.body : nullptr;
    Address target = std::move(*address);
    for (int redirects = 0;; ++redirects) {
        if (config.warn_plain_http == PlainHttpWarning::Yes && target.scheme == "http")
            TOBRIN_LOG_WARN(config.log_target, "sending a request to {} over plain http: it is not encrypted",
                            target.origin);
        if (deadline && Clock::now() >= *deadline)
            return std::unexpected(HttpFailure { HttpFailureKind::TimedOut, "the time limit was reached" });
        auto hop = m_impl->perform({ method, &target, &request, body, deadline }, receiver);
        if (!hop)
            return std::unexpected(std::move(hop.error()));
        TOBRIN_LOG_DEBUG(config.log_target, "{} {} answered {} in {} ms", method_word(method), target.for_log,
                         hop->status,
                         std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
        if (hop->redirect_url.empty())
            return hop->status;
        if (redirects == config.max_redirects)
            return std::unexpected(HttpFailure { HttpFailureKind::TooManyRedirects, "too many redirects" });
        auto next = parse_address(hop->redirect_url);
        if (!next)
            return std::unexpected(
                HttpFailure { HttpFailureKind::Refused, "redirected to an address that cannot be used" });
        // libcurl would forward every header we set to wherever the redirect points.
        if (keyed && next->origin != origin)
            return std::unexpected(
                HttpFailure { HttpFailureKind::Refused,
                              "refused to follow a redirect to another host: the request carries a credential" });
        // As browsers do: 303, and 301 and 302 after a POST, continue with a GET.
        if (hop->status == 303 || ((hop->status == 301 || hop->status == 302) && method == HttpMethod::Post)) {
            method = HttpMethod::Get;
            body = nullptr;
        }
        target = std::move(*next);
    }
}

std::expected<HttpAnswer, HttpFailure> HttpClient::fetch(const HttpRequest& request)
{
    HttpAnswer answer;
    HttpReceiver receiver;
    receiver.on_body = [&answer](std::string_view piece) {
        answer.body.append(piece);
        return true;
    };
    auto status = send(request, receiver);
    if (!status)
        return std::unexpected(std::move(status.error()));
    answer.status = *status;
    return answer;
}

} // namespace tobrin::base
