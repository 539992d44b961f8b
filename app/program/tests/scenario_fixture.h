#pragma once

// What the end-to-end scenarios share: the real program in a sandbox with the tiny
// Whisper model installed, its settings written before it starts, the keyboard as
// XTest drives it, a loopback stand-in for an OpenAI-compatible clean-up service, and
// the history read back from the sandbox's database.

#include "app/shell/tray_labels.h"
#include "tobrin-base/channel.h"
#include "tobrin-base/testing/command_output.h"
#include "tobrin-engine/tests/engine_test_models.h"
#include "tobrin-store/history_store.h"
#include "tobrin-store/settings_file.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

// XTest before the harness, which takes Xlib's macros (Bool, Status) away again.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "app/program/tests/program_under_test.h"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace tobrin::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view kScenarioModel = "tiny-test";

// Presses and releases keys as a physical keyboard would reach the X server.
class Keyboard {
public:
    Keyboard()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~Keyboard()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    void press(KeySym key) { send(key, True); }
    void release(KeySym key) { send(key, False); }

private:
    void send(KeySym key, int down)
    {
        ASSERT_TRUE(m_display);
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), down, CurrentTime);
        XSync(m_display, False);
    }
    Display* m_display;
};

// An OpenAI-compatible chat service on 127.0.0.1: answers every request with the
// configured text and hands each request's text to the test. While held, requests
// wait for release (or the server's end) before they are answered.
class CleanupService {
public:
    explicit CleanupService(std::string answer)
        : m_answer(std::move(answer))
    {
        m_server.Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
            auto body = nlohmann::json::parse(request.body, nullptr, false);
            std::string said;
            if (body.is_object() && body.contains("messages") && !body["messages"].empty())
                said = body["messages"].back().value("content", "");
            m_requests.send(said);
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_held || m_stopping; });
            }
            nlohmann::json reply { { "choices",
                                     { { { "message", { { "role", "assistant" }, { "content", m_answer } } } } } } };
            response.set_content(reply.dump(), "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() is ignored until the accept loop runs.
        auto deadline = in(10s);
        while (!m_server.is_running() && millis_left(deadline) > 0)
            std::this_thread::yield();
    }
    ~CleanupService()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_server.stop();
        m_thread.join();
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    // The text of the next request that arrives within the limit.
    std::optional<std::string> next_request(std::chrono::milliseconds limit = 120s)
    {
        return m_requests.receive_for(limit);
    }

private:
    std::string m_answer;
    httplib::Server m_server;
    int m_port { -1 };
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held { false };
    bool m_stopping { false };
    base::Channel<std::string> m_requests;
};

