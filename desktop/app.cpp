#include "desktop/app.h"

#include "desktop/app_impl.h"

#include "tobrin-base/log.h"

#include <cstdlib>
#include <string>

namespace tobrin::desktop {

namespace {

// Why no X display opened, in the user's terms: a Wayland session without XWayland
// (some compositors start it only on demand, or not at all) has no DISPLAY.
std::string no_display_reason()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (display && *display)
        return std::string("cannot open the X display ") + display;
    if (wayland && *wayland)
        return "this Wayland session offers no X11 display (DISPLAY is not set): XWayland is not running";
    return "no X display (DISPLAY is not set)";
}

} // namespace

App::App(AppConfig config)
    : m_impl(std::make_unique<Impl>(*this, std::move(config)))
{
}

App::~App()
{
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
    {
        std::lock_guard lock(m_impl->windows_mutex);
        windows.swap(m_impl->windows);
    }
    for (auto& [label, window] : windows)
        if (window->m_native && window->m_native->window) {
            GtkWidget* widget = window->m_native->window;
            window->m_native->window = nullptr;
            window->m_native->view = nullptr;
            gtk_widget_destroy(widget);
        }
    if (m_impl->context)
        g_object_unref(m_impl->context);
    m_impl->keep_webview_folder_private();
}

std::expected<std::unique_ptr<App>, DesktopError> App::create(AppConfig config)
{
    // The windows' class (WM_CLASS) is the application identifier, as the desktop
    // entry's name and StartupWMClass are: docks and desktops tie the windows to the
    // launcher by it. The name is read when the display opens, so the first
    // application of a process names the windows.
    bool first = !gdk_display_get_default();
    if (first && !config.identifier.empty())
        g_set_prgname(config.identifier.c_str());
    // X11 only, also in a Wayland session (there through XWayland): the pill's place,
    // keep-above, click-through and taking no focus, the shortcut's keys and the typed
    // text are X11's. GTK would take Wayland first wherever WAYLAND_DISPLAY is set.
    // Chosen through the toolkit, not GDK_BACKEND, which would reach every program
    // started from here too.
    if (first)
        gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(DesktopError(DesktopErrorKind::WindowBuild, no_display_reason()));
    // After the toolkit's start, which sets the class to the name with a capital.
    if (first && !config.identifier.empty())
        gdk_set_program_class(config.identifier.c_str());
    std::unique_ptr<App> app(new App(std::move(config)));
    app->m_impl->setup_context();
    app->m_impl->register_builtin_plugins();
    return app;
}

int App::run(SetupHook setup)
{
    m_impl->loop->post([this, setup = std::move(setup)] {
        if (!setup)
            return;
        auto done = setup(*this);
        if (!done) {
            TOBRIN_LOG_ERROR(kAppLogTarget, "setup failed: {}", done.error().message());
            exit(1);
        }
    });
    int code = m_impl->loop->run();
    for (auto& handler : m_impl->exit_handlers)
        handler();
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
    {
        std::lock_guard lock(m_impl->windows_mutex);
        windows = m_impl->windows;
    }
    for (auto& [label, window] : windows)
        if (window->m_native && window->m_native->window)
            gtk_widget_destroy(window->m_native->window);
    return code;
}

void App::exit(int code)
{
    m_impl->loop->exit(code);
}
const AppConfig& App::config() const
{
    return m_impl->config;
}
MainLoop& App::main_loop()
{
    return *m_impl->loop;
}
TaskPool& App::pool()
{
    return m_impl->pool;
}
StateRegistry& App::state()
{
    return m_impl->state;
}
AssetScope& App::asset_scope()
{
    return m_impl->scope;
}

std::expected<std::shared_ptr<Window>, DesktopError> App::build_window(const WindowConfig& description)
{
    std::expected<std::shared_ptr<Window>, DesktopError> result = std::unexpected(
        DesktopError(DesktopErrorKind::LoopEnded));
    if (!m_impl->loop->post_and_wait([&] { result = m_impl->build_window(description); }))
        return std::unexpected(DesktopError(DesktopErrorKind::LoopEnded));
    return result;
}

std::shared_ptr<Window> App::window(std::string_view label) const
{
    std::lock_guard lock(m_impl->windows_mutex);
    auto found = m_impl->windows.find(label);
    return found == m_impl->windows.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const
{
    std::lock_guard lock(m_impl->windows_mutex);
    std::vector<std::shared_ptr<Window>> all;
    for (const auto& [label, window] : m_impl->windows)
        all.push_back(window);
    return all;
}

void App::emit(std::string_view event, const nlohmann::json& payload)
{
    emit_json_text(event, json_text(payload));
}

void App::emit_json_text(std::string_view event, std::string payload_json)
{
    m_impl->loop->post([impl = m_impl.get(), event = std::string(event), text = std::move(payload_json)] {
        std::vector<std::shared_ptr<Window>> targets;
        {
            std::lock_guard lock(impl->windows_mutex);
            for (const auto& [label, window] : impl->windows)
                targets.push_back(window);
        }
        for (auto& window : targets)
            impl->deliver(*window, event, text);
    });
}

void App::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload)
{
    emit_json_text_to(label, event, json_text(payload));
}

void App::emit_json_text_to(std::string_view label, std::string_view event, std::string payload_json)
{
    m_impl->loop->post(
        [impl = m_impl.get(), label = std::string(label), event = std::string(event), text = std::move(payload_json)] {
            if (auto window = impl->app.window(label))
                impl->deliver(*window, event, text);
        });
}

void App::set_command_handler(CommandHandler handler)
{
    m_impl->command_handler = std::move(handler);
}
void App::on_window_event(std::function<void(Window&, WindowEvent&)> handler)
{
    m_impl->window_event_handler = std::move(handler);
}
void App::on_page_load(std::function<void(Window&, const std::string&)> handler)
{
    m_impl->page_load_handler = std::move(handler);
}
void App::on_exit(std::function<void()> handler)
{
    m_impl->exit_handlers.push_back(std::move(handler));
}
void App::register_plugin_command(std::string plugin, std::string command, PluginCommand handler)
{
    m_impl->plugins[std::move(plugin)][std::move(command)] = std::move(handler);
}

} // namespace tobrin::desktop
