#pragma once

// A minimal W3C WebDriver client over plain HTTP, driving WebKitWebDriver, which
// starts the program under test itself (with --automation).

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tobrin::desktop::testing {

inline int free_loopback_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Retries `attempt` until it succeeds or the deadline passes. The driver offers
// no readiness signal of its own: a refused connection is the only answer.
template<typename F>
bool retry_until(std::chrono::steady_clock::time_point deadline, F attempt)
{
    while (!attempt()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// How long the driver may wait for a page to load and for a script to call done().
// Generous: on a loaded machine the first page of a session takes seconds, and a
// command that ran out of time fails its test although nothing was wrong.
inline constexpr std::chrono::milliseconds kPageLoadLimit { 90000 };
inline constexpr std::chrono::milliseconds kScriptLimit { 90000 };

class WebDriverSession {
public:
    // Starts WebKitWebDriver and a session running `binary` with `args`. The driver,
    // and so the program it starts, gets `environment` ("NAME=value" texts) when
    // given, else this process's own.
    static std::unique_ptr<WebDriverSession> start(const std::string& binary, std::vector<std::string> args,
                                                   std::string& error,
                                                   std::optional<std::vector<std::string>> environment = {})
    {
        auto session = std::unique_ptr<WebDriverSession>(new WebDriverSession());
        session->m_port = free_loopback_port();
        std::string port_arg = "--port=" + std::to_string(session->m_port);
        char* argv[] = { const_cast<char*>("WebKitWebDriver"), port_arg.data(), nullptr };
        std::vector<char*> envp;
        if (environment) {
            for (auto& text : *environment)
                envp.push_back(text.data());
            envp.push_back(nullptr);
        }
        if (::posix_spawnp(&session->m_driver, "WebKitWebDriver", nullptr, nullptr, argv,
                           environment ? envp.data() : environ)
            != 0) {
            error = "cannot start WebKitWebDriver";
            return nullptr;
        }
        session->m_http = std::make_unique<httplib::Client>("127.0.0.1", session->m_port);
        // Longer than any limit of the driver's own, so its answer always arrives.
        session->m_http->set_read_timeout(
            std::chrono::duration_cast<std::chrono::seconds>(kPageLoadLimit + kScriptLimit).count(), 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        if (!retry_until(deadline, [&] { return static_cast<bool>(session->m_http->Get("/status")); })) {
            error = "WebKitWebDriver did not answer";
            return nullptr;
        }
        args.insert(args.begin(), "--automation");
        nlohmann::json capabilities = {
            { "capabilities",
              { { "alwaysMatch",
                  { { "webkitgtk:browserOptions", { { "binary", binary }, { "args", args } } },
                    { "timeouts",
                      { { "script", kScriptLimit.count() }, { "pageLoad", kPageLoadLimit.count() } } } } } } }
        };
        auto reply = session->post("/session", capabilities);
        if (!reply.contains("value") || !reply["value"].contains("sessionId")) {
            error = "no session: " + reply.dump();
            return nullptr;
        }
        session->m_id = reply["value"]["sessionId"].get<std::string>();
        return session;
    }

    ~WebDriverSession()
    {
        if (!m_id.empty() && m_http) {
            m_http->set_read_timeout(10, 0);
            m_http->Delete("/session/" + m_id);
        }
        if (m_driver > 0) {
            ::kill(m_driver, SIGTERM);
            // A driver stuck on its browser gets no more than a few seconds.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            bool ended = retry_until(deadline, [&] { return ::waitpid(m_driver, &status, WNOHANG) == m_driver; });
            if (!ended) {
                ::kill(m_driver, SIGKILL);
                ::waitpid(m_driver, &status, 0);
            }
        }
    }

    nlohmann::json post(const std::string& path, const nlohmann::json& body)
    {
        auto result = m_http->Post(path, body.dump(), "application/json");
        if (!result)
            return { { "error", "no answer" } };
        return nlohmann::json::parse(result->body, nullptr, false);
    }

    nlohmann::json get(const std::string& path)
    {
        auto result = m_http->Get(path);
        if (!result)
            return { { "error", "no answer" } };
        return nlohmann::json::parse(result->body, nullptr, false);
    }

    // Runs `body` as an async script: it ends by calling done(value).
    nlohmann::json run_async(const std::string& body, nlohmann::json args = nlohmann::json::array())
    {
        std::string script = "const done = arguments[arguments.length - 1];\n" + body;
        auto reply = post("/session/" + m_id + "/execute/async", { { "script", script }, { "args", args } });
        return reply.value("value", nlohmann::json());
    }

    nlohmann::json run(const std::string& body)
    {
        auto reply = post("/session/" + m_id + "/execute/sync",
                          { { "script", body }, { "args", nlohmann::json::array() } });
        return reply.value("value", nlohmann::json());
    }

    // Clicks the first element matching a CSS selector, as a user would.
    bool click(const std::string& selector)
    {
        auto found = post("/session/" + m_id + "/element", { { "using", "css selector" }, { "value", selector } });
        if (!found.contains("value") || !found["value"].is_object() || found["value"].empty())
            return false;
        std::string element = found["value"].begin().value().get<std::string>();
        auto clicked = post("/session/" + m_id + "/element/" + element + "/click", nlohmann::json::object());
        return clicked.contains("value") && clicked["value"].is_null();
    }

    nlohmann::json navigate(const std::string& url) { return post("/session/" + m_id + "/url", { { "url", url } }); }
    // How long later navigations wait for their page to load.
    nlohmann::json set_page_load_limit(std::chrono::milliseconds limit)
    {
        return post("/session/" + m_id + "/timeouts", { { "pageLoad", limit.count() } });
    }
    std::string current_url() { return get("/session/" + m_id + "/url").value("value", std::string()); }
    // The session's own path, for the commands this client has no method for.
    std::string path() const { return "/session/" + m_id; }

private:
    WebDriverSession() = default;
    pid_t m_driver { -1 };
    int m_port { 0 };
    std::unique_ptr<httplib::Client> m_http;
    std::string m_id;
};

} // namespace tobrin::desktop::testing
