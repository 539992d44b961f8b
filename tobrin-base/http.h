#pragma once

// The program's one HTTP client, over libcurl. What every request shares lives here:
// TLS always verified, http and https only, redirects followed by our own rule (a
// secret never leaves its origin), a time limit for the whole exchange, a stall
// limit, a cap on the answer's body, a way to stop a transfer, and resuming with a
// Range. What differs between uses (user agent, connect timeout, connection pool,
// proxy exceptions) is the client's configuration.

#include "tobrin-base/base_error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::base {

enum class HttpMethod { Get, Post };

// A header that carries a secret (an API key). A request with one never follows a
// redirect to another scheme, host or port, and the value never reaches a log line
// or an error text (a server that echoes it back: see redact_sent_secrets).
enum class Sensitive { No, Yes };

struct HttpHeader {
    std::string name;
    std::string value;
    Sensitive sensitive { Sensitive::No };
};

enum class PlainHttpWarning { No, Yes };

struct HttpClientConfig {
    std::string user_agent;
    std::string log_target { "tobrin_base::http" };
    std::chrono::milliseconds connect_timeout { std::chrono::seconds(30) };
    // A connection left idle this long is closed rather than reused.
    std::chrono::seconds pool_idle { 20 };
    // Idle time before the first TCP keep-alive probe; zero sends none.
    std::chrono::seconds keep_alive_idle { 0 };
    // Transfers (each with its open connections) kept for the next request.
    std::size_t max_idle_transfers { 8 };
    int max_redirects { 10 };
    // The most libcurl hands over in one piece; zero keeps its default.
    std::size_t receive_buffer { 0 };
    // Hosts reached without the machine's proxy, in libcurl's list syntax ("*" for
    // all); empty leaves it to the environment.
    std::string no_proxy;
    // Logs a warning for each request sent unencrypted.
    PlainHttpWarning warn_plain_http { PlainHttpWarning::No };
};

struct HttpRequest {
    HttpMethod method { HttpMethod::Get };
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body; // sent with a POST
    std::string content_type;        // of the body
    // Above zero: asks for the body from this byte on ("Range: bytes={}-"). Whether
    // the answer honours it is the receiver's to judge from the status.
    std::uint64_t resume_from { 0 };
    // The whole exchange, redirects included; zero: none.
    std::chrono::milliseconds time_limit { 0 };
    // Gives up when no byte of head or body arrives for this long; zero: never.
    std::chrono::milliseconds stall_limit { 0 };
    // The most body bytes taken from one answer (a redirect's included). A longer
    // answer fails as soon as it shows, without the rest being read.
    std::optional<std::uint64_t> max_body_bytes;
};

// The final answer's head as the receiver needs it.
struct HttpHead {
    long status { 0 };
    // The length of this body as announced (Content-Length); none when the server
    // did not say, or sent it in chunks.
    std::optional<std::uint64_t> content_length;
    // The length of the whole resource: for a 206 the total its Content-Range names,
    // otherwise the content length. What a download's progress counts towards.
    std::optional<std::uint64_t> complete_length;
};

// What the caller does with the final answer; redirects never reach it.
struct HttpReceiver {
    // Once, when the final answer's head is in and before any of its body. False
    // stops the transfer.
    std::function<bool(const HttpHead&)> on_head;
    // Each piece of the body, in order. False stops the transfer.
    std::function<bool(std::string_view piece)> on_body;
    // Often while the transfer runs, and at least about once a second even when
    // nothing arrives. False stops the transfer.
    std::function<bool()> keep_going;
};

enum class HttpFailureKind {
    Refused,   // nothing (more) sent: an unusable address or header, a redirect we do not follow
    Transport, // libcurl's failure: no connection, TLS, a malformed answer
    CutOff,    // the connection ended before the body's announced length
    TimedOut,  // the time limit passed
    Stalled,   // nothing arrived for the stall limit
    TooLarge,  // the body passed max_body_bytes
    TooManyRedirects,
    Stopped, // a receiver callback said stop
};

struct HttpFailure {
    HttpFailureKind kind;
    std::string text; // English, fit for the user; never a secret
};

struct HttpAnswer {
    long status { 0 };
    std::string body; // the bytes as received
};

class HttpClient {
public:
    // Opens nothing, so a client made at start-up costs no loading: libcurl is opened
    // by the first request of any client, and a libcurl that cannot be opened or set
    // up fails that request (Transport) instead.
    static std::expected<std::unique_ptr<HttpClient>, BaseError> create(HttpClientConfig);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request, follows redirects and hands the final answer to the
    // receiver. Gives the final status. Blocks; any thread; never retries.
    std::expected<long, HttpFailure> send(const HttpRequest&, const HttpReceiver&);
    // The same, keeping the whole body (bound it with max_body_bytes).
    std::expected<HttpAnswer, HttpFailure> fetch(const HttpRequest&);

    void set_no_proxy(std::string);
    // Closes every pooled connection.
    void close_idle();

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

// `text` with every Sensitive header value of `headers` replaced by "[redacted]":
// as sent, as JSON and as a URL would write it, and the credential of an
// authorisation value ("Bearer <token>") on its own. Some servers put the request's
// headers into their error bodies: a keyed request's error text passes through here
// before anything logs or shows it. A successful answer is the caller's to read as
// it came (a short placeholder key would otherwise eat its letters out of the text).
std::string redact_sent_secrets(std::string text, std::span<const HttpHeader> headers);

// "4 MiB", "64 KiB" or "1000 bytes": a size limit as a person reads it.
std::string describe_byte_count(std::uint64_t);

} // namespace tobrin::base
