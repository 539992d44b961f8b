/*
 * Binds the program's overlay, tray and main window controllers to the desktop library. Three
 * adapters implement the interfaces the controllers talk to, and DesktopShell owns the controllers
 * and forwards calls to them. Events on their way to the pages pass through watch first, which
 * keeps the overlay in step with what the page shows. Call attach before build_tray, which needs
 * the core. The adapters and posting functions keep a plain reference to the desktop App, so it
 * has to outlive them.
 */
#include "app/shell/desktop_shell.h"

#include "app/core/events.h"

#include "tobrin-base/log.h"

#include <nlohmann/json.hpp>

namespace tobrin::generated {
desktop::EmbeddedAssets icon_assets();
}

namespace tobrin::app {

namespace {

constexpr std::string_view kDesktopShellLog = "tobrin_lib";

// The returned function holds the app by reference and can be called long after this returns. It
// passes on what the main loop's post answers.
PostToMain post_on(desktop::App& app)
{
    return [&app](std::function<void()> task) { return app.main_loop().post(std::move(task)); };
}

PostToMainAfter post_after_on(desktop::App& app)
{
    return [&app](std::chrono::milliseconds delay, std::function<void()> task) {
        return app.main_loop().post_after(delay, std::move(task));
    };
}

// Drives the pill's window. Apart from exists and monitor, the methods do nothing, or answer empty
// or false, while there is no window, so callers need not check first.
class DesktopPillWindow final : public PillWindow {
public:
    explicit DesktopPillWindow(desktop::App& app)
        : m_app(app)
    {
    }

    // A dictation started before the pill's window was built (it follows the main
    // window's page at start) builds it now rather than going without a pill.
    bool exists() override { return window() != nullptr || (build_pill_window(m_app) && window() != nullptr); }

    // Prefers the monitor under the pointer. The primary one steps in both when the pointer's
    // position is unknown and when it lies on no monitor; nullopt is left for the case that
    // neither is found. The rectangle is the work area, not the whole screen.
    std::optional<PillMonitor> monitor() override
    {
        std::optional<desktop::MonitorInfo> found;
        if (auto pointer = m_app.cursor_position())
            found = m_app.monitor_from_point(*pointer);
        if (!found)
            found = m_app.primary_monitor();
        if (!found)
            return std::nullopt;
        const auto& area = found->work_area;
        return PillMonitor { { area.x, area.y, area.width, area.height }, found->scale_factor };
    }

    void set_logical_size(double width, double height) override
    {
        if (auto pill = window())
            (void)pill->set_size(width, height);
    }

    void set_position(int x, int y) override
    {
        if (auto pill = window())
            (void)pill->set_position({ x, y });
    }

    // Size and scale are given together or not at all, so no caller works with a size whose scale
    // is unknown.
    std::optional<PillFrame> frame() override
    {
        auto pill = window();
        if (!pill)
            return std::nullopt;
        auto size = pill->outer_size();
        auto scale = pill->scale_factor();
        if (!size || !scale)
            return std::nullopt;
        return PillFrame { size->width, size->height, *scale };
    }

    void set_webview_visible(bool visible) override
    {
        if (auto pill = window())
            (void)pill->set_webview_visible(visible);
    }

    void set_input_zone(const PixelRect& zone) override
    {
        auto pill = window();
        if (!pill)
            return;
        // One rectangle serves both calls, so the area that takes input and the area that is
        // visible stay the same; only the visible shape has rounded corners.
        desktop::PhysicalRect rect { zone.x, zone.y, zone.width, zone.height };
        (void)pill->set_input_region(rect);
        // Without a compositing manager the frame around the pill would show black.
        (void)pill->set_visible_shape(rect, kPillCornerRadius);
    }

    bool show_without_focus() override
    {
        auto pill = window();
        if (!pill)
            return false;
        // The window's description keeps it from taking the focus and above the others.
        (void)pill->show();
        // Asks the window afterwards instead of relying on the result of show. A state that cannot
        // be read counts as not shown.
        return pill->is_visible().value_or(false);
    }

