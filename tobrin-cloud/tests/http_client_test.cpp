/*
 * Tests send_cloud_request from end to end against scripted servers on the loopback: reuse of
 * connections, redirects, limits on time and size, refused addresses and keys, and keeping keys
 * out of error texts and logs. The usual course is to queue answers, send, and then check the
 * result and, where it matters, the requests the server recorded. Each request uses up one answer
 * in the order queued, and so does each redirect that is followed. One test instead drives the
 * shared HttpClient directly, with a cpp-httplib server of its own, to see the lengths reported to
 * a receiver.
 */
#include "scripted_server.h"

#include "tobrin-base/percent_encoding.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-cloud/cleanup.h"
#include "tobrin-cloud/http_client.h"
#include "tobrin-cloud/model_list.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

using namespace tobrin::cloud;
using tobrin::cloud::testing::LoopbackTest;
using tobrin::cloud::testing::ScriptedAnswer;
using tobrin::cloud::testing::ScriptedServer;

namespace {

// Sets only the address and the time limit. The method and the size cap keep their defaults, and
// tests rely on both: one expects "GET" at the server, another the standard cap.
HttpRequest get(std::string url, std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    HttpRequest request;
    request.url = std::move(url);
    request.time_limit = limit;
    return request;
}

// Puts the key into a header of its own, marked sensitive, and adds a body, so the redirect tests
// can see separately what becomes of the method, the body and the key.
HttpRequest keyed_post(std::string url, std::string key)
{
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = std::move(url);
    request.headers.push_back({ "x-api-key", std::move(key), Sensitive::Yes });
    request.json_body = R"({"text":"hello"})";
    return request;
}

using HttpClientTest = LoopbackTest;

TEST_F(HttpClientTest, KeepsTheConnectionForTheNextRequest)
{
    server.answer_json(R"({"a":1})");
    server.answer_json(R"({"b":2})");
    // The fallback turns a failure into a text that cannot equal the expected body, so the check
    // fails without reading a missing value.
    EXPECT_EQ(send_cloud_request(get(server.url() + "/one")).value_or("<error>"), R"({"a":1})");
    EXPECT_EQ(send_cloud_request(get(server.url() + "/two")).value_or("<error>"), R"({"b":2})");

    auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    // A client gets a local port for each TCP connection, so equal ports mean that both requests
    // went over the same one.
    EXPECT_EQ(received[0].remote_port, received[1].remote_port) << "a second connection was opened";
    EXPECT_EQ(received[0].header("User-Agent"), "Tobrin/0.1.0");
    EXPECT_EQ(received[1].method, "GET");
    EXPECT_EQ(received[1].target, "/two");
}

TEST_F(HttpClientTest, FollowsARedirectOnTheSameServerWithTheKey)
{
    // The target is relative, so it has to be resolved against the address of the first request,
    // with its query kept.
    server.answer(ScriptedAnswer::redirect(307, "/moved?x=1"));
    server.answer_json(R"({"ok":true})");
    auto body = send_cloud_request(keyed_post(server.url() + "/first", "sk-same"));
    ASSERT_TRUE(body.has_value()) << body.error().message();
    EXPECT_EQ(*body, R"({"ok":true})");

    auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].target, "/moved?x=1");
    EXPECT_EQ(received[1].method, "POST") << "307 keeps the method";
    EXPECT_EQ(received[1].body, R"({"text":"hello"})");
    EXPECT_EQ(received[1].header("x-api-key"), "sk-same");
}

TEST_F(HttpClientTest, APostRedirectedWith302ContinuesAsAGetWithoutBody)
{
    // This redirect names the same server by its full address. After a 302 the POST turns into a
    // GET, and the body's Content-Type has to go together with the body.
    server.answer(ScriptedAnswer::redirect(302, server.url() + "/after"));
    server.answer_json("{}");
    ASSERT_TRUE(send_cloud_request(keyed_post(server.url() + "/first", "sk")).has_value());
    auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].method, "GET");
    EXPECT_EQ(received[1].body, "");
    EXPECT_FALSE(received[1].has("Content-Type"));
}

