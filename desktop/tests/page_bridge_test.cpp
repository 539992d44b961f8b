// The framework as a page meets it: the fixture program driven through
// WebKitWebDriver, its page calling invoke() and receiving events.

#include "webdriver_client.h"

#include "desktop/web_context_drawing.h"

#include "tobrin-base/channel.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-base/testing/wav_file.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifndef TOBRIN_TEST_SHELL
#error "TOBRIN_TEST_SHELL must name the fixture program"
#endif

namespace tobrin::desktop {
namespace {

using tobrin::desktop::testing::WebDriverSession;
using tobrin::testing::TempFolder;
using tobrin::testing::write_tone_wav;

// Whether the kernel counts what each thread reads, as it does for this one.
bool kernel_counts_reads_per_thread()
{
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return true;
    return false;
}

class PageBridge : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY"))
            return;
        s_folder = new TempFolder();
        write_tone_wav(*s_folder / "recordings" / "tone.wav");
        write_tone_wav(*s_folder / "elsewhere" / "tone.wav");
        std::string error;
        s_session = WebDriverSession::start(TOBRIN_TEST_SHELL, { "--scope", (*s_folder / "recordings").string() },
                                            error)
                        .release();
        if (!s_session)
            s_error = error;
    }
    static void TearDownTestSuite()
    {
        delete s_session;
        s_session = nullptr;
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (scripts/with-desktop)";
        ASSERT_NE(s_session, nullptr) << s_error;
    }

    // invoke(command, args) in the page: {ok, value} or {ok: false, error}.
    nlohmann::json invoke(const std::string& command, const nlohmann::json& args)
    {
        return s_session->run_async(
            "window.__TOBRIN__.invoke(arguments[0], arguments[1])"
            ".then((value) => done({ ok: true, value }), (error) => done({ ok: false, error, type: typeof error }));",
            { command, args });
    }

    static inline WebDriverSession* s_session = nullptr;
    static inline TempFolder* s_folder = nullptr;
    static inline std::string s_error;
};

TEST_F(PageBridge, InvokeReachesTheProgramAndTheReplyResolves)
{
    nlohmann::json args = { { "text", "quotes \" and \\ and </script> and ñ 漢字 🎤" },
                            { "list", { 1, 2.5, nullptr, true } } };
    auto reply = invoke("echo", args);
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_EQ(reply["value"], args);

    auto from_pool = invoke("slow_echo", { { "n", 7 } });
    EXPECT_EQ(from_pool["value"], (nlohmann::json { { "n", 7 } }));

    auto caller = invoke("caller", nlohmann::json::object());
    EXPECT_EQ(caller["value"]["window"], "main");
    EXPECT_EQ(caller["value"]["url"], "app://localhost/index.html");
}

TEST_F(PageBridge, AReplyWrittenAsTextKeepsItsKeysInOrder)
{
    auto seen = s_session->run_async(
        "window.__TOBRIN__.invoke('ordered', {}).then((value) => done([Object.keys(value), value.alpha]));",
        nlohmann::json::array());
    EXPECT_EQ(seen, nlohmann::json::parse(R"([["zulu","alpha","mike"],[true,"\u00fc"]])")) << seen.dump();
}

TEST_F(PageBridge, ErrorsRejectWithTheExactText)
{
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string error;
    };
    const Case cases[] = {
        { "fail", { { "message", "unknown provider `x\"y`" } }, "unknown provider `x\"y`" },
        { "no_such_command", nlohmann::json::object(), "Command no_such_command not found" },
        { "plugin:window|hide", nlohmann::json::object(), "Command plugin:window|hide not allowed by ACL" },
        { "plugin:log|log", nlohmann::json::object(), "Command plugin:log|log not allowed by ACL" },
        { "plugin:opener|open_url", { { "url", "file:///etc/passwd" } }, "Not allowed to open url file:///etc/passwd" },
        // Granted, but this program runs no updater, and the app module has no such query.
        { "plugin:updater|check", nlohmann::json::object(), "plugin updater not found" },
        { "plugin:app|bundle_type", nlohmann::json::object(), "Command bundle_type not found" },
        { "plugin:event|listen", { { "event", 5 } }, "invalid args `event` for command `listen`: expected a string" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto reply = invoke(c.command, c.args);
        EXPECT_FALSE(reply.value("ok", true)) << reply.dump();
        EXPECT_EQ(reply["type"], "string");
        EXPECT_EQ(reply["error"], c.error);
    }
}

