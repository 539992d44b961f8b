#pragma once

// The real program's page, driven as a user's page runs: WebKitWebDriver starts the
// program (with --automation) in a sandbox, and a test calls the page's own command
// bridge, waits for what the page shows, clicks and takes screenshots.
//
//     Sandbox sandbox;
//     auto page = PageSession::start(TOBRIN_PROGRAM, sandbox, {}, error);
//     auto reply = page->invoke("get_settings");          // through window.__TOBRIN__
//     ASSERT_TRUE(reply.ok) << reply.error;
//     ASSERT_TRUE(page->wait_for("document.querySelector('main') !== null"));
//
// Every wait is for a condition with a deadline; none sleeps.

#include "desktop/tests/webdriver_client.h"

#include "app/program/tests/program_under_test.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace tobrin::testing {

// How long a page condition may take by default: a first page on a loaded two-core
// machine takes seconds, a transcription under the sanitizers more.
inline constexpr std::chrono::milliseconds kPageWait { 60000 };

// A command's answer as the page received it.
struct PageReply {
    bool ok { false };
    nlohmann::json value; // the command's value, when it succeeded
    std::string error;    // the rejection text, as the page's own code reads it
};

class PageSession {
public:
    // Starts WebKitWebDriver, which starts `program --automation args...` with the
    // sandbox's environment, and waits until the main window's page has rendered
    // (its bridge is there and its root has content). On failure `error` says why.
    static std::unique_ptr<PageSession> start(const std::string& program, const Sandbox& sandbox,
                                              std::vector<std::string> args, std::string& error)
    {
        auto session = std::unique_ptr<PageSession>(new PageSession());
        session->m_driver = desktop::testing::WebDriverSession::start(program, std::move(args), error,
                                                                      sandbox_environment(sandbox));
        if (!session->m_driver)
            return nullptr;
        session->m_program = find_program(program, sandbox);
        if (session->m_program <= 0) {
            error = "the driver's session runs no program in the sandbox";
            return nullptr;
        }
        session->m_program_fd = static_cast<int>(::syscall(SYS_pidfd_open, session->m_program, 0));
        if (!session->wait_for("window.__TOBRIN__ && document.getElementById('root')?.childElementCount > 0")) {
            error = "the page did not render: " + session->run("return document.documentElement.outerHTML").dump();
            return nullptr;
        }
        return session;
    }

