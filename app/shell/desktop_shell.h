#pragma once

// The shell on the desktop framework: the pill, the main window and the tray as real
// windows and a real tray icon, the events to the pages, and what background work
// asks of them (ShellHooks). Everything here may be called from any thread and
// returns without waiting for the main thread.

#include "app/core/core.h"
#include "app/core/required_threads.h"
#include "app/shell/main_window.h"
#include "app/shell/overlay.h"
#include "app/shell/tray_controller.h"

#include "desktop/app.h"
#include "desktop/tray.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tobrin::app {

class DesktopShell final : public ShellHooks, public EventSink, public std::enable_shared_from_this<DesktopShell> {
public:
    DesktopShell(desktop::App&, DictationLoop dictation_loop, GiveUp give_up);

    // Once Core exists.
    void attach(const std::shared_ptr<Core>&);

    Overlay& overlay() { return *m_overlay; }
    TrayController& tray() { return *m_tray; }
    MainWindow& main_window() { return *m_main_window; }

    // Builds the tray icon and its menu in the current language and shows it as the
    // settings say; the menu's choices go to `on_menu`. Main thread.
    std::expected<void, ShellError> build_tray(UpdatesEntry, std::function<void(const std::string& id)> on_menu);

    // ShellHooks
    void show_overlay() override;
    void schedule_overlay_hide(std::chrono::milliseconds delay) override;
    bool run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    void refresh_tray() override;
    void show_main_window() override;
    void dictation_thread_died() override;

    // EventSink
    void emit(std::string_view event, std::string payload_json) override;
    void emit_to(std::string_view window, std::string_view event, std::string payload_json) override;

private:
    // The pill's clickable zone depends on what some events report.
    void watch(std::string_view event, std::string_view payload_json);

    desktop::App& m_app;
    DictationLoop m_dictation_loop;
    GiveUp m_give_up;
    RestartBudget m_dictation_restarts;
    std::weak_ptr<Core> m_core;
    std::shared_ptr<Overlay> m_overlay;
    std::shared_ptr<TrayController> m_tray;
    std::shared_ptr<MainWindow> m_main_window;
    std::shared_ptr<desktop::Tray> m_tray_icon;
};

// Builds the pill's window, its page hidden until a dictation shows it, unless it
// exists. From any thread: the work is done on the main thread.
std::expected<void, ShellError> build_pill_window(desktop::App&);

// The tray images and the window icon, as PNG files compiled into the program.
std::string tray_image_png(TrayImage);
std::string window_icon_png();

} // namespace tobrin::app
