/*
 * Brings the tray in line with the program through one queued main-thread step, which gathers the
 * settings, the recording state and the model's availability, has them turned into a presentation
 * and writes that to the attached view. refresh merely raises a flag and posts; apply does the
 * reading. Core and view must be attached before a step runs, otherwise it ends without effect.
 * The menu layout and the handling of an update check stand beside this as free functions.
 */
#include "app/shell/tray_controller.h"

#include "app/core/core.h"
#include "app/core/notice.h"

#include "tobrin-base/log.h"

namespace tobrin::app {

namespace {

constexpr std::string_view kCommandsTarget = "tobrin_lib::commands";

} // namespace

TrayController::TrayController(PostToMain post, SystemLanguage system_language, TrayLabelCache::Loader load)
    : m_post(std::move(post))
    , m_system_language(std::move(system_language))
    , m_labels(std::move(load))
{
}

Labels TrayController::labels(const store::Settings& settings)
{
    std::string tag = settings.ui_language ? *settings.ui_language : m_system_language();
    return m_labels.labels_for(tag);
}

void TrayController::attach(std::weak_ptr<Core> core, std::shared_ptr<TrayView> view)
{
    m_core = std::move(core);
    m_view = std::move(view);
}

void TrayController::refresh()
{
    // The exchange tests and claims the flag at once, so of several racing callers one posts and
    // the rest rely on its step.
    if (m_queued.exchange(true))
        return;
    // The shared pointer in the closure keeps the controller alive until the step has run;
    // shared_from_this needs it to be owned by a shared_ptr.
    bool posted = m_post([self = shared_from_this()] {
        // Cleared before reading: a change after this point queues a new step.
        self->m_queued = false;
        self->apply();
    });
    // Without this reset a refused post would leave the flag set, and later refreshes would return
    // at once.
    if (!posted)
        m_queued = false;
}

void TrayController::apply()
{
    auto core = m_core.lock();
    if (!core || !m_view)
        return;
    auto settings = core->snapshot_settings();
    ModelAvailability model = ModelAvailability::Ready;
    // With another engine, no selected model or no speech service the availability stays Ready.
    if (settings.engine_mode == store::EngineMode::Local && settings.selected_model_id && core->speech())
        model = core->speech()->model_availability(*settings.selected_model_id);
    auto shown = tray_presentation(core->recording_status().state, settings, labels(settings), model);
    m_view->set_text(TrayEntry::Status, shown.status);
    m_view->set_text(TrayEntry::Toggle, shown.toggle);
    m_view->set_text(TrayEntry::PasteLast, shown.paste_last);
    m_view->set_toggle_enabled(shown.toggle_enabled);
    m_view->set_text(TrayEntry::Model, shown.model);
    m_view->set_text(TrayEntry::Open, shown.open);
    m_view->set_text(TrayEntry::Updates, shown.updates);
    m_view->set_text(TrayEntry::Quit, shown.quit);
    // Hosts load an icon image as a file: only a new picture is handed over.
    if (m_image != shown.image) {
        // m_image starts empty, so the first step hands over a picture even when it is Idle.
        m_image = shown.image;
        m_view->set_image(shown.image);
    }
    m_view->set_visible(shown.visible);
    m_view->set_tooltip(shown.status);
}

std::vector<std::optional<TrayEntry>> tray_menu_layout(UpdatesEntry updates)
{
    std::vector<std::optional<TrayEntry>> layout { TrayEntry::Status, TrayEntry::Toggle, TrayEntry::PasteLast,
                                                   std::nullopt,      TrayEntry::Model,  std::nullopt,
                                                   TrayEntry::Open };
    if (updates == UpdatesEntry::Shown)
        layout.push_back(TrayEntry::Updates);
    // With updates shown the list has 7 + 1 + 2 = 10 entries, without them 9; the separator before
    // Quit stays in both.
    layout.insert(layout.end(), { std::nullopt, TrayEntry::Quit });
    return layout;
}

void check_updates_from_tray(Core& core, const UpdateCheck& check)
{
    // An empty check function becomes an error text, so it takes the same visible path as a failed
    // check.
    UpdateCheckOutcome outcome = check ? check() : UpdateCheckOutcome(std::string("the updater is not available"));
    if (auto* error = std::get_if<std::string>(&outcome)) {
        TOBRIN_LOG_WARN(kCommandsTarget, "update check failed: {}", *error);
        // The user asked from the tray and waits for an answer: the log alone says
        // nothing to them (an updater this build has no server or key for, no network).
        core.shell().show_main_window();
        emit_notice(core, Notice::error(std::string(kNoticeUpdateCheckFailed), *error));
    } else if (std::holds_alternative<NoUpdate>(outcome)) {
        TOBRIN_LOG_INFO(kCommandsTarget, "no update available");
    } else {
        const auto& release = std::get<NewerRelease>(outcome);
        core.shell().show_main_window();
        emit_notice(core, Notice::info(std::string(kNoticeUpdateAvailable), release.version));
    }
}

} // namespace tobrin::app
