#include "app/program/run.h"

#include "app/commands/command_services.h"
#include "app/core/data_dir.h"
#include "app/dictation/other_audio.h"
#include "app/program/app_context.h"
#include "app/program/core_hooks.h"
#include "app/program/desktop_checks.h"
#include "app/program/earlier_identifier.h"
#include "app/program/launch_flags.h"
#include "app/program/program_setup.h"
#include "app/program/setup.h"
#include "app/program/started_programs.h"
#include "app/shell/desktop_shell.h"

#include "desktop/plugins.h"
#include "desktop/single_instance.h"
#include "desktop/tray_host.h"
#include "desktop/web_context_drawing.h"
#include "platform/credential_store.h"
#include "platform/media_sessions.h"
#include "tobrin-base/log.h"
#include "tobrin-base/log_file.h"
#include "tobrin-base/thread.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace tobrin::app {

namespace {

constexpr std::string_view kRunLog = "tobrin_lib";

void say(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Ends the process without running static destructors: threads that nothing joins
// (sounds, dictation, shortcut listeners) may still hold the state those would free.
// Every log record is already with the operating system.
[[noreturn]] void end_process(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace

int run(int argc, char** argv, RunOptions options)
{
    std::vector<std::string> args(argv, argv + argc);
    LaunchFlags flags = parse_launch_flags(args);
    base::install_panic_hook();
    // A peer that closes a pipe or socket early must not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    // One instance per user: a later start hands its arguments over and ends before it
    // opens the log or reads anything.
    // What the running one makes of the arguments may take a while (an import); the
    // answer, when it has one, is this process's to print and end with.
    std::optional<desktop::InstanceAnswer> answer;
    auto instance = desktop::SingleInstance::acquire(application_id(), args, std::nullopt,
                                                     [&](desktop::InstanceAnswer said) { answer = std::move(said); });
    if (!instance) {
        say(fmt::format("Tobrin: could not reach the running Tobrin: {}", instance.error().message()));
        return 1;
    }
    if (!*instance) {
        if (!answer)
            return 0;
        std::fprintf(answer->exit_code == 0 ? stdout : stderr, "%s\n", answer->text.c_str());
        return answer->exit_code;
    }

    auto override_dir = data_dir_override();
    auto autostart = std::make_shared<desktop::Autostart>(std::string(application_id()), "Tobrin",
                                                          desktop::current_executable(),
                                                          std::vector<std::string> { "--start-hidden" });
    // At every start, before the folders are made: what a build filed under the earlier
    // identifier left arrives before anything is made in its place, and a take-over cut
    // short at an earlier start is finished.
    TakeOverReport taken = take_over_earlier_identifier(override_dir, identifier_places(kEarlierApplicationId),
                                                        identifier_places(application_id()),
                                                        *platform::system_credential_store(), *autostart);
    // Prepared before the log opens: a log folder inside it would otherwise create the
    // data folder readable by everyone. A failure is reported by the set-up, once the
    // log can say it too.
    auto prepared = resolve_app_folders();
    AppFolders folders = prepared ? *prepared : app_folders_for(override_dir);
    auto log_file = base::RotatingLogFile::open(folders.logs_dir);
    if (!log_file) {
        say(fmt::format("error while building Tobrin: cannot open the log in {}: {}", folders.logs_dir.string(),
                        log_file.error().message()));
        return 1;
    }
    base::set_log_sink(*log_file);
    desktop::route_toolkit_logs();
    for (const auto& line : taken.moved)
        TOBRIN_LOG_INFO(kTarget, "taken over from {}: {}", kEarlierApplicationId, line);
    for (const auto& line : taken.left)
        TOBRIN_LOG_WARN(kTarget, "not taken over from {}: {}", kEarlierApplicationId, line);

    ContextOptions context_options;
    context_options.automation = std::find(args.begin(), args.end(), "--automation") != args.end();
    context_options.webview_data_dir = folders.webview_dir;
    auto context = build_app_context_on_thread(std::move(options.assets), context_options);
    if (!context) {
        say(context.error().detail());
        return 101;
    }
    // The pages are small and our own: drawn without GPU compositing, the web process
    // needs no GL context (on a machine without a GPU a software one) and about 100 MB
    // less, and this process need not load the graphics driver at all (about 50 MB).
    // Set before the toolkit starts; a value the user set is kept. Every variable set
    // here is for our own windows alone: the programs we start for the user (the
    // after-dictation command, a browser for a link, our own restart) get their
    // environment as the user gave it to us.
    hand_own_environment_to_started_programs();
    desktop::apply_webkit_environment("/dev/dri");
    auto created = desktop::App::create(std::move(context->config));
    if (!created) {
        std::string why = created.error().message();
        TOBRIN_LOG_ERROR(kRunLog, "error while building Tobrin: {}", why);
        say(fmt::format("Tobrin needs an X11 desktop session to run: {}", created.error().detail()));
        return 1;
    }
    // Never destroyed: the shell and the threads started from it refer to it until
    // the process ends.
    desktop::App& app = *created->release();

    desktop::install_opener(app);
    desktop::install_dialog(app);
    desktop::install_os_info(app);
    desktop::install_process(app, args);
    // The entry is written when the user turns the setting on; since then the program
    // may have been installed elsewhere, or the copy it names removed.
    if (auto refreshed = autostart->refresh(); !refreshed)
        TOBRIN_LOG_WARN(kRunLog, "start at login: {}", refreshed.error().message());
    else if (*refreshed == desktop::Autostart::Refreshed::Rewritten)
        TOBRIN_LOG_INFO(kRunLog, "start at login now starts {}", desktop::current_executable().string());
    else if (*refreshed == desktop::Autostart::Refreshed::LeftToAnother)
        TOBRIN_LOG_INFO(kRunLog,
                        "start at login goes on starting the program {} names: this one runs from a build "
                        "folder",
                        autostart->entry_path().string());

    const ShellPlugs& plugs = options.plugs;
    auto shell = std::make_shared<DesktopShell>(app, plugs.dictation_loop,
                                                end_program_on_failure(app, folders.logs_dir));
    auto hooks = std::make_shared<CoreHooks>(CoreHooksOptions {
        .set_start_at_login = [autostart](bool enabled) -> std::expected<void, ProgramError> {
            auto done = enabled ? autostart->enable() : autostart->disable();
            if (!done)
                return std::unexpected(ProgramError(ProgramErrorKind::Settings, done.error().message()));
            return {};
        },
        .ensure_language_id_model = plugs.ensure_language_id_model,
    });
    UpdateCheck check_update;
    if (plugs.check_update)
        check_update = [&app, check = plugs.check_update] { return check(app); };

    // Followed from the bus's signals on the main loop, so that a close, the page and
    // the desktop checks read it without waiting for the bus.
    auto tray_host = std::make_shared<desktop::TrayHostWatch>();
    app.manage(tray_host);
    app.on_window_event([&app, tray_host](desktop::Window& window, desktop::WindowEvent& event) {
        if (event.kind != desktop::WindowEventKind::CloseRequested || window.label() != kMainWindow)
            return;
        event.prevent_close();
        // Closing the main window only hides it where the program lives on in a tray.
        // Without a tray (stock GNOME) nothing would be left to open it again or to
        // quit: closing the window then ends the program, as it ends other programs.
        // A watcher that has not answered yet is there: it counts as a tray.
        auto tray = tray_host->presence();
        if (tray && *tray != desktop::TrayHostPresence::Absent) {
            TOBRIN_LOG_INFO(kTarget, "the main window was closed: hidden, a tray holds the program");
            (void)window.hide();
            return;
        }
        TOBRIN_LOG_INFO(kRunLog, "the main window was closed and no tray holds the program ({}): quitting",
                        tray ? "no tray host" : tray.error().message());
        app.exit(0);
    });
    app.on_page_load([&app](desktop::Window& window, const std::string& url) {
        TOBRIN_LOG_DEBUG(kRunLog, "{} page loaded: {}", window.label(), url);
        // What the earlier product's import has for the page waits for its listeners.
        if (auto services = app.try_state<commands::CommandServices>(); services && services->mossline)
            services->mossline->page_loaded(window.label());
        // The pill's window waits for the main page at start (see open_windows).
        if (window.label() == kMainWindow)
            app.main_loop().post([&app] {
                if (auto built = build_pill_window(app); !built)
                    TOBRIN_LOG_ERROR(kRunLog, "the pill's window: {}", built.error().detail());
            });
    });
    if (plugs.page_commands)
        app.set_command_handler(plugs.page_commands(app));
    app.on_exit([&app] {
        TOBRIN_LOG_INFO(kRunLog, "Tobrin exiting");
        if (auto core = app.try_state<Core>())
            unmute_if_left_muted(core->data_dir(), *platform::open_output_mute());
    });

    desktop::SingleInstance* listener = instance->get();
    std::string setup_error;
    int code = app.run([&](desktop::App&) -> std::expected<void, desktop::DesktopError> {
        if (!plugs.page_commands)
            TOBRIN_LOG_WARN(kRunLog, "the page's commands are not part of this build");
        ProgramSetup steps(app, plugs, shell, hooks, listener, check_update);
        auto done = run_setup(steps, flags);
        if (!done) {
            setup_error = done.error().detail();
            return std::unexpected(desktop::DesktopError(desktop::DesktopErrorKind::Setup, done.error().detail()));
        }
        if (auto core = app.try_state<Core>()) {
            auto services = app.try_state<commands::CommandServices>();
            std::shared_ptr<platform::AudioHost> audio = services ? services->audio_host : nullptr;
            start_desktop_checks(core, [audio, tray_host] {
                DesktopFindings found;
                if (audio) {
                    if (auto devices = audio->devices(); !devices)
                        found.sound_server = std::unexpected(
                            ProgramError(ProgramErrorKind::SoundServer, std::string(devices.error().message())));
                }
                if (auto tray = tray_host->presence())
                    found.tray_host = *tray != desktop::TrayHostPresence::Absent;
                else
                    found.tray_host = std::unexpected(
                        ProgramError(ProgramErrorKind::SessionBus, tray.error().message()));
                return found;
            });
        }
        return {};
    });
    if (!setup_error.empty())
        say(fmt::format("Tobrin could not start: {}", setup_error));
    // Its socket goes first, so that a start from now on becomes the new instance.
    instance->reset();
    end_process(code);
}

} // namespace tobrin::app