    // Ends the driver's session, the driver and the program: a program in the tray
    // outlives the driver that started it.
    ~PageSession()
    {
        m_driver.reset();
        // Signals go through the pidfd: the driver may have ended the program already,
        // and its number may belong to another process by now.
        if (m_program_fd >= 0) {
            ::syscall(SYS_pidfd_send_signal, m_program_fd, SIGTERM, nullptr, 0);
            pollfd ended { m_program_fd, POLLIN, 0 };
            if (::poll(&ended, 1, 30000) <= 0)
                ::syscall(SYS_pidfd_send_signal, m_program_fd, SIGKILL, nullptr, 0);
        }
        if (m_program_fd >= 0)
            ::close(m_program_fd);
    }
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    // Calls a command through the page's bridge (window.__TOBRIN__.invoke), as the
    // page's transport does, in whichever window the session is in.
    PageReply invoke(std::string_view command, const nlohmann::json& args = nlohmann::json::object())
    {
        auto answer = run_async(R"js(
            window.__TOBRIN__.invoke(arguments[0], arguments[1]).then(
              (value) => done({ ok: true, value: value === undefined ? null : value }),
              (reason) => done({ ok: false, error: typeof reason === "string" ? reason
                                                   : reason && reason.message !== undefined ? String(reason.message)
                                                   : String(reason) }));)js",
                                { command, args });
        PageReply reply;
        if (!answer.is_object() || !answer.contains("ok")) {
            reply.error = "the driver answered " + answer.dump();
            return reply;
        }
        reply.ok = answer["ok"] == true;
        reply.value = answer.value("value", nlohmann::json());
        reply.error = answer.value("error", std::string());
        return reply;
    }

    // Runs a script's body in the page; its `return` value. A driver's error comes
    // back as an object with "error" and "message".
    nlohmann::json run(std::string_view body, nlohmann::json args = nlohmann::json::array())
    {
        auto reply = m_driver->post(m_driver->path() + "/execute/sync",
                                    { { "script", std::string(body) }, { "args", std::move(args) } });
        return reply.value("value", nlohmann::json());
    }

    // Runs an async script's body: it ends by calling done(value).
    nlohmann::json run_async(std::string_view body, nlohmann::json args = nlohmann::json::array())
    {
        return m_driver->run_async(std::string(body), std::move(args));
    }

    // Waits until the JavaScript expression `condition` is true in the page (it may
    // read `arguments[0]` for `argument`). Re-checked on every change of the DOM and
    // every 25 ms for what changes without one (a media element's state, a store).
    bool wait_for(std::string_view condition, nlohmann::json argument = nullptr,
                  std::chrono::milliseconds limit = kPageWait)
    {
        // The driver ends a script at its own limit: stay under it.
        limit = std::min(limit, desktop::testing::kScriptLimit - std::chrono::seconds(5));
        std::string script = "const holds = () => { try { return Boolean(" + std::string(condition)
                             + "); } catch (error) { return false; } };\n" + R"js(
            let finished = false;
            const finish = (value) => {
              if (finished) return;
              finished = true;
              observer.disconnect();
              clearInterval(timer);
              clearTimeout(deadline);
              done(value);
            };
            const check = () => { if (holds()) finish(true); };
            const observer = new MutationObserver(check);
            observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
            const timer = setInterval(check, 25);
            const deadline = setTimeout(() => finish(holds()), arguments[1]);
            check();)js";
        return run_async(script, { std::move(argument), limit.count() }) == true;
    }

    // From now on the page keeps every payload of the host event `event`, in order;
    // `recorded(event)` gives them, and a condition can read window.__recorded[event].
    bool record(std::string_view event)
    {
        return run_async(R"js(
            window.__recorded ??= {};
            window.__recorded[arguments[0]] ??= [];
            window.__TOBRIN__.listen(arguments[0], (message) => {
              let payload = message.payload;
              if (typeof payload === "string") { try { payload = JSON.parse(payload); } catch (e) { } }
              window.__recorded[arguments[0]].push(payload ?? null);
            }).then(() => done(true), (reason) => done(String(reason)));)js",
                         { event })
               == true;
    }
    nlohmann::json recorded(std::string_view event)
    {
        return run("return (window.__recorded ?? {})[arguments[0]] ?? []", { event });
    }

    // Clicks the first element matching a CSS selector, through the driver as a user
    // would (it must be visible and not covered).
    bool click(const std::string& selector) { return m_driver->click(selector); }
    // The same for the first element matching `selector` whose text contains `text`
    // (a button is found by what it says), scrolled into view first.
    bool click(const std::string& selector, std::string_view text)
    {
        std::string mark = std::to_string(++m_marks);
        auto found = run(R"js(
            const element = [...document.querySelectorAll(arguments[0])]
              .find((candidate) => candidate.textContent.includes(arguments[1]));
            if (!element) return false;
            element.setAttribute("data-page-session-mark", arguments[2]);
            // As a user scrolls a row of tabs to the one they want: WebKit's driver
            // scrolls the page to an element, not an overflowing row inside it.
            element.scrollIntoView({ block: "nearest", inline: "nearest" });
            return true;)js",
                         { selector, text, mark });
        return found == true && click("[data-page-session-mark=\"" + mark + "\"]");
    }

    // Types `text` into the first element matching `selector`, key by key through
    // the driver, as a user types.
    bool type(const std::string& selector, std::string_view text)
    {
        auto found = m_driver->post(m_driver->path() + "/element",
                                    { { "using", "css selector" }, { "value", selector } });
        if (!found.contains("value") || !found["value"].is_object() || found["value"].empty())
            return false;
        std::string element = found["value"].begin().value().get<std::string>();
        auto typed = m_driver->post(m_driver->path() + "/element/" + element + "/value", { { "text", text } });
        return typed.contains("value") && typed["value"].is_null();
    }

    // Makes the window whose page address contains `part` the one the session
    // drives (the main window's "index.html", the pill's "overlay.html"). When none
    // has it, the session is left in whichever window it looked at last.
    bool switch_to_window(std::string_view part)
    {
        auto handles = m_driver->get(m_driver->path() + "/window/handles").value("value", nlohmann::json::array());
        for (const auto& handle : handles) {
            m_driver->post(m_driver->path() + "/window", { { "handle", handle } });
            if (m_driver->current_url().find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    // A PNG picture of the page the session drives; empty if the driver gave none.
    std::string screenshot_png()
    {
        auto reply = m_driver->get(m_driver->path() + "/screenshot");
        const auto& value = reply.value("value", nlohmann::json());
        return value.is_string() ? decode_base64(value.get<std::string>()) : std::string();
    }
    bool save_screenshot(const std::filesystem::path& file)
    {
        std::string png = screenshot_png();
        std::ofstream(file, std::ios::binary) << png;
        return !png.empty();
    }

    pid_t program_pid() const { return m_program; }
    desktop::testing::WebDriverSession& driver() { return *m_driver; }

private:
    PageSession() = default;

    // The process running `program` with the sandbox's data folder: the driver
    // starts it, and its web processes carry the same environment.
    static pid_t find_program(const std::string& program, const Sandbox& sandbox)
    {
        std::error_code ignored;
        auto binary = std::filesystem::canonical(program, ignored);
        std::string marker = "TOBRIN_DATA_DIR=" + sandbox.data().string();
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
            std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if (std::filesystem::read_symlink(entry.path() / "exe", ignored) != binary)
                continue;
            std::string environment = read_file(entry.path() / "environ");
            for (std::size_t at = 0; at < environment.size();) {
                auto end = std::min(environment.find('\0', at), environment.size());
                if (environment.compare(at, end - at, marker) == 0)
                    return static_cast<pid_t>(std::stoi(name));
                at = end + 1;
            }
        }
        return -1;
    }

    static std::string decode_base64(std::string_view text)
    {
        constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string bytes;
        std::uint32_t bits = 0;
        int count = 0;
        for (char c : text) {
            auto at = kAlphabet.find(c);
            if (at == std::string_view::npos)
                continue; // padding and line breaks
            bits = (bits << 6) | static_cast<std::uint32_t>(at);
            count += 6;
            if (count >= 8) {
                count -= 8;
                bytes.push_back(static_cast<char>((bits >> count) & 0xff));
            }
        }
        return bytes;
    }

    std::unique_ptr<desktop::testing::WebDriverSession> m_driver;
    pid_t m_program { -1 };
    int m_program_fd { -1 };
    int m_marks { 0 };
};

} // namespace tobrin::testing