TEST_F(PageBridge, GrantedFrameworkCommandsAnswer)
{
    auto platform = invoke("plugin:os|platform", nlohmann::json::object());
    EXPECT_EQ(platform["value"], "linux") << platform.dump();
    auto name = invoke("plugin:app|name", nlohmann::json::object());
    EXPECT_EQ(name["value"], "Fixture") << name.dump();
}

TEST_F(PageBridge, EventsReachThePageWithTheirPayloadIntact)
{
    nlohmann::json payload = { { "text", "\"quoted\" '</script><script>alert(1)</script>' \\u2028 ñ 漢字 🎤" },
                               { "nested", { { "a", nullptr }, { "b", { 1, 2, 3 } } } } };
    auto listening = s_session->run_async("window.listening.then(() => done(true));");
    ASSERT_EQ(listening, true);
    auto sent = invoke("emit", { { "event", "fixture-event" }, { "payload", payload } });
    ASSERT_TRUE(sent.value("ok", false)) << sent.dump();
    auto received = s_session->run_async(R"js(
        const wait = () => window.received.length ? done(window.received.shift()) : setTimeout(wait, 5);
        wait();)js");
    EXPECT_EQ(received["event"], "fixture-event");
    EXPECT_EQ(received["payload"], payload);

    // An event nobody listens to goes nowhere; unlistening stops delivery.
    auto after_unlisten = s_session->run_async(R"js(
        window.__TOBRIN__.listen("other", () => window.otherSeen = true).then(async (unlisten) => {
          unlisten();
          await window.__TOBRIN__.invoke("emit", { event: "other", payload: 1 });
          await window.__TOBRIN__.invoke("emit", { event: "fixture-event", payload: "marker" });
          const wait = () => window.received.length ? done({ other: !!window.otherSeen, next: window.received.shift() })
                                                    : setTimeout(wait, 5);
          wait();
        });)js");
    EXPECT_EQ(after_unlisten["other"], false);
    EXPECT_EQ(after_unlisten["next"]["payload"], "marker");
}

// Events come faster than the page fetches them, and the page that waits for them is
// replaced by a new one while a request of the old one still waits: none is lost,
// none comes twice, all keep their order.
TEST_F(PageBridge, EventsInABurstAndAfterAReloadArriveWholeAndInOrder)
{
    constexpr int kCount = 3000;
    auto collect = [&] {
        return s_session->run_async(R"js(
            const count = arguments[0];
            window.listening.then(() => {
              window.received = [];
              return window.__TOBRIN__.invoke("emit_many", { event: "fixture-event", count });
            }).then(() => {
              const wait = () => window.received.length >= count
                ? setTimeout(() => done(window.received.map((event) => event.payload)), 50)
                : setTimeout(wait, 5);
              wait();
            }, (error) => done(String(error)));)js",
                                    { kCount });
    };
    std::vector<int> expected(kCount);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(collect(), nlohmann::json(expected));

    s_session->run("location.reload();");
    ASSERT_TRUE(testing::retry_until(std::chrono::steady_clock::now() + std::chrono::seconds(30), [&] {
        return s_session->run("return document.readyState === 'complete' && window.received !== undefined;") == true;
    }));
    EXPECT_EQ(collect(), nlohmann::json(expected));
}

TEST_F(PageBridge, PolicyBlocksInlineScriptAndEval)
{
    auto state = s_session->run("return { inline: window.inlineScriptRan === true, eval: window.evalRan, "
                                "module: window.moduleScriptRan === true };");
    EXPECT_EQ(state["module"], true);
    EXPECT_EQ(state["inline"], false);
    EXPECT_EQ(state["eval"], false);
}