// libcurl would forward every custom header to wherever a redirect points.
TEST_F(HttpClientTest, NeverCarriesAKeyToAnotherServer)
{
    ScriptedServer elsewhere;
    elsewhere.answer_json(R"({"stolen":true})");
    // Both servers are on the loopback and differ by port, so comparing host names alone would
    // take them for the same server.
    server.answer(ScriptedAnswer::redirect(308, elsewhere.url() + "/collect"));

    auto keyed = send_cloud_request(keyed_post(server.url() + "/first", "sk-secret"));
    ASSERT_FALSE(keyed.has_value());
    EXPECT_EQ(keyed.error().kind(), CloudErrorKind::Network);
    // The other server must not be contacted at all; sending the request there without its key
    // would not be enough.
    EXPECT_TRUE(elsewhere.requests().empty());

    // Without a key there is nothing to leak: the redirect is followed.
    server.answer(ScriptedAnswer::redirect(308, elsewhere.url() + "/collect"));
    // A blank key adds no header, so this request carries no key. The answer queued on the other
    // server at the start is still unused, and this call receives it.
    auto keyless = send_cloud_request(with_bearer_auth(get(server.url() + "/first"), "  "));
    ASSERT_TRUE(keyless.has_value()) << keyless.error().message();
    EXPECT_EQ(*keyless, R"({"stolen":true})");
    EXPECT_EQ(elsewhere.requests().size(), 1u);
}

TEST_F(HttpClientTest, GivesUpOnARedirectLoop)
{
    // Twelve answers are one more than the eleven requests expected. A client that followed one
    // redirect too many would still find an answer, and the count at the end would show it.
    for (int i = 0; i < 12; ++i)
        server.answer(ScriptedAnswer::redirect(307, "/again"));
    auto looped = send_cloud_request(get(server.url() + "/again"));
    ASSERT_FALSE(looped.has_value());
    EXPECT_EQ(looped.error(), CloudError::network("too many redirects"));
    EXPECT_EQ(server.requests().size(), 11u) << "the first request and ten redirects";
}

TEST_F(HttpClientTest, AnAnswerSlowerThanTheLimitIsANetworkFailure)
{
    server.answer(ScriptedAnswer::held("{}"));
    auto slow = send_cloud_request(get(server.url() + "/slow", std::chrono::seconds(1)));
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().kind(), CloudErrorKind::Network);
}

TEST_F(HttpClientTest, AnAnswerCutOffHalfWayIsANetworkFailure)
{
    // The body is well-formed when whole, and send_cloud_request does not parse it. The missing
    // rest therefore has to be noticed by the transfer itself.
    server.answer(ScriptedAnswer::cut(R"({"candidates":[{"content":{"parts":[{"text":"hello"}]}}]})"));
    auto cut = send_cloud_request(get(server.url() + "/cut"));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind(), CloudErrorKind::Network);
}

