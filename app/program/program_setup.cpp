/*
 * Brings the program up in separate steps, each leaving in the object what later steps read.
 * Folders and settings come first; history, speech and the sound thread follow from them, and
 * create_core joins these into the Core that windows, tray, dictation, shortcuts and second
 * launches work with. A step that can fail returns a ProgramError with the text to show, so the
 * caller can stop there. Callbacks that stay behind capture the app or shared objects instead of
 * this one, and most look Core up when they fire.
 */
#include "app/program/program_setup.h"

#include "app/commands/command_services.h"
#include "app/core/events.h"
#include "app/core/notice.h"
#include "app/delivery/delivery.h"
#include "app/delivery/text_inserter.h"
#include "app/dictation/feedback_sounds.h"
#include "app/dictation/other_audio.h"
#include "app/dictation/temp_files.h"
#include "app/mossline/program_host.h"
#include "app/program/app_context.h"
#include "app/program/desktop_second_launch.h"
#include "app/program/program_services.h"
#include "app/program/resources.h"
#include "app/program/second_launch.h"
#include "app/program/voice_activity.h"
#include "app/shell/window_icon.h"
#include "app/shortcuts/key_diagnostic.h"
#include "app/shortcuts/shortcut_listeners.h"
#include "app/speech/local_speech.h"

#include "desktop/clipboard.h"
#include "desktop/tray_host.h"
#include "platform/keyboard_output.h"
#include "platform/sound_output.h"
#include "tobrin-audio/sound_player.h"
#include "tobrin-base/detached_thread.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"
#include "tobrin-engine/catalog.h"
#include "tobrin-engine/store.h"
#include "tobrin-hotkeys/hook.h"
#include "tobrin-store/settings_file.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace tobrin::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tobrin_lib";
// warning: the settings file could not be read and was set aside; the detail is where.
constexpr std::string_view kNoticeSettingsReset = "settings_reset";
constexpr std::chrono::seconds kPillWindowAtTheLatest { 10 };

// Which file a path names, to tell a file from one that took its place.
std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    // Both numbers are needed, as an inode number is unique only within its file system. A rename
    // within one file system keeps them, which is what load_settings relies on.
    return std::pair { status.st_dev, status.st_ino };
}

void log_missing_part(std::string_view what)
{
    TOBRIN_LOG_WARN(kTarget, "{} is not part of this build", what);
}

} // namespace

// What a restarted sound thread starts from: the user's sounds of the settings then
// held, once Core exists.
struct ProgramSetup::SoundThreadState {
    // Guards `core`, which create_core sets while the sound thread may already be reading it. The
    // other fields are filled before that thread starts and stay as they are.
    std::mutex mutex;
    // Weak, so that the sound thread's state does not keep Core alive.
    std::weak_ptr<Core> core;
    fs::path data_dir;
    fs::path builtin_folder;
    std::vector<audio::CustomSoundSource> initial_sources;

    // Called at each start of the player. Before create_core, or once Core is gone, the lock
    // yields nothing and the sounds read at start-up are used; in between, a restart picks up
    // sounds the user has changed since.
    std::vector<audio::CustomSoundSource> sources()
    {
        std::lock_guard lock(mutex);
        if (auto held = core.lock())
            return custom_sound_sources(data_dir, held->snapshot_settings().custom_sounds);
        return initial_sources;
    }
};

// Only stores what it is given; the work is in the steps. `instance` may be null, and then
// listen_for_second_launches does nothing.
ProgramSetup::ProgramSetup(desktop::App& app, const ShellPlugs& plugs, std::shared_ptr<DesktopShell> shell,
                           std::shared_ptr<CoreHooks> hooks, desktop::SingleInstance* instance,
                           UpdateCheck check_update)
    : m_app(app)
    , m_plugs(plugs)
    , m_shell(std::move(shell))
    , m_hooks(std::move(hooks))
    , m_instance(instance)
    , m_check_update(std::move(check_update))
{
}

std::expected<void, ProgramError> ProgramSetup::resolve_folders()
{
    auto folders = resolve_app_folders();
    if (!folders)
        return std::unexpected(ProgramError(ProgramErrorKind::Folders, folders.error().detail()));
    m_folders = std::move(*folders);
    return {};
}