TEST_F(PageBridge, NavigationAwayFromTheAppIsBlocked)
{
    std::atomic<int> hits { 0 };
    httplib::Server server;
    server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++hits;
        response.set_content("<p>remote</p>", "text/html");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    std::string remote = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto blocked = [&] {
        auto count = invoke("warnings_containing", { { "text", "navigation blocked: " + remote } });
        return count.value("value", 0);
    };

    // The page's own attempt, then a round trip through the same page to show it
    // is still there and still ours.
    auto still_here = s_session->run_async(
        "location.href = arguments[0];"
        "window.__TOBRIN__.invoke('echo', { alive: true }).then((value) => done([value, location.href]));",
        { remote });
    // The driver's own navigation. Refused, it never loads, and the driver would
    // wait out its whole page-load limit: it is only started here, and the
    // program's record of what it refused tells when both were decided.
    s_session->set_page_load_limit(std::chrono::milliseconds(1));
    s_session->navigate(remote);
    // The driver may still count its refused navigation as under way and hold the
    // next script until its page-load limit: a short one, so that the next try runs.
    s_session->set_page_load_limit(std::chrono::seconds(3));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    EXPECT_TRUE(testing::retry_until(deadline, [&] { return blocked() >= 2; })) << blocked();
    s_session->set_page_load_limit(testing::kPageLoadLimit);
    server.stop();
    serving.join();
    EXPECT_EQ(still_here[0]["alive"], true) << still_here.dump();
    EXPECT_EQ(still_here[1], "app://localhost/index.html");
    EXPECT_EQ(s_session->current_url(), "app://localhost/index.html");
    EXPECT_EQ(hits, 0);
}

TEST_F(PageBridge, AudioInsideTheScopePlaysAndOutsideIsRefused)
{
    // Playback with sound needs a user gesture, as in the history view: the test
    // clicks a button through the driver.
    auto play = [&](const std::filesystem::path& file) {
        auto prepared = s_session->run_async(R"js(
            document.querySelector("#play")?.remove();
            const button = document.createElement("button");
            button.id = "play";
            button.textContent = "play";
            window.playResult = null;
            let source = null;
            button.onclick = () => {
              const audio = new Audio(source);
              audio.addEventListener("playing", () => window.playResult = { played: true, duration: audio.duration });
              audio.addEventListener("error", () => window.playResult = { played: false, code: audio.error && audio.error.code });
              audio.play().catch((error) => window.playResult ??= { played: false, reason: String(error) });
            };
            document.body.append(button);
            window.__TOBRIN__.mediaSrc(arguments[0]).then((url) => { source = url; done(true); },
                                                           (error) => done(String(error)));)js",
                                             { file.string() });
        if (prepared != true)
            return nlohmann::json { { "played", false }, { "refused", prepared } };
        s_session->click("#play");
        return s_session->run_async(R"js(
            const wait = () => window.playResult ? done(window.playResult) : setTimeout(wait, 5);
            wait();)js");
    };
    auto inside = play(*s_folder / "recordings" / "tone.wav");
    EXPECT_EQ(inside["played"], true) << inside.dump();
    EXPECT_NEAR(inside.value("duration", 0.0), 1.0, 0.05);

    auto outside = play(*s_folder / "elsewhere" / "tone.wav");
    EXPECT_EQ(outside["played"], false) << outside.dump();
    EXPECT_EQ(outside["refused"], "asset refused: 403");
    // Climbing out of the scope by name is refused the same way.
    auto climbing = play(*s_folder / "recordings" / ".." / "elsewhere" / "tone.wav");
    EXPECT_EQ(climbing["refused"], "asset refused: 403") << climbing.dump();
}

