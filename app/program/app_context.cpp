/*
 * Assembles the AppContext that the desktop framework is started with, from fixed values, build
 * macros and the caller's assets and options. build_app_context resolves the pages' capability
 * first, since that step can fail, and then fills in the package information, windows, content
 * security policy and updater settings. build_app_context_on_thread does the same work on a
 * detached thread with a larger stack and hands the result, or the error, back through a promise
 * it waits on.
 */
#include "app/program/app_context.h"

#include "app/core/data_dir.h"

#include "tobrin-base/thread.h"

#include <fmt/format.h>

#include <future>

namespace tobrin::app {

namespace {

// 8 * 1024 * 1024 is 8388608 bytes. The message for a thread that cannot start spells out this
// size as text, so change both together.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

} // namespace

const PackageInfo& package_info()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // returned reference. The values follow the field order of PackageInfo.
    static const PackageInfo info { "Tobrin", TOBRIN_VERSION, "Wolt Labs",
                                    "Tobrin: hold a shortcut, speak, and the text lands where you type", "tobrin" };
    return info;
}

UpdaterSettings updater_settings()
{
    // The inner braces make a list with a single endpoint; the address and the public key are
    // macros set by the build.
    return { { TOBRIN_UPDATE_ENDPOINT }, TOBRIN_UPDATE_PUBKEY, "passive" };
}

std::vector<desktop::WindowConfig> window_descriptions()
{
    desktop::WindowConfig main;
    // The labels "main" and "overlay" are also what ui_capability grants its commands to, so
    // renaming one here means renaming it there, or that window's page loses its grant.
    main.label = "main";
    main.url = "index.html";
    main.title = "Tobrin";
    main.width = 960;
    main.height = 680;
    main.min_width = 720;
    main.min_height = 600;
    main.center = true;
    main.resizable = true;
    main.maximizable = true;
    main.minimizable = true;
    main.closable = true;
    main.focus = true;
    main.focusable = true;
    main.transparent = false;
    main.visible = true;
    main.decorations = true;
    main.always_on_top = false;
    main.visible_on_all_workspaces = false;
    main.skip_taskbar = false;
    main.shadow = true;
    main.drag_drop_enabled = true;

    // The pill starts hidden and can never take the focus, so showing it leaves the keyboard with
    // the window the user is typing in. It is transparent, without frame or shadow, and stays on
    // top on every workspace.
    desktop::WindowConfig overlay;
    overlay.label = "overlay";
    overlay.url = "overlay.html";
    overlay.title = "Tobrin pill";
    overlay.kind = desktop::WindowKind::Overlay;
    overlay.width = 420;
    overlay.height = 140;
    overlay.center = false;
    overlay.resizable = false;
    overlay.maximizable = false;
    overlay.minimizable = false;
    overlay.closable = true;
    overlay.focus = false;
    overlay.focusable = false;
    overlay.transparent = true;
    overlay.visible = false;
    overlay.decorations = false;
    overlay.always_on_top = true;
    overlay.visible_on_all_workspaces = true;
    overlay.skip_taskbar = true;
    overlay.shadow = false;
    overlay.drag_drop_enabled = false;
    return { main, overlay };
}

std::expected<desktop::Capability, desktop::DesktopError> ui_capability()
{
    // Each window is granted the framework commands its page calls and nothing more:
    // the main page listens to events, opens links in the browser and picks files;
    // the pill's page only listens. Everything else goes through the program's own
    // commands, which have their own per-window grant.
    const desktop::CapabilityRequest requests[] = {
        { { "main" },
          {},
          { "core:event:allow-listen", "core:event:allow-unlisten", "opener:allow-open-url",
            "opener:allow-default-urls", "dialog:allow-open" } },
        { { "overlay" }, {}, { "core:event:allow-listen", "core:event:allow-unlisten" } },
    };
    return desktop::resolve_capability(desktop::framework_catalogue(), requests);
}

std::expected<AppContext, ProgramError> build_app_context(desktop::EmbeddedAssets assets, const ContextOptions& options)
{
    auto capability = ui_capability();
    // Leaves before anything is assembled. The framework's error is turned into a ProgramError of
    // kind Context that keeps its message, and the check is what makes the later move out of
    // *capability valid.
    if (!capability)
        return std::unexpected(ProgramError(ProgramErrorKind::Context, capability.error().message()));
    AppContext context;
    context.config.identifier = std::string(application_id());
    context.config.product_name = std::string(package_info().name);
    context.config.version = std::string(package_info().version);
    context.config.windows = window_descriptions();
    context.config.content_security_policy = std::string(kContentSecurityPolicy);
    context.config.assets = std::move(assets);
    context.config.capability = std::move(*capability);
    context.config.webview_data_dir = options.webview_data_dir;
    context.config.automation = options.automation;
    context.updater = updater_settings();
    return context;
}

std::expected<AppContext, ProgramError> build_app_context_on_thread(desktop::EmbeddedAssets assets,
                                                                    ContextOptions options)
{
    // The promise is shared by this function and the detached thread, so it stays alive whichever
    // of them lets go of it first.
    auto built = std::make_shared<std::promise<std::expected<AppContext, ProgramError>>>();
    auto result = built->get_future();
    // The lambda is not mutable, so its captures are const and build_app_context receives a copy
    // of the assets rather than the captured object itself.
    bool started = base::spawn_detached_thread(
        "tobrin-context", kContextStackBytes, [built, assets = std::move(assets), options = std::move(options)] {
            // An exception has to become a value here: it must not leave the thread's function,
            // and the caller below is waiting for the promise to be filled.
            try {
                built->set_value(build_app_context(assets, options));
            } catch (const std::exception& error) {
                built->set_value(std::unexpected(ProgramError(
                    ProgramErrorKind::Context,
                    fmt::format("the generated application context failed during creation: {}", error.what()))));
            }
        });
    // Must come before get(): if the thread never started, nobody would fill the promise, and
    // since built is still held here the wait would never end.
    if (!started)
        return std::unexpected(ProgramError(ProgramErrorKind::Thread, "unable to create thread with 8MiB stack"));
    return result.get();
}

} // namespace tobrin::app