void ProgramSetup::load_settings()
{
    // A damaged file is moved aside without a word from the loader: the same file
    // under the other name afterwards is what tells start-up to let the user know.
    auto before = file_identity(m_folders.data_dir / store::kSettingsFileName);
    m_settings = store::load_settings(m_folders.data_dir);
    // Comparing identities, and not merely looking for the set-aside file, keeps one left by an
    // earlier run from raising the notice again. Without a settings file beforehand `before` is
    // empty and the result is false.
    m_settings_set_aside = before && before == file_identity(m_folders.data_dir / store::kCorruptSettingsFileName);
}

bool ProgramSetup::start_hidden_setting()
{
    return m_settings.start_hidden;
}

// Needs load_settings first, since the level comes from the debug switch in the settings.
void ProgramSetup::set_log_level()
{
    base::set_max_log_level(m_settings.debug_mode ? base::LogLevel::Debug : base::LogLevel::Info);
}

void ProgramSetup::log_start_line()
{
    auto resources = resource_folder();
    TOBRIN_LOG_INFO(kTarget, "Tobrin {} starting{}, data in {}, resources {}", package_info().version,
                    is_portable() ? " (portable)" : "", m_folders.data_dir.string(),
                    resources ? "in " + resources->string() : std::string("missing"));
}

std::expected<void, ProgramError> ProgramSetup::start_unmute_thread()
{
    // The folder is copied into the thread, which is detached and may outlive this object.
    auto started = base::start_detached_thread("tobrin-unmute",
                                               [data_dir = m_folders.data_dir] { unmute_thread_main(data_dir); });
    if (!started) {
        return std::unexpected(ProgramError(ProgramErrorKind::Thread,
                                            fmt::format("failed to spawn thread: {}", started.error().detail())));
    }
    return {};
}

std::expected<void, ProgramError> ProgramSetup::open_history()
{
    auto history = store::open_history_store(m_folders.data_dir);
    if (!history)
        return std::unexpected(ProgramError(ProgramErrorKind::History, std::string(history.error().message())));
    m_history.emplace(std::move(*history));
    m_history->start_search_index_build();
    // Nothing records yet: what lies about now was left by a run that was killed.
    remove_leftover_recordings(m_folders.data_dir, *m_history);
    return {};
}

// Has to run between open_history and create_core: the first fills m_history, the second moves the
// store into Core and empties it.
void ProgramSetup::allow_recordings_in_asset_scope()
{
    m_app.asset_scope().allow_directory(m_history->recordings_folder(), desktop::Recursive::Yes);
}

std::expected<void, ProgramError> ProgramSetup::create_speech_back_end()
{
    auto catalog = engine::parse_catalog(engine::builtin_catalog_json());
    // The catalog is compiled in, so a failure here does not come from the user's files.
    if (!catalog)
        return std::unexpected(
            ProgramError(ProgramErrorKind::Speech,
                         fmt::format("catalog.json is valid (checked by tests): {}", catalog.error().message())));
    m_speech = std::make_shared<LocalSpeech>(engine::resolve_models_folder(m_folders.data_dir), std::move(*catalog));
    return {};
}

// Runs before Core exists, so the first list of sounds is taken from the loaded settings and kept
// in the shared state. Channel and state are shared with the thread, which can therefore go on
// after this object is gone.
std::expected<void, ProgramError> ProgramSetup::start_sound_thread()
{
    m_sounds = std::make_shared<audio::SoundChannel>();
    m_sound_state = std::make_shared<SoundThreadState>();
    m_sound_state->data_dir = m_folders.data_dir;
    m_sound_state->builtin_folder = audio::choose_builtin_sound_folder(resource_folder());
    m_sound_state->initial_sources = custom_sound_sources(m_folders.data_dir, m_settings.custom_sounds);
    auto give_up = end_program_on_failure(m_app, m_folders.logs_dir);
    auto started = base::start_detached_thread("tobrin-sounds", [channel = m_sounds, state = m_sound_state, give_up] {
        RestartBudget budget;
        run_required(
            "the sound thread",
            [&] {
                // Opened inside the step, so a restarted player gets a fresh output instead of the
                // one that was in use when it ended. The options carry a bare pointer to it, so it
                // must live until run_sound_player returns.
                auto output = platform::open_audio_output();
                audio::SoundPlayerOptions options;
                options.builtin_folder = state->builtin_folder;
                options.initial_sources = state->sources();
                options.output = output.get();
                audio::run_sound_player(*channel, std::move(options));
            },
            [&] { return !channel->is_closed(); }, budget, give_up);
    });
    if (!started) {
        return std::unexpected(
            ProgramError(ProgramErrorKind::Thread, fmt::format("spawn sound thread: {}", started.error().detail())));
    }
    return {};
}