// A long recording is served while the window goes on: the program's main thread
// reads none of it (the kernel counts each thread's reads), and the page still
// gets every byte.
TEST_F(PageBridge, ALongRecordingIsServedOffTheMainThread)
{
    auto file = *s_folder / "recordings" / "long.wav";
    constexpr std::uint64_t kSize = 24 * 1024 * 1024;
    {
        std::ofstream(file, std::ios::binary);
    }
    std::filesystem::resize_file(file, kSize);

    // The program reads its main thread's count where this process reads its own:
    // one kernel, one /proc.
    if (!kernel_counts_reads_per_thread())
        GTEST_SKIP() << "the kernel keeps no per-thread I/O accounting (/proc/thread-self/io, "
                        "CONFIG_TASK_IO_ACCOUNTING)";
    auto before = invoke("main_thread_reads", nlohmann::json::object());
    ASSERT_TRUE(before.is_object() && before.value("ok", false))
        << "the program did not report its main thread's reads: " << before.dump();
    auto fetched = s_session->run_async(R"js(
        fetch(window.__TOBRIN__.convertFileSrc(arguments[0]))
          .then(async (response) => done({ status: response.status, length: (await response.arrayBuffer()).byteLength }),
                (error) => done({ error: String(error) }));)js",
                                        { file.string() });
    auto after = invoke("main_thread_reads", nlohmann::json::object());
    EXPECT_EQ(fetched["status"], 200) << fetched.dump();
    EXPECT_EQ(fetched["length"], kSize);
    ASSERT_TRUE(after.is_object() && after.value("ok", false))
        << "the program did not report its main thread's reads: " << after.dump();
    EXPECT_LT(after["value"].get<std::uint64_t>() - before["value"].get<std::uint64_t>(), kSize / 4);
}

TEST_F(PageBridge, RangeRequestsGetTheirBytes)
{
    auto result = s_session->run_async(R"js(
        const url = window.__TOBRIN__.convertFileSrc(arguments[0]);
        const ask = (range) => fetch(url, { headers: { Range: range } }).then(async (response) => ({
          status: response.status, contentRange: response.headers.get("Content-Range"),
          body: Array.from(new Uint8Array(await response.arrayBuffer())) }));
        Promise.all([ask("bytes=0-3"), ask("bytes=8-11"), ask("bytes=99999999-")])
          .then(done, (error) => done(String(error)));)js",
                                       { (*s_folder / "recordings" / "tone.wav").string() });
    ASSERT_TRUE(result.is_array()) << result.dump();
    constexpr int kSize = 44 + 32000; // header and one second of 16 kHz PCM16
    EXPECT_EQ(result[0]["status"], 206);
    EXPECT_EQ(result[0]["contentRange"], fmt::format("bytes 0-3/{}", kSize));
    EXPECT_EQ(result[0]["body"], (nlohmann::json { 'R', 'I', 'F', 'F' }));
    EXPECT_EQ(result[1]["status"], 206);
    EXPECT_EQ(result[1]["contentRange"], fmt::format("bytes 8-11/{}", kSize));
    EXPECT_EQ(result[1]["body"], (nlohmann::json { 'W', 'A', 'V', 'E' }));
    EXPECT_EQ(result[2]["status"], 416);
    EXPECT_EQ(result[2]["contentRange"], fmt::format("bytes */{}", kSize));
    EXPECT_EQ(result[2]["body"], nlohmann::json::array());
}

// What a page can post bypassing invoke(): any text at all, nested as deep as it
// likes. A call too deep or too large is refused before anything walks it, and the
// program goes on answering.
TEST_F(PageBridge, OverDeepAndOverLargeCallsAreRefusedAndTheProgramLives)
{
    struct Case {
        std::string name;
        int depth;
        int padding;
        std::string error;
    };
    const std::string too_deep = "page call refused: nested more than 64 levels deep";
    const Case cases[] = {
        { "10,000 levels", 10000, 0, too_deep },
        { "1,000,000 levels", 1000000, 0, too_deep },
        { "9 MiB", 1, 9 * 1024 * 1024, "page call refused: 9437230 bytes, more than the 8388608 a call may have" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = s_session->run_async(R"js(
            const [depth, padding] = arguments;
            const text = '{"cmd":"echo","args":{"deep":' + "[".repeat(depth) + "]".repeat(depth)
                         + ',"padding":"' + "x".repeat(padding) + '"}}';
            fetch("ipc://localhost/invoke", { method: "POST", body: text })
              .then((response) => response.json()).then(done, (error) => done({ failed: String(error) }));)js",
                                          { c.depth, c.padding });
        EXPECT_EQ(reply.value("ok", true), false) << reply.dump().substr(0, 200);
        EXPECT_EQ(reply.value("error", ""), c.error);
        auto alive = invoke("echo", { { "alive", true } });
        ASSERT_EQ(alive["value"], (nlohmann::json { { "alive", true } })) << alive.dump();
    }
}

