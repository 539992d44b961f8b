#pragma once

// The tray icon and its menu follow the recording state and the settings through
// TrayController::refresh. A refresh may be asked for from any thread and never
// waits: it queues one main-thread step (at most one is queued at a time) that reads
// the state, the settings and the language when it runs, so the last change always
// shows, however many refreshes raced, and no worker stalls behind a busy main
// thread or hangs once the loop has ended.

#include "app/shell/overlay.h"
#include "app/shell/tray_labels.h"
#include "app/shell/tray_state.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tobrin::app {

class Core;

enum class TrayEntry { Status, Toggle, PasteLast, Model, Open, Updates, Quit };

// The menu ids, in menu order (the separators have none).
inline constexpr std::string_view kTrayStatusId = "status";
inline constexpr std::string_view kTrayToggleId = "toggle";
inline constexpr std::string_view kTrayPasteLastId = "paste_last";
inline constexpr std::string_view kTrayModelId = "model";
inline constexpr std::string_view kTrayOpenId = "open";
inline constexpr std::string_view kTrayUpdatesId = "updates";
inline constexpr std::string_view kTrayQuitId = "quit";

// A build that can never update itself has no "Check for updates" to offer.
enum class UpdatesEntry { Shown, Hidden };

// The menu's entries in order; an empty one is a separator.
std::vector<std::optional<TrayEntry>> tray_menu_layout(UpdatesEntry);

// The tray as the controller drives it; every call on the main thread. Failures are
// ignored.
class TrayView {
public:
    virtual ~TrayView() = default;
    virtual void set_text(TrayEntry, const std::string&) = 0;
    virtual void set_toggle_enabled(bool) = 0;
    virtual void set_image(TrayImage) = 0;
    virtual void set_visible(bool) = 0;
    virtual void set_tooltip(const std::string&) = 0;
};

class TrayController : public std::enable_shared_from_this<TrayController> {
public:
    using SystemLanguage = std::function<std::string()>;
    explicit TrayController(PostToMain, SystemLanguage = system_ui_language,
                            TrayLabelCache::Loader load = load_tray_labels);

    // The texts of the settings' language (the system's when none is set).
    Labels labels(const store::Settings&);

    // Once the tray exists; refreshes before it do nothing.
    void attach(std::weak_ptr<Core>, std::shared_ptr<TrayView>);
    void refresh();

private:
    void apply();

    PostToMain m_post;
    SystemLanguage m_system_language;
    TrayLabelCache m_labels;
    std::weak_ptr<Core> m_core;
    std::shared_ptr<TrayView> m_view; // set once on the main thread, before any refresh runs
    std::atomic<bool> m_queued { false };
    std::optional<TrayImage> m_image; // main thread only
};

// What an update check found: an error text, nothing newer, or a newer version.
struct NoUpdate { };
struct NewerRelease {
    std::string version;
    std::optional<std::string> notes;
};
using UpdateCheckOutcome = std::variant<std::string, NoUpdate, NewerRelease>;
using UpdateCheck = std::function<UpdateCheckOutcome()>;

// The tray's "Check for updates": "no update available" is only logged; a newer
// release brings up the main window and sends the notice "update_available" with its
// version, a failure the notice "update_check_failed" with its text.
void check_updates_from_tray(Core&, const UpdateCheck&);

} // namespace tobrin::app