// Needs the history, the speech back end and the sound thread's state from the earlier steps. The
// order inside matters too: Core is built, then attached to the shell and hooks that existed
// before it, then registered with the app, where later callbacks find it.
void ProgramSetup::create_core()
{
    // Loaded by the first recording's live worker, not now: see voice_activity.h.
    auto voice_activity = std::make_shared<VoiceActivityModel>(voice_activity_model(resource_folder()));
    m_core = std::make_shared<Core>(CoreParts {
        .events = m_shell,
        .shell = m_shell,
        .data_dir = m_folders.data_dir,
        .logs_dir = m_folders.logs_dir,
        .settings = m_settings,
        .history = std::move(*m_history),
        .speech = m_speech,
        .sound_sender = m_sounds,
        .vad = voice_activity_factory(voice_activity),
        .vad_ready = [voice_activity] { return voice_activity->load_ended(); },
        .inserter = std::make_shared<TextInserter>(desktop::make_gtk_clipboard(m_app.main_loop()),
                                                   [] { return platform::open_keyboard_output(); }),
        .listeners = std::make_shared<ShortcutListeners>(),
        .key_diagnostic = std::make_shared<KeyDiagnostic>(),
    });
    // The store now belongs to Core. Emptying the optional leaves no moved-from store behind that
    // could be mistaken for an open one.
    m_history.reset();
    m_shell->attach(m_core);
    m_hooks->attach(m_core);
    {
        // From here on a restart of the sound thread reads the current settings instead of those
        // from start-up.
        std::lock_guard lock(m_sound_state->mutex);
        m_sound_state->core = m_core;
    }
    m_app.manage(m_core);
    m_app.manage(m_hooks);
    // What the page's commands reach beyond Core: the sound server, the opener, the
    // keyboard hook, through the same hooks as start-up; and the earlier product's
    // hand-over, which saves what it imports through those hooks too.
    auto services = std::make_shared<commands::CommandServices>(
        program_command_services(std::string(package_info().version), m_hooks, m_hooks, m_hooks));
    // Captures the main loop's address and not this object, since the hand-over may post long
    // after set-up is over.
    auto post_to_main = [loop = &m_app.main_loop()](std::function<void()> step) { loop->post(std::move(step)); };
    m_mossline = MosslineHandOver::create(
        m_core, program_mossline_host(m_core, m_hooks, services->audio_host, post_to_main), system_mossline_platform());
    services->mossline = m_mossline;
    // Typing a history entry again from the main window: the window gets out of the
    // way first, or the text would land in its own page.
    services->step_aside_main_window = [&app = m_app] {
        auto window = app.window(kMainWindow);
        // A focus state that cannot be read counts as not focused: the window is then left alone
        // and the caller is told that nothing moved.
        if (!window || window->is_focused().value_or(false) == false)
            return false;
        (void)window->minimize();
        return true;
    };
    // What the watch knows now: the page asks on the main thread, which must not wait
    // for the bus. A watcher that has not answered yet counts as a tray, as at a close.
    // The main window's page is told each change as it happens, shown or not: its
    // no-tray banner and Quit follow the tray, not the last time the page asked.
    if (auto tray_host = m_app.try_state<desktop::TrayHostWatch>()) {
        // The change callback below is kept by the watch itself, so a strong pointer in it would
        // make the watch own itself and never be freed.
        std::weak_ptr<desktop::TrayHostWatch> watch = tray_host;
        auto host_present = [watch] {
            auto alive = watch.lock();
            if (!alive)
                return false;
            auto presence = alive->presence();
            // No presence at all counts as no tray; a presence counts as a tray unless it is
            // Absent.
            return presence && *presence != desktop::TrayHostPresence::Absent;
        };
        services->tray_host_present = host_present;
        // Weak for the same reason: a callback held by the tray watch should not decide how long
        // Core lives.
        std::weak_ptr<Core> weak_core = m_core;
        tray_host->on_change([weak_core, host_present] {
            if (auto core = weak_core.lock())
                core->events().emit_to(kMainWindow, kTrayStatusEvent,
                                       write_tray_status_json(host_present() ? TrayHost::Present : TrayHost::Absent));
        });
    }
    services->quit = [&app = m_app] { app.exit(0); };
    services->wayland_session = commands::is_wayland_session(std::getenv("XDG_SESSION_TYPE"),
                                                             std::getenv("WAYLAND_DISPLAY"))
                                    ? commands::WaylandSession::Yes
                                    : commands::WaylandSession::No;
    UpdaterSettings updater = updater_settings();
    services->updates.config = { updater.endpoints, updater.pubkey, updater.install_mode };
    // Gives the pointer away, so every field has to be set above this line.
    m_app.manage(std::move(services));
    if (m_settings_set_aside)
        emit_notice_later(m_core, Notice::warning(std::string(kNoticeSettingsReset),
                                                  (m_folders.data_dir / store::kCorruptSettingsFileName).string()));
}

