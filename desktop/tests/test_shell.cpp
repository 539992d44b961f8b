// A small program built on the framework, for the desktop tests and the benchmark:
// one window showing the fixture page, a handful of commands, and the plug-ins.
//
//   --automation        let WebKitWebDriver drive it
//   --no-csp            serve the pages without a content security policy
//   --scope DIR         allow DIR in the asset protocol's scope
//   --instance-id ID    run as a single instance under ID; hand-overs are printed
//                       to standard output as "second-instance <json>"
//   --hidden            do not show the window
//   --drawing-dri DIR   set WebKit up as the program does, with the render nodes of DIR
//   --bench             time 1,000 invoke round trips in the page, print them and
//                       the memory of this process and its children, and exit

#include "desktop/app.h"
#include "desktop/asset_scope.h"
#include "desktop/plugins.h"
#include "desktop/single_instance.h"
#include "desktop/testing/process_tree.h"
#include "desktop/web_context_drawing.h"

#include "tobrin-base/log.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tobrin::generated {
desktop::EmbeddedAssets fixture_assets();
}

using namespace tobrin::desktop;

namespace {

// Log records go to standard error, where the driver passes them through. Warnings
// are kept too: a test asks for them to learn that something was refused.
struct StderrSink final : tobrin::base::LogSink {
    void write(tobrin::base::LogLevel level, std::string_view target, std::string_view message) override
    {
        std::fprintf(stderr, "%s\t%.*s\t%.*s\n", std::string(tobrin::base::log_level_word(level)).c_str(),
                     static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()), message.data());
        if (level == tobrin::base::LogLevel::Warn || level == tobrin::base::LogLevel::Error) {
            std::lock_guard lock(mutex);
            warnings.emplace_back(message);
        }
    }
    std::size_t warnings_containing(std::string_view text)
    {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(
            std::count_if(warnings.begin(), warnings.end(),
                          [&](const std::string& warning) { return warning.find(text) != std::string::npos; }));
    }
    std::mutex mutex;
    std::vector<std::string> warnings;
};

// Resident and proportional set sizes (kB) of a process and all its descendants:
// the web and network processes WebKit starts are ours too.
nlohmann::json memory_of_process_tree(pid_t root)
{
    long rss = 0, pss = 0;
    int processes = 0;
    for (pid_t pid : tobrin::desktop::testing::process_tree(root)) {
        ++processes;
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key, header;
        long value = 0;
        std::string unit;
        std::getline(rollup, header); // the address range line
        while (rollup >> key >> value >> unit) {
            if (key == "Rss:")
                rss += value;
            else if (key == "Pss:")
                pss += value;
        }
    }
    return { { "processes", processes }, { "rssKiB", rss }, { "pssKiB", pss } };
}

} // namespace