// Answers of several megabytes, the first ones given late: past the ten idle seconds
// after which WebKit drops what it keeps for a page's scripts in this process, and a
// request waits that long unanswered. Neither those answers nor the ones after them
// may be lost or cut.
TEST_F(PageBridge, LargeRepliesArriveWholeEvenWhenGivenLate)
{
    constexpr int kBytes = 8 * 1024 * 1024;
    constexpr int kPastWebKitsIdleLimitMs = 12000;
    constexpr int kLate = 3, kAfter = 4;
    auto replies = [&](int count, int after_ms) {
        return s_session->run_async(R"js(
            const [bytes, count, afterMs] = arguments;
            (async () => {
              const lengths = [];
              for (let i = 0; i < count; ++i) {
                const fromPool = afterMs > 0 || i % 2 === 1;
                const text = await window.__TOBRIN__.invoke("large", { bytes, fromPool, afterMs });
                lengths.push(text.length);
              }
              return lengths;
            })().then(done, (error) => done(String(error)));)js",
                                    { kBytes, count, after_ms });
    };
    auto late = replies(kLate, kPastWebKitsIdleLimitMs);
    EXPECT_EQ(late, nlohmann::json(std::vector<int>(kLate, kBytes))) << late.dump();
    auto after = replies(kAfter, 0);
    EXPECT_EQ(after, nlohmann::json(std::vector<int>(kAfter, kBytes))) << after.dump();
    auto alive = invoke("echo", { { "alive", true } });
    EXPECT_EQ(alive["value"], (nlohmann::json { { "alive", true } })) << alive.dump();
}

// This process's environment with `changes` made: a name with no value is removed.
std::vector<std::string>
environment_with(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        if (std::ranges::none_of(changes, [&](const auto& change) { return change.first == name; }))
            entries.emplace_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            entries.push_back(name + "=" + *value);
    return entries;
}