// A model host on 127.0.0.1 serving one file as the model mirror does: a Range
// request is answered 206 from that byte on. One that dies mid-file sends its first
// `cut` bytes, then holds the rest back until the test kills it: it stops listening
// and drops the transfer under way. Started again on the port of one that died, it is
// the same host back. It keeps the Range header of every request.
class ModelHost {
public:
    ModelHost(std::string path, std::string body, std::optional<std::size_t> cut = std::nullopt, int port = 0)
        : m_body(std::move(body))
        , m_cut(cut)
    {
        m_server.Get(path, [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_mutex);
                m_ranges.push_back(request.get_header_value("Range"));
            }
            if (!m_cut) {
                response.set_content(m_body, "application/octet-stream");
                return;
            }
            response.set_content_provider(m_body.size(), "application/octet-stream",
                                          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset < *m_cut)
                                                  return sink.write(m_body.data() + offset, *m_cut - offset);
                                              std::unique_lock lock(m_mutex);
                                              m_changed.wait(lock, [this] { return m_dead; });
                                              return false;
                                          });
        });
        if (port == 0)
            m_port = m_server.bind_to_any_port("127.0.0.1");
        else if (m_server.bind_to_port("127.0.0.1", port))
            m_port = port;
        if (m_port <= 0)
            return;
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() is ignored until the accept loop runs.
        auto deadline = in(10s);
        while (!m_server.is_running() && millis_left(deadline) > 0)
            std::this_thread::yield();
    }
    ~ModelHost() { die(); }
    ModelHost(const ModelHost&) = delete;
    ModelHost& operator=(const ModelHost&) = delete;

    bool listening() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Gone as a crashed server is: nothing listens any more, and the transfer under
    // way ends short of the length its head announced.
    void die()
    {
        if (!m_thread.joinable())
            return;
        m_server.stop();
        {
            std::lock_guard lock(m_mutex);
            m_dead = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // The Range header of each request, in order ("" for none).
    std::vector<std::string> ranges() const
    {
        std::lock_guard lock(m_mutex);
        return m_ranges;
    }

private:
    std::string m_body;
    std::optional<std::size_t> m_cut;
    httplib::Server m_server;
    int m_port { -1 };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_dead { false };
    std::vector<std::string> m_ranges;
};

// Whether the file reaches `size` bytes within the limit; woken by inotify on its folder.
inline bool wait_for_size(const fs::path& file, std::uintmax_t size, std::chrono::milliseconds limit = 60s)
{
    auto reached = [&] {
        std::error_code error;
        auto now = fs::file_size(file, error);
        return !error && now >= size;
    };
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, file.parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    auto deadline = in(limit);
    bool done = reached();
    while (!done) {
        pollfd changed { watch, POLLIN, 0 };
        if (::poll(&changed, 1, millis_left(deadline)) <= 0) {
            done = reached();
            break;
        }
        char drain[4096];
        while (::read(watch, drain, sizeof drain) > 0) { }
        done = reached();
    }
    ::close(watch);
    return done;
}

inline std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

class ScenarioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop_available() || !std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
        // The user's shortcut is live: the program listens to the keyboard.
        sandbox.env.erase("TOBRIN_NO_HOTKEYS");
        engine::testing::install_model(
            sandbox.data() / "models",
            engine::testing::model_info(std::string(kScenarioModel), engine::ModelFamily::Whisper, { "multi" }),
            { { "model.bin", file_bytes(TOBRIN_TINY_WHISPER_BRIEF) } });
        labels = *app::load_tray_labels("en");
    }

    // The settings of a user who finished onboarding with the tiny model chosen.
    static store::Settings user_settings()
    {
        auto settings = store::default_settings();
        settings.onboarding_done = true;
        settings.selected_model_id = std::string(kScenarioModel);
        settings.spoken_languages = { "en" };
        settings.use_gpu = false;
        // The feedback tones would play into the speaker the microphone listens to.
        settings.sounds_enabled = false;
        settings.ui_language = "en";
        return settings;
    }

    void save(const store::Settings& settings)
    {
        auto saved = store::save_settings(sandbox.data(), settings);
        ASSERT_TRUE(saved.has_value()) << saved.error().message();
    }

    // Every stored entry, newest first, read from the sandbox's database.
    std::vector<store::HistoryEntry> history()
    {
        auto store = store::open_history_store(sandbox.data());
        EXPECT_TRUE(store.has_value());
        if (!store)
            return {};
        auto page = store->list_entries({});
        EXPECT_TRUE(page.has_value());
        return page ? page->entries : std::vector<store::HistoryEntry> {};
    }

    std::string tray_status(const std::string& state) const { return "Tobrin · " + state; }

    // The idle menu's entries: a build without a key to verify a release with offers
    // no update check.
    static std::size_t idle_menu_size() { return std::string_view(TOBRIN_UPDATE_PUBKEY).empty() ? 9 : 10; }

    bool tray_shows(FakeTrayHost& host, const FakeTrayHost::Item& item, const std::string& state)
    {
        return host.wait_for_labels(
            item, [&](const auto& shown) { return !shown.empty() && shown[0] == tray_status(state); });
    }

    // Files directly in a folder of the data folder (none when it does not exist).
    std::vector<fs::path> files_in(std::string_view folder)
    {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(sandbox.data() / folder, error))
            found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    Sandbox sandbox;
    app::Labels labels;
};

} // namespace tobrin::testing