// Uses the hand-over that create_core makes, so it must not be called before it.
void ProgramSetup::start_mossline_import(ImportLaunch launch)
{
    m_mossline->start_import(launch);
}

// The plug is optional. A build without it logs a warning and start-up goes on.
void ProgramSetup::ensure_language_id_model()
{
    if (m_plugs.ensure_language_id_model)
        m_plugs.ensure_language_id_model(m_core);
    else
        log_missing_part("the download of language-identification models");
}

std::expected<void, ProgramError> ProgramSetup::open_windows(MainWindowAtStart main_window)
{
    set_default_window_icon(window_icon_png());
    for (const auto& description : m_app.config().windows) {
        if (description.label == kMainWindow && main_window == MainWindowAtStart::HeldBack)
            continue;
        // The pill's window is not built from this loop but through build_pill_window, at a moment
        // chosen below.
        if (description.label == kOverlayWindow)
            continue;
        auto window = m_app.build_window(description);
        if (!window)
            return std::unexpected(ProgramError(ProgramErrorKind::Window, window.error().message()));
    }
    // Both pages share one web process, which works on one page at a time: with the
    // main window open, the pill's page waits for the main page (run() builds it
    // then), and a main page that never loads leaves it no longer than this.
    if (main_window == MainWindowAtStart::Open) {
        // Runs after this object may be gone, hence only the app is captured. By then start-up has
        // already reported success, so a failure can only be logged.
        m_app.main_loop().post_after(kPillWindowAtTheLatest, [app = &m_app] {
            if (auto built = build_pill_window(*app); !built)
                TOBRIN_LOG_ERROR(kTarget, "the pill's window: {}", built.error().detail());
        });
        return {};
    }
    // With the main window held back there is no page to wait for. The pill is built at once, and
    // a failure still counts as a failed start.
    if (auto built = build_pill_window(m_app); !built)
        return std::unexpected(ProgramError(ProgramErrorKind::Window, built.error().detail()));
    return {};
}

std::expected<void, ProgramError> ProgramSetup::build_tray()
{
    UpdaterSettings updater = updater_settings();
    // The menu offers an update check only when the build's updater settings make updates
    // possible.
    UpdatesEntry updates = commands::updates_possible({ updater.endpoints, updater.pubkey, updater.install_mode })
                               ? UpdatesEntry::Shown
                               : UpdatesEntry::Hidden;
    // The setup object is gone by the time the menu is used: only what lives is captured.
    auto built = m_shell->build_tray(updates, [app = &m_app, check_update = m_check_update](const std::string& id) {
        // Looked up at each click instead of being captured; a click while no Core is registered
        // does nothing.
        auto core = app->try_state<Core>();
        if (!core)
            return;
        if (id == kTrayOpenId) {
            core->shell().show_main_window();
        } else if (id == kTrayQuitId) {
            app->exit(0);
        } else if (id == kTrayToggleId) {
            // Profiles are counted from 0 here, so this is profile 1, the same as "--toggle".
            core->send_dictation_command(ToggleDictation { 0 });
        } else if (id == kTrayUpdatesId) {
            // Handed to the pool so that the menu's callback returns without waiting for the
            // check. Core is captured by shared pointer and stays alive until it ends.
            app->pool().spawn([core, check_update] { check_updates_from_tray(*core, check_update); });
        } else if (id == kTrayPasteLastId) {
            // Pasting gets a thread of its own. If that cannot be started, this one click is lost
            // and the program carries on.
            auto started = base::start_detached_thread("tobrin-paste-last", [core] { paste_last_thread_main(core); });
            if (!started) {
                TOBRIN_LOG_WARN(kTarget, "paste-last thread: {}", started.error().detail());
            }
        }
    });
    if (!built)
        return std::unexpected(ProgramError(ProgramErrorKind::Tray, built.error().detail()));
    return {};
}