// The desktop's choices reach the page, set up as the program sets WebKit up: a dark
// theme chosen in GTK's settings or named in GTK_THEME, and animations turned off,
// then changed while the page is shown. On a machine without a render node (a
// virtual machine, a container) WebKit is named a stand-in, so that this process
// never looks for a GPU and keeps no graphics driver mapped; WebKit then gives the
// page none of the choices, and the framework's bridge does. A node that is there is
// named, and the bridge gives them all the same.
TEST(DesktopPreferences, ReachThePageWithAndWithoutARenderNode)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/with-desktop)";
    constexpr const char* kDarkStill = "gtk-application-prefer-dark-theme=1\ngtk-enable-animations=0\n";
    TempFolder root;
    const auto no_node = root / "no-node";
    const auto with_node = root / "with-node";
    std::filesystem::create_directories(no_node);
    tobrin::testing::write_text(with_node / "card0", "");
    tobrin::testing::write_text(with_node / "renderD128", "");
    struct Case {
        const char* name;
        std::filesystem::path dri;
        const char* gtk_settings;
        std::optional<std::string> gtk_theme;
        std::string named_node;
    };
    std::vector<Case> cases = {
        { "no render node, dark in GTK's settings", no_node, kDarkStill, std::nullopt, std::string(kNoRenderNode) },
        { "no render node, a dark theme named", no_node, "gtk-enable-animations=0\n", "Adwaita:dark",
          std::string(kNoRenderNode) },
        { "a render node", with_node, kDarkStill, std::nullopt, (with_node / "renderD128").string() },
    };
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) {
            cases.push_back({ "this machine's render nodes", "/dev/dri", kDarkStill, std::nullopt, "" });
            break;
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder config;
        tobrin::testing::write_text(config / "gtk-3.0" / "settings.ini", std::string("[Settings]\n") + c.gtk_settings);
        std::string failure;
        auto session = WebDriverSession::start(
            TOBRIN_TEST_SHELL, { "--drawing-dri", c.dri.string() }, failure,
            environment_with({ { "XDG_CONFIG_HOME", config.path().string() },
                               { "GTK_THEME", c.gtk_theme },
                               { "WEBKIT_WEB_RENDER_DEVICE_FILE", std::nullopt },
                               { "WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt } }));
        ASSERT_NE(session, nullptr) << failure;
        auto named = session->run_async("window.__TOBRIN__.invoke('environment', { name: arguments[0] }).then(done);",
                                        { "WEBKIT_WEB_RENDER_DEVICE_FILE" });
        if (!c.named_node.empty()) {
            EXPECT_EQ(named, nlohmann::json(c.named_node));
        }
        // Mesa's software driver and the LLVM it compiles with, loaded when WebKit
        // opens EGL here to look for a GPU.
        for (const char* library : { "swrast_dri", "libLLVM", "libEGL_mesa" }) {
            auto mapped = session->run_async(
                "window.__TOBRIN__.invoke('mapped_files_containing', { text: arguments[0] }).then(done);", { library });
            EXPECT_EQ(mapped, nlohmann::json::array()) << library;
        }
        auto shown = session->run("return window.__TOBRIN__.desktopPreferences();");
        EXPECT_EQ(shown, (nlohmann::json { { "dark", true }, { "reducedMotion", true } }));
        // The desktop changes its mind while the page is shown: the page hears of it.
        auto changed = session->run_async(
            R"js(
            const seen = [];
            const stop = window.__TOBRIN__.onDesktopPreferences((preferences) => {
              seen.push(preferences);
              if (seen.length === 2) {
                stop();
                done(seen);
              }
            });
            const set = (name, value) => window.__TOBRIN__.invoke("set_gtk_setting", { name, value });
            set("gtk-enable-animations", true).then(() => set(arguments[0], false));)js",
            { c.gtk_theme ? "gtk-enable-animations" : "gtk-application-prefer-dark-theme" });
        auto expected_last = c.gtk_theme ? nlohmann::json { { "dark", true }, { "reducedMotion", true } }
                                         : nlohmann::json { { "dark", false }, { "reducedMotion", false } };
        EXPECT_EQ(changed, (nlohmann::json { { { "dark", true }, { "reducedMotion", false } }, expected_last }));
    }
}

// The desktop's settings portal of the test's own on the session bus, answering for
// org.freedesktop.appearance and announcing its changes as the real one does. Served
// on a thread with its own main context: the test blocks on the driver meanwhile.
class FakeSettingsPortal {
public:
    FakeSettingsPortal(std::uint32_t color_scheme, std::uint32_t reduced_motion)
        : m_color_scheme(color_scheme)
        , m_reduced_motion(reduced_motion)
        , m_context(g_main_context_new())
    {
        tobrin::base::Channel<bool> ready;
        m_thread = std::thread([this, &ready] { serve(ready); });
        m_owned = ready.receive().value_or(false);
    }
    ~FakeSettingsPortal()
    {
        m_stop = true;
        g_main_context_wakeup(m_context);
        m_thread.join();
        g_main_context_unref(m_context);
    }
    bool owned() const { return m_owned; }
    void change(const char* key, std::uint32_t value)
    {
        g_dbus_connection_emit_signal(
            m_bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
            g_variant_new("(ssv)", "org.freedesktop.appearance", key, g_variant_new_uint32(value)), nullptr);
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

private:
    static constexpr const char* kXml = R"(<node><interface name="org.freedesktop.portal.Settings">
        <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
        <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
        </interface></node>)";

    void serve(tobrin::base::Channel<bool>& ready)
    {
        g_main_context_push_thread_default(m_context);
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        m_bus = address ? g_dbus_connection_new_for_address_sync(
                    address,
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                      | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, nullptr)
                        : nullptr;
        if (!m_bus) {
            g_main_context_pop_thread_default(m_context);
            ready.send(false);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeSettingsPortal*>(data);
                GVariantBuilder appearance;
                g_variant_builder_init(&appearance, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&appearance, "{sv}", "color-scheme", g_variant_new_uint32(self->m_color_scheme));
                g_variant_builder_add(&appearance, "{sv}", "reduced-motion",
                                      g_variant_new_uint32(self->m_reduced_motion));
                GVariantBuilder spaces;
                g_variant_builder_init(&spaces, G_VARIANT_TYPE("a{sa{sv}}"));
                g_variant_builder_add(&spaces, "{sa{sv}}", "org.freedesktop.appearance", &appearance);
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &spaces));
            },
            nullptr,
            nullptr,
            {},
        };
        guint object = g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        guint32 answer = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        ready.send(answer == 1);
        while (!m_stop)
            g_main_context_iteration(m_context, TRUE);
        g_dbus_connection_unregister_object(m_bus, object);
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
        g_main_context_pop_thread_default(m_context);
    }

    std::uint32_t m_color_scheme;
    std::uint32_t m_reduced_motion;
    GMainContext* m_context;
    GDBusConnection* m_bus { nullptr };
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    bool m_owned { false };
};