    void hide() override
    {
        if (auto pill = window())
            (void)pill->hide();
    }

private:
    // Looked up by label on each call rather than kept, so a window built later is found and one
    // that is gone reads as null. The shared pointer keeps the window alive while the caller uses
    // it.
    std::shared_ptr<desktop::Window> window() { return m_app.window(kOverlayWindow); }
    desktop::App& m_app;
};

class DesktopMainWindowHost final : public MainWindowHost {
public:
    explicit DesktopMainWindowHost(desktop::App& app)
        : m_app(app)
    {
    }

    // Only looks, unlike the pill's exists, which also builds; here building is a separate step.
    bool exists() override { return m_app.window(kMainWindow) != nullptr; }

    // Builds from the first configured description with the main window's label. Success does not
    // prove that a window exists, because a missing description is no error either; present
    // therefore looks the window up again.
    std::expected<void, ShellError> build() override
    {
        for (const auto& description : m_app.config().windows) {
            if (description.label != kMainWindow)
                continue;
            auto built = m_app.build_window(description);
            if (!built)
                return std::unexpected(ShellError(ShellErrorKind::Window, built.error().message()));
            return {};
        }
        return {}; // no description: nothing to build, nothing to say
    }

    // Focus comes last, since a minimized or hidden window cannot usefully take it. The results
    // are dropped so that one failing step does not keep the next from being tried.
    void present() override
    {
        auto window = m_app.window(kMainWindow);
        if (!window)
            return;
        (void)window->unminimize();
        (void)window->show();
        (void)window->set_focus();
    }

private:
    desktop::App& m_app;
};

// Copies byte by byte. Where char is signed, the first byte of a PNG reads as -119 and converts to
// 137 (0x89), so binary content survives.
std::vector<std::uint8_t> png_bytes(const std::string& text)
{
    return { text.begin(), text.end() };
}

// Shares its menu items with the menu itself: build_tray puts the same pointers in both, which is
// why a text set here shows in the tray's menu.
class DesktopTrayView final : public TrayView {
public:
    DesktopTrayView(std::shared_ptr<desktop::Tray> tray, std::map<TrayEntry, std::shared_ptr<desktop::MenuItem>> items)
        : m_tray(std::move(tray))
        , m_items(std::move(items))
    {
    }

