#pragma once

// The program's desktop inside a benchmark process, built as start-up builds it: the
// framework application with the program's window descriptions, page and commands, the
// pill window with its page hidden until a dictation shows it, the shell that drives
// the pill, and the delivery through the GTK clipboard and XTest keys. GTK runs on a
// thread of its own, so the benchmark's thread can stand where the dictation's commands
// come from. Needs an X display (scripts/with-desktop).

#include "app/commands/dispatch.h"
#include "app/core/core.h"
#include "app/core/events.h"
#include "app/delivery/text_inserter.h"
#include "app/program/app_context.h"
#include "app/program/core_hooks.h"
#include "app/program/program_services.h"
#include "app/shell/desktop_shell.h"
#include "app/shell/window_icon.h"
#include "bench/drawing_env.h"

#include "desktop/app.h"
#include "desktop/clipboard.h"
#include "platform/keyboard_output.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace tobrin::generated {
desktop::EmbeddedAssets page_assets();
}

namespace tobrin::bench {

class ProgramDesktop {
public:
    // `webview_data`: the web views' storage, a folder of the benchmark's own.
    explicit ProgramDesktop(const std::filesystem::path& webview_data)
    {
        if (!std::getenv("DISPLAY"))
            throw std::runtime_error("needs an X display (run it under scripts/with-desktop)");
        app::ContextOptions options;
        options.webview_data_dir = webview_data;
        auto context = app::build_app_context_on_thread(generated::page_assets(), options);
        if (!context)
            throw std::runtime_error("the application's configuration: " + context.error().detail());
        // The program draws its pages without GPU compositing; set before the toolkit starts.
        for (const auto& [name, value] : drawing_env())
            ::setenv(name.c_str(), value.c_str(), 0);

        std::promise<std::string> started;
        auto outcome = started.get_future();
        m_thread = std::thread([this, &started, config = std::move(context->config)]() mutable {
            // The toolkit's main thread is the one that initialises it and runs its loop.
            auto created = desktop::App::create(std::move(config));
            if (!created) {
                started.set_value(created.error().message());
                return;
            }
            m_app = std::move(*created);
            m_app->set_command_handler(app::commands::page_command_handler(*m_app));
            m_app->run([&started](desktop::App&) -> std::expected<void, desktop::DesktopError> {
                app::set_default_window_icon(app::window_icon_png());
                started.set_value({});
                return {};
            });
        });
        if (auto failure = outcome.get(); !failure.empty()) {
            m_thread.join();
            throw std::runtime_error("the desktop application: " + failure);
        }
        m_shell = std::make_shared<app::DesktopShell>(*m_app, app::DictationLoop {}, [](const std::string& what) {
            std::fprintf(stderr, "the shell gave up on %s\n", what.c_str());
        });
    }

    ~ProgramDesktop()
    {
        if (m_app) {
            // The windows go while the loop still runs, so WebKit ends their pages'
            // requests there. Torn down after it, on this thread as it ends, WebKit
            // can wait forever for its own message queue.
            for (const auto& description : m_app->config().windows)
                if (auto window = m_app->window(description.label))
                    (void)window->destroy();
            m_app->exit(0);
        }
        if (m_thread.joinable())
            m_thread.join();
        // The application stays: the shell, the clipboard and threads Core started may
        // still refer to it, as in the program, which never destroys it either.
        (void)m_app.release();
    }

    ProgramDesktop(const ProgramDesktop&) = delete;
    ProgramDesktop& operator=(const ProgramDesktop&) = delete;

    // Core's shell and the sink of its events (the pages get them).
    std::shared_ptr<app::DesktopShell> shell() const { return m_shell; }

    // The program's one inserter: the GTK clipboard on the toolkit's loop, XTest keys.
    std::shared_ptr<app::TextInserter> make_inserter() const
    {
        return std::make_shared<app::TextInserter>(desktop::make_gtk_clipboard(m_app->main_loop()),
                                                   [] { return platform::open_keyboard_output(); });
    }

    // Once Core exists, in start-up's order: Core and the page's services registered,
    // the shell attached, then the pill window built, its page loaded but hidden.
    void attach(const std::shared_ptr<app::Core>& core)
    {
        auto hooks = std::make_shared<app::CoreHooks>(app::CoreHooksOptions {});
        m_shell->attach(core);
        hooks->attach(core);
        m_app->manage(core);
        m_app->manage(hooks);
        m_app->manage(std::make_shared<app::commands::CommandServices>(
            app::program_command_services(std::string(app::package_info().version), hooks, hooks, hooks)));
        for (const auto& description : m_app->config().windows) {
            if (description.label != app::kOverlayWindow)
                continue;
            auto window = m_app->build_window(description);
            if (!window)
                throw std::runtime_error("the pill window: " + window.error().message());
            (void)(*window)->set_webview_visible(false);
        }
        if (!m_app->window(app::kOverlayWindow))
            throw std::runtime_error("the program describes no pill window");
    }

    // Whether the pill is on the screen now (asked of the toolkit's thread).
    bool pill_visible() const
    {
        auto pill = m_app->window(app::kOverlayWindow);
        return pill && pill->is_visible().value_or(false);
    }

private:
    std::unique_ptr<desktop::App> m_app;
    std::thread m_thread;
    std::shared_ptr<app::DesktopShell> m_shell;
};

} // namespace tobrin::bench