// Where the desktop keeps its choice in the settings portal (GNOME's and KDE's dark
// switch; GTK 3 does not read it), the page follows it, and its changes.
TEST(DesktopPreferences, FollowTheSettingsPortal)
{
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    FakeSettingsPortal portal(1, 0);
    ASSERT_TRUE(portal.owned());
    TempFolder root;
    std::filesystem::create_directories(root / "no-node");
    tobrin::testing::write_text(root / "config" / "gtk-3.0" / "settings.ini",
                                "[Settings]\ngtk-application-prefer-dark-theme=0\ngtk-enable-animations=1\n");
    std::string failure;
    auto session = WebDriverSession::start(
        TOBRIN_TEST_SHELL, { "--drawing-dri", (root / "no-node").string() }, failure,
        environment_with({ { "XDG_CONFIG_HOME", (root / "config").string() }, { "GTK_THEME", std::nullopt } }));
    ASSERT_NE(session, nullptr) << failure;
    // The portal answers after the page may have started: either way it turns dark.
    auto wait_for = R"js(
        const [dark, reducedMotion] = arguments;
        const matches = (p) => p.dark === dark && p.reducedMotion === reducedMotion;
        if (matches(window.__TOBRIN__.desktopPreferences())) done(true);
        else {
          const stop = window.__TOBRIN__.onDesktopPreferences((p) => matches(p) && (stop(), done(true)));
        })js";
    EXPECT_EQ(session->run_async(wait_for, { true, false }), true);
    portal.change("color-scheme", 0);
    portal.change("reduced-motion", 1);
    EXPECT_EQ(session->run_async(wait_for, { false, true }), true);
    EXPECT_EQ(session->run("return window.__TOBRIN__.desktopPreferences();"),
              (nlohmann::json { { "dark", false }, { "reducedMotion", true } }));
}

// The control for the policy test: the same page served without a policy runs
// both, so the test above can fail.
TEST(PageWithoutPolicy, RunsInlineScriptAndEval)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/with-desktop)";
    std::string error;
    auto session = WebDriverSession::start(TOBRIN_TEST_SHELL, { "--no-csp" }, error);
    ASSERT_NE(session, nullptr) << error;
    auto state = session->run("return { inline: window.inlineScriptRan === true, eval: window.evalRan };");
    EXPECT_EQ(state["inline"], true);
    EXPECT_EQ(state["eval"], true);
}

} // namespace
} // namespace tobrin::desktop