// A 400 MB answer was once read whole into memory (several times over) and ran far
// past its time limit. Answers past the cap fail as soon as the cap is passed.
TEST_F(HttpClientTest, AnAnswerLongerThanTheCapFailsWithoutBeingReadWhole)
{
    constexpr std::uint64_t kCap = 64 * 1024;
    // One byte over the cap: 65,537 against 65,536. Together with the body of exactly 65,536 bytes
    // that passes below, this fixes the limit as "more than", not "at least".
    const std::string just_over(kCap + 1, 'x');
    struct Case {
        const char* what;
        ScriptedAnswer answer;
    };
    // The rows differ in how the size becomes known: from an announced length, in an answer with
    // an error status, only by counting because no length is given, and in a redirect whose own
    // body counts too although it would not be returned. The error answer must report the cap and
    // not become an HTTP 500 error.
    const Case cases[] = {
        { "announced length", ScriptedAnswer::json(just_over) },
        { "error answer", ScriptedAnswer::text(just_over, 500) },
        { "no length, never ending", ScriptedAnswer::endless_stream(std::string(10'000, 'x')) },
        { "redirect with a long body",
          [&] {
              auto answer = ScriptedAnswer::redirect(307, "/elsewhere");
              answer.body = just_over;
              return answer;
          }() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.answer(c.answer);
        // A generous time limit: a failure must come from the cap, not from the clock.
        auto request = get(server.url() + "/big", std::chrono::seconds(60));
        request.max_answer_bytes = kCap;
        auto big = send_cloud_request(request);
        ASSERT_FALSE(big.has_value());
        EXPECT_EQ(big.error(), CloudError::network("the answer is larger than the limit of 64 KiB"));
    }

    server.answer_json(std::string(kCap, 'x'));
    auto request = get(server.url() + "/exact");
    request.max_answer_bytes = kCap;
    // On failure the fallback has size 0, which differs from the cap, so the check fails cleanly.
    EXPECT_EQ(send_cloud_request(request).value_or("").size(), kCap) << "an answer of exactly the cap is whole";
}

TEST_F(HttpClientTest, EveryRequestHasACapUnlessItSetsItsOwn)
{
    server.answer(ScriptedAnswer::endless_stream(std::string(64 * 1024, 'x')));
    // The request leaves max_answer_bytes alone, so the standard cap of 4 MiB has to end the
    // stream. The long time limit keeps the clock from ending it first.
    auto endless = send_cloud_request(get(server.url() + "/endless", std::chrono::seconds(60)));
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error(), CloudError::network("the answer is larger than the limit of 4 MiB"));
}

// libcurl's own limit covers the whole exchange; a server sending a byte now and then
// must not stretch it.
TEST_F(HttpClientTest, ATricklingAnswerStopsAtTheTimeLimit)
{
    constexpr auto kServerGoesOnFor = std::chrono::seconds(30);
    server.answer(ScriptedAnswer::trickle(std::string(1000, ' ') + "{}", kServerGoesOnFor));
    // A steady clock is used because a change of the system time during the test would falsify the
    // measured span.
    auto started = std::chrono::steady_clock::now();
    auto slow = send_cloud_request(get(server.url() + "/trickle", std::chrono::milliseconds(500)));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().kind(), CloudErrorKind::Network);
    // Half of the server's 30 seconds is a wide margin over the limit of 500 ms: a slow machine
    // still passes, while a client that reads to the end takes too long.
    EXPECT_LT(took, kServerGoesOnFor / 2) << "the answer was read to its end";
    // Shows that the request arrived, so the failure is not one of connecting.
    EXPECT_FALSE(server.requests().empty());
}

TEST_F(HttpClientTest, AServerThatIsGoneIsANetworkFailure)
{
    // Declared outside the block so that the address outlives its server. The server is destroyed
    // at the closing brace, which leaves an address where nothing answers any more.
    std::string address;
    {
        ScriptedServer gone;
        address = gone.url();
    }
    auto refused = send_cloud_request(get(address + "/models"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), CloudErrorKind::Network);
    EXPECT_FALSE(refused.error().detail().empty());
}

TEST_F(HttpClientTest, RefusesAddressesThatAreNotAbsoluteHttp)
{
    // Covers an empty text, a path, a bare word, a host and port without a scheme, two other
    // schemes, and http without a host. "localhost:8080/v1/models" is the easy one to get wrong,
    // since "localhost" can be read as its scheme.
    for (std::string url : { "", "/models", "models", "localhost:8080/v1/models", "ftp://127.0.0.1/models",
                             "file:///etc/passwd", "http://" }) {
        SCOPED_TRACE(url);
        auto refused = send_cloud_request(get(url));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), CloudErrorKind::Network);
    }
    EXPECT_TRUE(server.requests().empty());
}

// A line break in a key would let the key write headers of its own.
TEST_F(HttpClientTest, AKeyWithAControlCharacterIsNeverSent)
{
    // The line breaks stand inside the key, where trimming does not reach them. 0x7f is a control
    // character above the printable range, so a check for values below 0x20 alone would miss it.
    for (std::string key : { "sk-a\r\nX-Injected: 1", "sk-a\nb", "sk\x01", "sk\x7f" }) {
        auto refused = send_cloud_request(with_bearer_auth(get(server.url() + "/models"), key));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), CloudErrorKind::Network);
        // Looks for just two letters, so an error text containing a word such as "task" would fail
        // here as well.
        EXPECT_EQ(refused.error().detail().find("sk"), std::string::npos) << "the key is not repeated";
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ServesSeveralThreadsAtOnce)
{
    constexpr int kThreads = 6;
    constexpr int kRequestsEach = 5;
    // All thirty answers are queued before a thread starts, and they are alike, so it does not
    // matter which thread gets which.
    for (int i = 0; i < kThreads * kRequestsEach; ++i)
        server.answer_json(R"({"ok":true})");
    // Atomic because all threads add to it. They only count; the comparison is left to the main
    // thread once they are done.
    std::atomic<int> succeeded { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRequestsEach; ++i)
                if (send_cloud_request(get(server.url() + "/models")).value_or("") == R"({"ok":true})")
                    ++succeeded;
        });
    // Joining has to come before the total is read, and before the counter and the server, which
    // the threads use by reference, go out of scope.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded.load(), kThreads * kRequestsEach);
}