    void set_text(TrayEntry entry, const std::string& text) override
    {
        // An entry this build leaves out of the menu has no item.
        if (auto item = m_items.find(entry); item != m_items.end())
            item->second->set_text(text);
    }
    // at throws when the key is missing, so the menu layout has to contain the Toggle entry. The
    // texts are looser and skip an absent entry.
    void set_toggle_enabled(bool enabled) override { m_items.at(TrayEntry::Toggle)->set_enabled(enabled); }
    void set_image(TrayImage image) override { (void)m_tray->set_icon(png_bytes(tray_image_png(image))); }
    void set_visible(bool visible) override { m_tray->set_visible(visible); }
    void set_tooltip(const std::string& text) override { m_tray->set_tooltip(text); }

private:
    std::shared_ptr<desktop::Tray> m_tray;
    std::map<TrayEntry, std::shared_ptr<desktop::MenuItem>> m_items;
};

} // namespace

// Can be called repeatedly: an existing window ends it at once with success. A configuration
// without a description for the pill also counts as success, so a caller that needs the window has
// to look it up afterwards, as DesktopPillWindow::exists does.
std::expected<void, ShellError> build_pill_window(desktop::App& app)
{
    if (app.window(kOverlayWindow))
        return {};
    for (const auto& description : app.config().windows) {
        if (description.label != kOverlayWindow)
            continue;
        auto built = app.build_window(description);
        // Built meanwhile by another thread's call: as good as built here.
        if (!built && built.error().kind() == desktop::DesktopErrorKind::WindowExists)
            return {};
        if (!built)
            return std::unexpected(ShellError(ShellErrorKind::Window, built.error().message()));
        // The pill's page stays hidden (and idle) until a dictation shows it.
        (void)(*built)->set_webview_visible(false);
        return {};
    }
    return {};
}

// Images other than Listening and Transcribing fall to the idle icon. An asset that is not found
// gives an empty string, not an error.
std::string tray_image_png(TrayImage image)
{
    std::string_view key = image == TrayImage::Listening      ? "/tray-listening.png"
                           : image == TrayImage::Transcribing ? "/tray-transcribing.png"
                                                              : "/tray-idle.png";
    return generated::icon_assets().get(key).value_or(std::string());
}

std::string window_icon_png()
{
    return generated::icon_assets().get("/tobrin.png").value_or(std::string());
}

// Each controller gets its own function for posting to the main loop; the overlay also gets a
// delayed one. The tray controller starts without a view, which build_tray hands over once the
// icon exists.
DesktopShell::DesktopShell(desktop::App& app, DictationLoop dictation_loop, GiveUp give_up)
    : m_app(app)
    , m_dictation_loop(std::move(dictation_loop))
    , m_give_up(std::move(give_up))
    , m_overlay(std::make_shared<Overlay>(std::make_shared<DesktopPillWindow>(app), post_on(app), post_after_on(app)))
    , m_tray(std::make_shared<TrayController>(post_on(app)))
    , m_main_window(std::make_shared<MainWindow>(std::make_shared<DesktopMainWindowHost>(app), post_on(app)))
{
}

void DesktopShell::attach(const std::shared_ptr<Core>& core)
{
    // Held weakly, so the shell does not keep the core alive. Users lock it on each use and have
    // to cope with null.
    m_core = core;
    m_overlay->attach(core);
}

// Creates the menu items, then the icon, then connects both to the tray controller. Without an
// attached core it returns a Tray error. If the icon cannot be created, nothing is stored and the
// controller keeps no view.
std::expected<void, ShellError> DesktopShell::build_tray(UpdatesEntry updates,
                                                         std::function<void(const std::string& id)> on_menu)
{
    auto core = m_core.lock();
    if (!core)
        return std::unexpected(ShellError(ShellErrorKind::Tray, "the tray needs the program's state"));
    // One snapshot serves both the labels and the icon's visibility, so the two cannot come from
    // different states of the settings.
    auto settings = core->snapshot_settings();
    Labels labels = m_tray->labels(settings);
    auto item = [&](std::string_view id, const std::string& text, bool enabled) {
        return std::make_shared<desktop::MenuItem>(m_app, std::string(id), text, enabled);
    };
    // Status and Model are created disabled because they only show something; Model also starts
    // without text. Quit leaves the switch and is made by the final return, so all paths return an
    // item.
    auto make_item = [&](TrayEntry entry) {
        switch (entry) {
        case TrayEntry::Status: return item(kTrayStatusId, labels.idle, false);
        case TrayEntry::Toggle: return item(kTrayToggleId, labels.start, true);
        case TrayEntry::PasteLast: return item(kTrayPasteLastId, labels.paste_last, true);
        case TrayEntry::Model: return item(kTrayModelId, "", false);
        case TrayEntry::Open: return item(kTrayOpenId, labels.open, true);
        case TrayEntry::Updates: return item(kTrayUpdatesId, labels.updates, true);
        case TrayEntry::Quit: break;
        }
        return item(kTrayQuitId, labels.quit, true);
    };
    std::map<TrayEntry, std::shared_ptr<desktop::MenuItem>> items;
    desktop::TrayConfig config;
    // An empty entry in the layout stands for a separator.
    for (const auto& entry : tray_menu_layout(updates)) {
        if (!entry) {
            config.menu.push_back(desktop::MenuSeparator {});
            continue;
        }
        auto made = make_item(*entry);
        // emplace keeps the first item of an entry. If a layout listed an entry twice, the second
        // item would be in the menu but out of reach for later text changes, so entries have to be
        // unique.
        items.emplace(*entry, made);
        config.menu.push_back(made);
    }
    // Hosts and their settings tell items apart by this: the application's identifier.
    config.id = m_app.config().identifier;
    config.icon_png = png_bytes(tray_image_png(TrayImage::Idle));
    config.tooltip = "Tobrin";
    config.on_menu_event = std::move(on_menu);
    // Tray hosts report no left click; where they offer it, a middle click opens the
    // main window.
    config.secondary_activate_item = std::string(kTrayOpenId);
    // The configuration is moved away here, so it has to be complete before this call.
    auto tray = desktop::Tray::create(m_app, std::move(config));
    if (!tray)
        return std::unexpected(ShellError(ShellErrorKind::Tray, tray.error().message()));
    m_tray_icon = *tray;
    m_tray_icon->set_visible(settings.show_tray_icon);
    // The view is attached before the refresh, so that the refresh has something to write to.
    m_tray->attach(core, std::make_shared<DesktopTrayView>(m_tray_icon, std::move(items)));
    m_tray->refresh();
    return {};
}

void DesktopShell::show_overlay()
{
    m_overlay->show();
}

void DesktopShell::schedule_overlay_hide(std::chrono::milliseconds delay)
{
    m_overlay->schedule_hide(delay);
}

bool DesktopShell::run_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    return m_app.main_loop().post_after(delay, std::move(task));
}