std::expected<void, ProgramError> ProgramSetup::start_dictation_thread()
{
    // A missing loop is not an error: the rest of the program starts without dictation, and the
    // log says why nothing happens.
    if (!m_plugs.dictation_loop) {
        TOBRIN_LOG_WARN(kTarget, "dictation is not part of this build: shortcuts, the tray and the page cannot "
                                 "start one");
        return {};
    }
    // The qualifier is needed, as the member of the same name would otherwise hide the free
    // function.
    if (auto started = app::start_dictation_thread(m_core, m_plugs.dictation_loop); !started)
        return std::unexpected(ProgramError(ProgramErrorKind::Thread, started.error().detail()));
    return {};
}

void ProgramSetup::apply_shortcuts()
{
    // A keyboard hook that ends leaves every shortcut deaf: registering them again
    // starts a new hook.
    auto budget = std::make_shared<RestartBudget>();
    // Set before the first registration below, so that a hook which ends straight away is already
    // covered. All ends share one budget, so a hook that keeps failing uses it up and ends the
    // program instead of restarting forever.
    hotkeys::set_hook_end_handler([app = &m_app, budget, give_up = end_program_on_failure(m_app, m_folders.logs_dir)] {
        auto hooks = app->try_state<CoreHooks>();
        if (!hooks)
            return;
        if (!budget->allow_restart()) {
            give_up("the keyboard hook");
            return;
        }
        TOBRIN_LOG_ERROR(kTarget, "the keyboard hook has ended; registering the shortcuts again");
        // Registering on another thread lets the handler return first, instead of starting a new
        // hook from within the end of the old one.
        auto started = base::start_detached_thread("tobrin-shortcuts", [hooks] { hooks->apply_shortcuts(); });
        if (!started) {
            TOBRIN_LOG_ERROR(kTarget, "shortcut thread: {}", started.error().detail());
            give_up("the keyboard hook");
        }
    });
    m_hooks->apply_shortcuts();
}

// Goes through the app's registered Core, so a command sent before create_core is dropped without
// a word.
void ProgramSetup::send_dictation_command(const DictationCommand& command)
{
    if (auto core = m_app.try_state<Core>())
        core->send_dictation_command(command);
}

void ProgramSetup::listen_for_second_launches()
{
    if (!m_instance)
        return;
    m_instance->listen(m_app.main_loop(), [app = &m_app](const std::vector<std::string>& args, const std::string&,
                                                         desktop::InstanceReply reply) {
        auto core = app->try_state<Core>();
        if (!core)
            return;
        auto services = app->try_state<commands::CommandServices>();
        // The import hand-over is optional for the target: without registered services it receives
        // null. The reply is copied into the callback, so the answer need not be ready when this
        // handler is entered.
        DesktopSecondLaunch target(core, services ? services->mossline : nullptr,
                                   [reply](int exit_code, std::string text) {
                                       reply.send({ exit_code, std::move(text) });
                                   });
        on_second_instance(args, target);
    });
}

// Makes the last resort for a part the program cannot do without: the reason goes to the log and
// to standard error, then the app is told to exit with code 1. The app is held by reference and
// must outlive the returned function; the folder is owned by it, because the message names where
// the logs are.
GiveUp end_program_on_failure(desktop::App& app, fs::path logs_dir)
{
    return [&app, logs_dir = std::move(logs_dir)](const std::string& role) {
        std::string message = required_thread_failed_message(role, logs_dir.string());
        TOBRIN_LOG_ERROR(kTarget, "{}", message);
        std::fprintf(stderr, "%s\n", message.c_str());
        app.exit(1);
    };
}

} // namespace tobrin::app