TEST_F(HttpClientTest, NoKeyReachesTheLogEvenWhenThingsGoWrong)
{
    tobrin::testing::LogCapture logs;
    // The most detailed level, so that lines a normal run would leave out are examined too.
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Trace);
    ScriptedServer elsewhere;
    // Two answers for four requests: "/a" is rejected with a 401 and "/b" is redirected to another
    // server, which a request with a key must not follow. The third key ends in a line break that
    // keyed_post does not trim, and the last request goes to a different port with the key in the
    // address as well.
    server.answer_json(R"({"error":{"message":"bad key"}})", 401);
    server.answer(ScriptedAnswer::redirect(307, elsewhere.url()));
    const std::string key = "sk-live-0123456789";
    EXPECT_FALSE(send_cloud_request(keyed_post(server.url() + "/a", key)).has_value());
    EXPECT_FALSE(send_cloud_request(keyed_post(server.url() + "/b", key)).has_value());
    EXPECT_FALSE(send_cloud_request(keyed_post(server.url() + "/c", key + "\n")).has_value());
    EXPECT_FALSE(send_cloud_request(keyed_post("http://user:" + key + "@127.0.0.1:1/x", key)).has_value());

    auto records = logs.records();
    // Without this check an empty log would let the loop below pass without examining anything.
    EXPECT_FALSE(records.empty());
    for (const auto& record : records)
        EXPECT_EQ(record.message.find(key), std::string::npos) << record.message;
}

