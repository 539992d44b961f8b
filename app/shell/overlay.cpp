/*
 * Turns requests from other threads into main-thread work on the pill window. The public calls
 * read or raise Core's state and post a step; show_now, hide_now and apply_zone then do the window
 * work. The token a step carries tells it whether it is still wanted, and the steps look at
 * settings and recording state afresh when they run. Core is held weakly, so a step that outlives
 * it does nothing.
 */
#include "app/shell/overlay.h"

#include "app/core/core.h"

#include "tobrin-base/log.h"

namespace tobrin::app {

namespace {

constexpr std::string_view kOverlayLog = "tobrin_lib::overlay";

} // namespace

Overlay::Overlay(std::shared_ptr<PillWindow> window, PostToMain post, PostToMainAfter post_after,
                 std::chrono::milliseconds hide_grace)
    : m_window(std::move(window))
    , m_post(std::move(post))
    , m_post_after(std::move(post_after))
    , m_hide_grace(hide_grace)
{
}

void Overlay::attach(std::weak_ptr<Core> core)
{
    m_core = std::move(core);
}

void Overlay::show()
{
    auto core = m_core.lock();
    if (!core)
        return;
    if (core->snapshot_settings().overlay_position == store::OverlayPosition::Hidden)
        return;
    if (!m_window->exists())
        return;
    std::uint64_t token = core->overlay_token().raise();
    m_post([self = shared_from_this(), token] { self->show_now(token); });
}

void Overlay::show_now(std::uint64_t token)
{
    auto core = m_core.lock();
    // A later show does this work itself; a hide since means the pill is not wanted.
    if (!core || core->overlay_token().current() != token || !m_window->exists())
        return;
    auto settings = core->snapshot_settings();
    PillEdge edge = pill_edge(settings.overlay_position);
    // With no monitor known, the pill is still shown, at the size and place it last had.
    if (auto monitor = m_window->monitor()) {
        PixelRect rect = pill_window_rect(monitor->work_area, monitor->scale, edge);
        m_window->set_logical_size(kPillWindowWidth, kPillWindowHeight);
        m_window->set_position(rect.x, rect.y);
    }
    m_window->set_webview_visible(true);
    m_shown = true;
    // Forgetting the last zone makes apply_zone send it again even if unchanged. m_shown has to be
    // true by then, or apply_zone returns early.
    m_zone.reset();
    apply_zone();
    bool visible = m_window->show_without_focus();
    TOBRIN_LOG_INFO(kOverlayLog, "overlay shown, visible: {}", visible);
}

void Overlay::schedule_hide(std::chrono::milliseconds delay)
{
    auto core = m_core.lock();
    if (!core)
        return;
    std::uint64_t token = core->overlay_token().current();
    // Refused only once the loop has ended, when there is no pill left to hide.
    (void)m_post_after(delay + m_hide_grace, [self = shared_from_this(), token] { self->hide_now(token); });
}

void Overlay::hide_now(std::uint64_t token)
{
    auto core = m_core.lock();
    // A hide that comes due during a dictation is dropped, not put off; hiding later takes a new
    // schedule_hide.
    if (!core || core->recording_status().state != RecordingState::Idle)
        return;
    // A hide that noted 5 stops here once a show has raised the token past 5. Of two hides that
    // noted 5, the first raises it and the second stops.
    if (!core->overlay_token().raise_from(token))
        return;
    if (m_window->exists()) {
        m_window->hide();
        m_window->set_webview_visible(false);
    }
    m_shown = false;
}

void Overlay::note_live_text(bool present)
{
    if (m_live_text.exchange(present) != present)
        refresh_zone();
}

void Overlay::refresh_zone()
{
    // One queued refresh at a time; it reads the state when it runs.
    if (m_zone_refresh_queued.exchange(true))
        return;
    bool queued = m_post([self = shared_from_this()] {
        // Cleared before the state is read, so a change arriving during apply_zone queues another
        // refresh instead of being lost.
        self->m_zone_refresh_queued = false;
        self->apply_zone();
    });
    // A refused task never runs to clear the flag, and a flag left set would block later
    // refreshes.
    if (!queued)
        m_zone_refresh_queued = false;
}

void Overlay::apply_zone()
{
    auto core = m_core.lock();
    if (!core || !m_shown)
        return;
    auto frame = m_window->frame();
    if (!frame)
        return;
    auto settings = core->snapshot_settings();
    PillLook look { settings.overlay_style, core->recording_status().state, m_live_text.load() };
    PixelRect zone = pill_hit_zone(frame->width, frame->height, frame->scale, pill_edge(settings.overlay_position),
                                   look);
    if (m_zone == zone)
        return;
    m_zone = zone;
    m_window->set_input_zone(zone);
}

} // namespace tobrin::app