namespace tobrin::desktop {
namespace {

// Addresses leave through the system's handler: a stand-in handler, registered for
// https in a private XDG configuration, writes down what it was asked to open, and
// which of the variables the program sets for its own drawing it was started with:
// none, for the browser's drawing is not the program's to choose.
TEST(Opener, OpensAllowedAddressesWithTheSystemHandler)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/with-desktop)";
    TempFolder xdg;
    auto record = xdg / "opened.txt";
    auto inherited = xdg / "inherited.txt";
    tobrin::testing::write_text(
        xdg / "record-url.sh",
        "#!/bin/sh\nenv | grep -E '^(WEBKIT_DISABLE_|WEBKIT_WEB_RENDER_DEVICE_FILE=|GDK_GL=)' >> '" + inherited.string()
            + "'\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    std::filesystem::create_directories(xdg / "dri");
    tobrin::testing::write_text(xdg / "dri" / "renderD128", "");
    std::filesystem::permissions(xdg / "record-url.sh", std::filesystem::perms::owner_all);
    tobrin::testing::write_text(xdg / "data" / "applications" / "record-url.desktop",
                                "[Desktop Entry]\nType=Application\nName=Record URL\nExec="
                                    + (xdg / "record-url.sh").string() + " %u\nMimeType=x-scheme-handler/https;\n");
    tobrin::testing::write_text(xdg / "config" / "mimeapps.list",
                                "[Default Applications]\nx-scheme-handler/https=record-url.desktop\n");

    auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto data_home = keep("XDG_DATA_HOME"), config_home = keep("XDG_CONFIG_HOME");
    ::setenv("XDG_DATA_HOME", (xdg / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (xdg / "config").c_str(), 1);
    std::string error;
    auto session = WebDriverSession::start(TOBRIN_TEST_SHELL, { "--drawing-dri", (xdg / "dri").string() }, error);
    auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    };
    restore("XDG_DATA_HOME", data_home);
    restore("XDG_CONFIG_HOME", config_home);
    ASSERT_NE(session, nullptr) << error;

    auto opened = [&](std::size_t lines) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string text;
        tobrin::desktop::testing::retry_until(deadline, [&] {
            text = tobrin::testing::read_text(record);
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
        });
        return text;
    };

    auto reply = session->run_async(
        "window.__TOBRIN__.invoke('plugin:opener|open_url', { url: 'https://example.com/key?a=1&b=two' })"
        ".then(() => done('ok'), (error) => done(error));");
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(opened(1), "https://example.com/key?a=1&b=two\n");

    // A link meant for a new window goes the same way; the page stays.
    session->run("const link = document.createElement('a'); link.id = 'out'; link.textContent = 'out';"
                 "link.href = 'https://example.com/link'; link.target = '_blank'; document.body.append(link);");
    EXPECT_TRUE(session->click("#out"));
    EXPECT_EQ(opened(2), "https://example.com/key?a=1&b=two\nhttps://example.com/link\n");
    EXPECT_EQ(session->current_url(), "app://localhost/index.html");
    // Only what the user had set themselves.
    std::istringstream lines(tobrin::testing::read_text(inherited));
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        const char* users = std::getenv(line.substr(0, equals).c_str());
        EXPECT_TRUE(users && line.substr(equals + 1) == users) << line;
    }
}

} // namespace
} // namespace tobrin::desktop

namespace tobrin::desktop {
namespace {

// The file-open dialog is a real GTK dialog of the program, answered with a
// keystroke as a user would (xdotool on the test desktop): dismissing it gives null.
TEST(Dialog, OpenShowsTheDialogAndACancelAnswersNull)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/with-desktop)";
    std::string error;
    auto session = WebDriverSession::start(TOBRIN_TEST_SHELL, {}, error);
    ASSERT_NE(session, nullptr) << error;

    session->run("window.picked = undefined; window.__TOBRIN__.invoke('plugin:dialog|open', { title: "
                 "'Pick a recording', filters: [{ name: 'Audio', extensions: ['wav', 'MP3'] }] })"
                 ".then((value) => window.picked = { value }, (error) => window.picked = { error });");
    // xdotool waits for the dialog by its title, focuses it, and presses Escape.
    EXPECT_EQ(std::system("timeout 60 xdotool search --sync --name '^Pick a recording$' windowfocus --sync key Escape "
                          ">/dev/null 2>&1"),
              0);
    auto answer = session->run_async(
        "const wait = () => window.picked !== undefined ? done(window.picked) : setTimeout(wait, 10); wait();");
    EXPECT_TRUE(answer.contains("value") && answer["value"].is_null()) << answer.dump();
}

} // namespace
} // namespace tobrin::desktop