int main(int argc, char** argv)
{
    auto log_sink = std::make_shared<StderrSink>();
    tobrin::base::set_log_sink(log_sink);
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Debug);
    route_toolkit_logs();
    std::vector<std::string> args(argv, argv + argc);
    bool automation = false, csp = true, hidden = false, bench = false;
    std::vector<std::string> scopes;
    std::string instance_id;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--automation")
            automation = true;
        else if (args[i] == "--no-csp")
            csp = false;
        else if (args[i] == "--hidden")
            hidden = true;
        else if (args[i] == "--bench")
            bench = true;
        else if (args[i] == "--scope" && i + 1 < args.size())
            scopes.push_back(args[++i]);
        else if (args[i] == "--instance-id" && i + 1 < args.size())
            instance_id = args[++i];
        else if (args[i] == "--drawing-dri" && i + 1 < args.size())
            apply_webkit_environment(args[++i]);
    }

    std::unique_ptr<SingleInstance> instance;
    if (!instance_id.empty()) {
        auto acquired = SingleInstance::acquire(instance_id, args);
        if (!acquired) {
            std::fprintf(stderr, "single instance: %s\n", acquired.error().message().c_str());
            return 1;
        }
        if (!*acquired) // handed over to the running instance
            return 0;
        instance = std::move(*acquired);
    }

    AppConfig config;
    config.identifier = "org.example.DesktopFixture";
    config.product_name = "Fixture";
    config.version = "0.1.0";
    WindowConfig main_window;
    main_window.label = "main";
    main_window.title = "Fixture";
    main_window.width = 640;
    main_window.height = 480;
    main_window.visible = !hidden;
    if (bench)
        main_window.url = "index.html?bench";
    config.windows = { main_window };
    if (csp)
        config.content_security_policy = "default-src 'self'; img-src 'self' asset: data:; media-src 'self' blob:; "
                                         "style-src 'self'; connect-src ipc: asset:";
    config.assets = tobrin::generated::fixture_assets();
    config.capability = *resolve_capability(framework_catalogue(),
                                            { { "main" },
                                              {},
                                              { "core:default", "dialog:allow-open", "opener:default", "os:default",
                                                "process:allow-restart", "updater:default" } });
    config.automation = automation;

    auto created = App::create(std::move(config));
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().message().c_str());
        return 1;
    }
    App& app = **created;
    for (const auto& scope : scopes)
        app.asset_scope().allow_directory(scope, Recursive::Yes);
    install_opener(app);
    install_dialog(app);
    install_os_info(app);
    install_process(app, args);

    app.set_command_handler([&app, log_sink](Invocation& call, Reply& reply) {
        if (call.command == "echo") {
            reply.resolve(call.args);
        } else if (call.command == "ordered") {
            reply.resolve_json_text(R"({"zulu":1,"alpha":[true,"\u00fc"],"mike":null})");
        } else if (call.command == "fail") {
            reply.reject(call.args.value("message", std::string("failed")));
        } else if (call.command == "slow_echo") {
            app.pool().spawn([args = call.args, reply = std::move(reply)]() mutable { reply.resolve(args); });
        } else if (call.command == "large") {
            // A reply of `bytes` characters, answered here, or from the pool after
            // `afterMs` as a slow command would.
            std::string text(call.args.value("bytes", std::size_t { 0 }), 'x');
            int after_ms = call.args.value("afterMs", 0);
            if (call.args.value("fromPool", false))
                app.pool().spawn([after_ms, text = std::move(text), reply = std::move(reply)]() mutable {
                    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
                    reply.resolve(std::move(text));
                });
            else
                reply.resolve(std::move(text));
        } else if (call.command == "emit") {
            app.emit(call.args.value("event", std::string()), call.args.value("payload", nlohmann::json()));
            reply.resolve(nullptr);
        } else if (call.command == "emit_many") {
            // One after the other from here, faster than the page takes them.
            for (int i = 0; i < call.args.value("count", 0); ++i)
                app.emit(call.args.value("event", std::string()), i);
            reply.resolve(nullptr);
        } else if (call.command == "bench_result") {
            std::printf("bench %s\n", call.args.dump().c_str());
            std::printf("memory %s\n", memory_of_process_tree(::getpid()).dump().c_str());
            std::fflush(stdout);
            reply.resolve(nullptr);
            app.exit(0);
        } else if (call.command == "environment") {
            const char* value = std::getenv(call.args.value("name", std::string()).c_str());
            reply.resolve(value ? nlohmann::json(value) : nlohmann::json());
        } else if (call.command == "mapped_files_containing") {
            // What this process has mapped of a library, by its file's name.
            std::ifstream maps("/proc/self/maps");
            std::string line, text = call.args.value("text", std::string());
            std::set<std::string> files;
            while (std::getline(maps, line))
                if (auto slash = line.find('/');
                    slash != std::string::npos && line.find(text, slash) != std::string::npos)
                    files.insert(line.substr(slash));
            reply.resolve(files);
        } else if (call.command == "set_gtk_setting") {
            // As the desktop's settings daemon changes one while the program runs.
            g_object_set(gtk_settings_get_default(), call.args.value("name", std::string()).c_str(),
                         call.args.value("value", false) ? TRUE : FALSE, nullptr);
            reply.resolve(nullptr);
        } else if (call.command == "caller") {
            reply.resolve({ { "window", call.window_label }, { "url", call.page_url } });
        } else if (call.command == "warnings_containing") {
            reply.resolve(log_sink->warnings_containing(call.args.value("text", std::string())));
        } else if (call.command == "main_thread_reads") {
            // Commands run on the main thread: the kernel's count of what it read.
            std::ifstream io("/proc/thread-self/io");
            std::string key;
            std::uint64_t value = 0;
            std::optional<std::uint64_t> read;
            while (!read && io >> key >> value)
                if (key == "rchar:")
                    read = value;
            if (read)
                reply.resolve(*read);
            else
                reply.reject("no per-thread I/O accounting");
        } else {
            return false;
        }
        return true;
    });
    app.on_page_load([](Window& window, const std::string& url) {
        std::printf("page-loaded %s %s\n", window.label().c_str(), url.c_str());
        std::fflush(stdout);
    });

    // Like a browser, the program ends with its last window: a driver ending its
    // session closes the window and expects the program to go.
    app.on_window_event([&app](Window&, WindowEvent& event) {
        if (event.kind == WindowEventKind::Destroyed && app.windows().empty())
            app.exit(0);
    });
    int code = app.run([&](App& app) -> std::expected<void, DesktopError> {
        if (instance) {
            instance->listen(app.main_loop(),
                             [](const std::vector<std::string>& arguments, const std::string& cwd, InstanceReply) {
                                 std::printf("second-instance %s\n",
                                             nlohmann::json({ { "args", arguments }, { "cwd", cwd } }).dump().c_str());
                                 std::fflush(stdout);
                             });
        }
        // Under automation the driver asks for the web view itself.
        if (app.config().automation)
            return {};
        auto window = app.build_window(app.config().windows.front());
        if (!window)
            return std::unexpected(window.error());
        return {};
    });
    return code;
}