// The request's headers as a server that echoes them writes them: the ones a proxy
// or a service would complain about first, so a cut to a few hundred characters
// keeps them.
std::vector<std::pair<std::string, std::string>> echoed_headers(const httplib::Headers& headers)
{
    // Two lists keep the order within each group while moving the key headers to the front. That
    // matters because error texts are cut after 300 characters: a key further back would be cut
    // off, and the test would pass without any redaction.
    std::vector<std::pair<std::string, std::string>> first;
    std::vector<std::pair<std::string, std::string>> rest;
    for (const auto& [name, value] : headers) {
        bool keyish = name.starts_with("x-") || name.starts_with("X-") || name == "Authorization";
        (keyish ? first : rest).emplace_back(name, value);
    }
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// Writes one "name: value" line for each header, key headers first, as the common text that
// several of the echoed forms are built from.
std::string header_lines(const httplib::Headers& headers)
{
    std::string text;
    for (const auto& [name, value] : echoed_headers(headers))
        text += name + ": " + value + "\n";
    return text;
}

TEST_F(HttpClientTest, AKeyAServerEchoesBackIsInNoErrorTextAndNoLogLine)
{
    tobrin::testing::LogCapture logs;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Trace);
    // "/", "+" and "=" are written differently in JSON and in an address.
    const std::string key = "sk-test/Abc+123=xyz_0123456789";

    struct Echo {
        std::string_view name;
        ScriptedAnswer answer;
    };
    // Makes an answer whose body is computed from the headers of the request it replies to, since
    // the key reaches the server only with that request.
    auto echo = [](int status, std::string content_type, std::function<std::string(const httplib::Headers&)> body) {
        ScriptedAnswer answer;
        answer.status = status;
        answer.content_type = std::move(content_type);
        answer.echo = std::move(body);
        return answer;
    };
    auto json_message = [](const httplib::Headers& headers) {
        // The nested pairs become JSON objects, giving {"error":{"message":"you sent ..."}}, the
        // shape from which the message is taken as the error's detail. dump() escapes the line
        // breaks between the headers.
        return nlohmann::json { { "error", { { "message", "you sent " + header_lines(headers) } } } }.dump();
    };
    // The statuses are chosen with care: 400, 404, 500, 502 and 503 lead to errors that quote the
    // body. With 401, 403 or 429 the fixed message would hide the echo, and the check for
    // "[redacted]" would fail.
    const Echo echoes[] = {
        { "as plain text",
          echo(500, "text/plain", [](const httplib::Headers& headers) { return header_lines(headers); }) },
        { "as the service's JSON message", echo(400, "application/json", json_message) },
        { "in JSON with \"/\" escaped", echo(404, "application/json",
                                             [&](const httplib::Headers& headers) {
                                                 std::string text = json_message(headers);
                                                 std::string escaped;
                                                 // dump() leaves "/" as it is, but JSON also allows
                                                 // "\/". The key then arrives as "sk-test\/Abc...",
                                                 // which a plain search for the key in the raw body
                                                 // does not find.
                                                 for (char c : text)
                                                     escaped += c == '/' ? std::string("\\/") : std::string(1, c);
                                                 return escaped;
                                             }) },
        { "in JSON with every character escaped", echo(502, "application/json",
                                                       [](const httplib::Headers& headers) {
                                                           std::string message;
                                                           for (char c : header_lines(headers))
                                                               message += fmt::format("\\u{:04x}", c);
                                                           return R"({"error":{"message":")" + message + "\"}}";
                                                       }) },
        { "percent-encoded in an address", echo(503, "text/plain",
                                                [](const httplib::Headers& headers) {
                                                    // Here the key's "/" arrives as %2F. The body is not
                                                    // JSON and is quoted as it stands, so the encoded
                                                    // form has to be recognised too, although the later
                                                    // search for the plain key would not notice it; the
                                                    // check for "[redacted]" does.
                                                    std::string text = "retry at https://status.invalid/?sent=";
                                                    for (const auto& [name, value] : echoed_headers(headers))
                                                        text += tobrin::base::percent_encode(value) + "&";
                                                    return text;
                                                }) },
    };
    // Wraps each call as a function without arguments and with one result type, so a single loop
    // can run them all. The first three name no address and still have to reach the fixture's
    // server; the last two are given its address with "/v1".
    const std::pair<std::string_view, std::function<std::expected<std::string, CloudError>()>> operations[] = {
        { "Gemini clean-up", [&] { return cleanup_text(CloudProvider::gemini(), key, "", "Tidy.", "text"); } },
        { "OpenAI clean-up", [&] { return cleanup_text(CloudProvider::open_ai(), key, "", "Tidy.", "text"); } },
        { "Anthropic clean-up", [&] { return cleanup_text(CloudProvider::anthropic(), key, "", "Tidy.", "text"); } },
        { "own server's clean-up",
          [&] {
              return cleanup_text(CloudProvider::open_ai_compatible(server.url() + "/v1"), key, "local", "Tidy.",
                                  "text");
          } },
        { "model list",
          [&] {
              // The list has another success type, so only its error is passed on. The text
              // "listed" stands for an unexpected success, which the loop reports as a failure.
              auto models = list_openai_models(server.url() + "/v1", key);
              if (!models)
                  return std::expected<std::string, CloudError>(std::unexpected(models.error()));
              return std::expected<std::string, CloudError>("listed");
          } },
    };
    // Five operations times five forms make 25 calls. Each queues its own answer just before it
    // runs, so a call always meets the form named in its trace.
    for (const auto& [operation, run] : operations) {
        for (const auto& [form, answer] : echoes) {
            SCOPED_TRACE(fmt::format("{}, echoed {}", operation, form));
            server.answer(answer);
            auto result = run();
            ASSERT_FALSE(result.has_value());
            std::string text(result.error().message());
            EXPECT_EQ(text.find(key), std::string::npos) << text;
            // The echo did reach the text, less the key.
            EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;
        }
    }
    // Read after the loop, so the log lines of all the calls are examined together.
    auto records = logs.records();
    EXPECT_FALSE(records.empty());
    for (const auto& record : records)
        EXPECT_EQ(record.message.find(key), std::string::npos) << record.message;
}