void DesktopShell::refresh_tray()
{
    m_tray->refresh();
}

void DesktopShell::show_main_window()
{
    m_main_window->show();
}

// Starts the dictation thread again as long as m_dictation_restarts allows it. A refused restart
// and a failed start both end in m_give_up. The loop function is passed without being moved, so it
// is still there for a further restart. With the core gone, nothing is left to restart and the
// call returns quietly.
void DesktopShell::dictation_thread_died()
{
    auto core = m_core.lock();
    if (!core || !m_dictation_loop)
        return;
    if (!m_dictation_restarts.allow_restart()) {
        m_give_up("the dictation thread");
        return;
    }
    TOBRIN_LOG_ERROR(kDesktopShellLog, "starting the dictation thread again");
    if (auto started = start_dictation_thread(core, m_dictation_loop); !started) {
        TOBRIN_LOG_ERROR(kDesktopShellLog, "{}", started.error().message());
        m_give_up("the dictation thread");
    }
}

void DesktopShell::emit(std::string_view event, std::string payload_json)
{
    // Has to come before the payload is moved into the app.
    watch(event, payload_json);
    m_app.emit_json_text(event, std::move(payload_json));
}

void DesktopShell::emit_to(std::string_view window, std::string_view event, std::string payload_json)
{
    // The overlay is told whichever window the event is meant for, so sending to one page or to
    // all has the same effect on it.
    watch(event, payload_json);
    m_app.emit_json_text_to(window, event, std::move(payload_json));
}

// Follows three events. Live text sets whether text is showing, a recording state can clear that
// and refreshes the overlay's zone, and changed settings refresh the zone alone. Other events cost
// only the name comparisons.
void DesktopShell::watch(std::string_view event, std::string_view payload_json)
{
    if (event == kLiveTextEvent) {
        // The false turns exceptions off: text that does not parse gives a discarded value, which
        // is no object, and the overlay's last note stays as it was.
        auto payload = nlohmann::json::parse(payload_json, nullptr, false);
        if (!payload.is_object())
            return;
        auto text = payload.find("text");
        auto final = payload.find("final");
        // Text counts as shown while it is non-empty and not final: {"text":"hello"} gives true,
        // {"text":"hello","final":true} and {"text":""} give false. A missing or non-boolean
        // "final" counts as not final.
        bool shown = text != payload.end() && text->is_string() && !text->get_ref<const std::string&>().empty()
                     && !(final != payload.end() && final->is_boolean() && final->get<bool>());
        m_overlay->note_live_text(shown);
    } else if (event == kRecordingStateEvent) {
        // The page drops its live text whenever the recording is over.
        if (auto core = m_core.lock()) {
            // The state is asked of the core, not read from the payload. Listening and Locked both
            // mean a running recording, so the note stays in those two.
            auto state = core->recording_status().state;
            if (state != RecordingState::Listening && state != RecordingState::Locked)
                m_overlay->note_live_text(false);
        }
        // Runs after the note above, and also when the core is already gone.
        m_overlay->refresh_zone();
    } else if (event == kSettingsChangedEvent) {
        m_overlay->refresh_zone();
    }
}

} // namespace tobrin::app
