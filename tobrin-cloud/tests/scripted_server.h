#pragma once

// A loopback stand-in for the cloud services: answers each request with the next
// scripted answer and keeps every request it received for the test to check.

#include "tobrin-cloud/testing/loopback.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tobrin::cloud::testing {

struct ScriptedAnswer {
    int status { 200 };
    std::string body;
    std::string content_type { "application/json" };
    std::vector<std::pair<std::string, std::string>> headers;
    // Answers only once the server stops or the test releases it: a service slower
    // than any time limit, or one that answers exactly when the test has acted.
    bool hold { false };
    // Announces the body's length, sends a piece of it and drops the connection.
    bool cut_off { false };
    // Sends the body over and over without announcing a length, until the client
    // goes or the server stops.
    bool endless { false };
    // Sends one byte of the body every 50 ms for this long (a server that keeps a
    // connection busy without ever finishing), then the rest.
    std::chrono::milliseconds trickle_for { 0 };
    // Writes the body from the request's headers: a server that echoes them back.
    std::function<std::string(const httplib::Headers&)> echo;

    static ScriptedAnswer json(std::string body, int status = 200)
    {
        ScriptedAnswer answer;
        answer.status = status;
        answer.body = std::move(body);
        return answer;
    }
    static ScriptedAnswer text(std::string body, int status)
    {
        ScriptedAnswer answer = json(std::move(body), status);
        answer.content_type = "text/plain";
        return answer;
    }
    static ScriptedAnswer redirect(int status, std::string location)
    {
        ScriptedAnswer answer;
        answer.status = status;
        answer.headers.emplace_back("Location", std::move(location));
        return answer;
    }
    static ScriptedAnswer held(std::string body)
    {
        ScriptedAnswer answer = json(std::move(body));
        answer.hold = true;
        return answer;
    }
    static ScriptedAnswer cut(std::string body)
    {
        ScriptedAnswer answer = json(std::move(body));
        answer.cut_off = true;
        return answer;
    }
    static ScriptedAnswer endless_stream(std::string piece)
    {
        ScriptedAnswer answer = json(std::move(piece));
        answer.endless = true;
        return answer;
    }
    static ScriptedAnswer trickle(std::string body, std::chrono::milliseconds duration)
    {
        ScriptedAnswer answer = json(std::move(body));
        answer.trickle_for = duration;
        return answer;
    }
};

struct ReceivedRequest {
    std::string method;
    std::string target; // path and query as sent, still percent-encoded
    std::string body;
    httplib::Headers headers;
    int remote_port { -1 };

    bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string("<absent>") : found->second;
    }
    std::size_t count(const std::string& name) const { return headers.count(name); }
};

class ScriptedServer {
public:
    ScriptedServer()
    {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        };
        m_server.Get(".*", handler);
        m_server.Post(".*", handler);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // Listening already: connections wait in the backlog until the loop accepts.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() is ignored until the accept loop runs, so the loop must be running
        // before anything may stop it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    ~ScriptedServer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_released.notify_all();
        close_idle_connections();
        m_server.stop();
        m_thread.join();
    }

    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }

    void answer(ScriptedAnswer answer)
    {
        std::lock_guard lock(m_mutex);
        m_script.push_back(std::move(answer));
    }
    void answer_json(std::string body, int status = 200) { answer(ScriptedAnswer::json(std::move(body), status)); }

    // Lets every held answer, waiting or still to come, go out.
    void release_held()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held_released = true;
        }
        m_released.notify_all();
    }

    std::vector<ReceivedRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void handle(const httplib::Request& request, httplib::Response& response)
    {
        ScriptedAnswer answer = ScriptedAnswer::text("unscripted request", 500);
        {
            std::unique_lock lock(m_mutex);
            m_requests.push_back(
                { request.method, request.target, request.body, request.headers, request.remote_port });
            if (!m_script.empty()) {
                answer = std::move(m_script.front());
                m_script.pop_front();
            }
            if (answer.hold)
                m_released.wait(lock, [this] { return m_stopping || m_held_released; });
        }
        if (answer.echo)
            answer.body = answer.echo(request.headers);
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers)
            response.set_header(name, value);
        if (answer.cut_off) {
            std::string piece = answer.body.substr(0, answer.body.size() / 2);
            response.set_content_provider(answer.body.size(), answer.content_type,
                                          [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset == 0)
                                                  sink.write(piece.data(), piece.size());
                                              return offset == 0;
                                          });
            return;
        }
        if (answer.endless) {
            response.set_chunked_content_provider(answer.content_type,
                                                  [this, piece = answer.body](std::size_t, httplib::DataSink& sink) {
                                                      return !stopping() && sink.write(piece.data(), piece.size());
                                                  });
            return;
        }
        if (answer.trickle_for.count() > 0) {
            auto until = std::chrono::steady_clock::now() + answer.trickle_for;
            response.set_chunked_content_provider(
                answer.content_type, [this, body = answer.body, until](std::size_t offset, httplib::DataSink& sink) {
                    if (std::chrono::steady_clock::now() >= until || offset + 1 >= body.size()) {
                        bool sent = sink.write(body.data() + offset, body.size() - offset);
                        sink.done();
                        return sent;
                    }
                    std::unique_lock lock(m_mutex);
                    if (m_released.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_stopping; }))
                        return false;
                    lock.unlock();
                    return sink.write(body.data() + offset, 1);
                });
            return;
        }
        response.set_content(answer.body, answer.content_type);
    }

    bool stopping() const
    {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }

    httplib::Server m_server;
    int m_port { -1 };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_stopping { false };
    bool m_held_released { false };
    std::deque<ScriptedAnswer> m_script;
    std::vector<ReceivedRequest> m_requests;
};

// Every provider root on one server; the fixture most request tests start from.
class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_loopback_services(ProviderBaseUrls { server.url(), server.url() + "/v1", server.url() });
    }

    ReceivedRequest only_request() const
    {
        auto received = server.requests();
        EXPECT_EQ(received.size(), 1u);
        return received.empty() ? ReceivedRequest {} : received.front();
    }

    ScriptedServer server;
};

} // namespace tobrin::cloud::testing