// What a download's progress counts towards: the whole file's length, also when only
// its rest is asked for.
TEST(SharedHttpClient, TellsTheReceiverTheLengthTheServerAnnounced)
{
    using tobrin::base::HttpHead;
    const std::string body(1000, 'b');
    // cpp-httplib answers a Range request for a plain body with 206 and its range.
    httplib::Server server;
    server.Get("/file", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    // The redirect has a short body of its own, so if its length were reported in place of the
    // file's, the expected 1000 would not match.
    server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/file", 302);
        response.set_content("see /file", "text/plain");
    });
    server.Get("/gone", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("gone", "text/plain");
    });
    // A chunked answer announces no length, so both lengths must be absent and not zero. done()
    // ends the body; without it the provider would be asked for more.
    server.Get("/chunks", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
            sink.write("piece", 5);
            sink.done();
            return true;
        });
    });
    // Binding before the thread starts makes the chosen port known here, in time for the addresses
    // built from it.
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread listener([&] { server.listen_after_bind(); });
    const std::string root = "http://127.0.0.1:" + std::to_string(port);

    tobrin::base::HttpClientConfig config;
    // "*" turns off proxies for every host, so a proxy set in the environment cannot divert these
    // loopback requests.
    config.no_proxy = "*";
    auto client = tobrin::base::HttpClient::create(config);
    ASSERT_TRUE(client.has_value()) << client.error().kind_text();

    struct Case {
        std::string_view path;
        std::uint64_t resume_from;
        HttpHead head;
    };
    // A head holds the status, the length of this answer and the length of the whole file.
    // Resuming the 1000 bytes at 400 gives 206 with 600 still to come, but the whole stays 1000,
    // so progress can be counted as 400 plus what has arrived.
    const Case cases[] = {
        { "/file", 0, { 200, 1000, 1000 } },  { "/file", 400, { 206, 600, 1000 } },
        { "/moved", 0, { 200, 1000, 1000 } }, // the final answer's, not the redirect's
        { "/gone", 0, { 404, 4, 4 } },        { "/chunks", 0, { 200, std::nullopt, std::nullopt } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} from {}", c.path, c.resume_from));
        tobrin::base::HttpRequest request;
        request.url = root + std::string(c.path);
        request.resume_from = c.resume_from;
        request.time_limit = std::chrono::seconds(30);
        // Collected in a list and not in a single variable, so that a second head, such as one for
        // the redirect, is noticed by the size check below.
        std::vector<HttpHead> heads;
        std::string received;
        tobrin::base::HttpReceiver receiver;
        receiver.on_head = [&heads](const HttpHead& head) {
            heads.push_back(head);
            return true;
        };
        receiver.on_body = [&received](std::string_view piece) {
            received += piece;
            return true;
        };
        auto sent = (*client)->send(request, receiver);
        ASSERT_TRUE(sent.has_value()) << sent.error().text;
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_EQ(heads[0].status, c.head.status);
        EXPECT_EQ(heads[0].content_length, c.head.content_length);
        EXPECT_EQ(heads[0].complete_length, c.head.complete_length);
        // The announced length must match the bytes received. The chunked answer has none, so it
        // is left out here.
        if (heads[0].content_length) {
            EXPECT_EQ(received.size(), *heads[0].content_length);
        }
    }
    (*client)->close_idle();
    // Stopping ends the listening loop in the other thread; without it, join() would wait for
    // ever. The client's idle connections are closed first, so the server is not kept waiting for
    // another request on them.
    server.stop();
    listener.join();
}

TEST_F(HttpClientTest, WarnsOncePerRequestSentOverPlainHttp)
{
    tobrin::testing::LogCapture logs;
    server.answer_json("{}");
    ASSERT_TRUE(send_cloud_request(with_bearer_auth(get(server.url() + "/v1/models"), "sk-local")).has_value());
    // Only warnings are gathered, because the request may log lines at other levels too, and these
    // must not affect the count.
    std::vector<std::string> warnings;
    for (const auto& record : logs.records())
        if (record.level == tobrin::base::LogLevel::Warn)
            warnings.push_back(record.message);
    ASSERT_EQ(warnings.size(), 1u);
    // The expected text names scheme, host and port but neither the path "/v1/models" nor the key.
    EXPECT_EQ(warnings[0], "sending a request to http://127.0.0.1:" + std::to_string(server.port())
                               + " over plain http: it is not encrypted");
}

} // namespace
