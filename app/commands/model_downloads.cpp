#include "app/commands/model_downloads.h"

#include "app/commands/command_table.h"
#include "app/core/core.h"
#include "app/core/events.h"
#include "app/core/notice.h"
#include "app/speech/speech_service.h"
#include "tobrin-base/detached_thread.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace tobrin::app::commands {

namespace {

constexpr std::string_view kModelDownloadsLog = "tobrin_lib::commands";
constexpr std::string_view kNoticeDownloadFailed = "download_failed";

struct DownloadRecord {
    std::uint64_t ticket { 0 }; // names the thread that owns the record
    bool winding_down { false };
};

// Process-wide, as the downloads are: the threads outlive any one command. Never
// destroyed, so a download still running at exit never finds it gone.
class RunningDownloads {
public:
    static RunningDownloads& instance()
    {
        static auto* downloads = new RunningDownloads;
        return *downloads;
    }

    // The ticket of a new download, or none when the running one absorbs the request.
    std::optional<std::uint64_t> admit(std::string_view id)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_records.find(id);
        if (found != m_records.end() && !found->second.winding_down)
            return std::nullopt;
        std::uint64_t ticket = ++m_last_ticket;
        m_records.insert_or_assign(std::string(id), DownloadRecord { ticket, false });
        return ticket;
    }

    // Ends the download `ticket` of `id`; `report` runs under the lock, told whether
    // that download was still the current one.
    template<typename Report>
    void finish(std::string_view id, std::uint64_t ticket, Report&& report)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_records.find(id);
        bool current = found != m_records.end() && found->second.ticket == ticket;
        if (current)
            m_records.erase(found);
        report(current);
    }

    // Marks the current download of `id` as winding down; `then` runs under the
    // lock, told whether one was running.
    template<typename Then>
    void wind_down(std::string_view id, Then&& then)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_records.find(id);
        bool running = found != m_records.end();
        if (running)
            found->second.winding_down = true;
        then(running);
    }

    // Runs `action` under the lock: for an event that must not overtake a closing one.
    template<typename Action>
    void in_order(Action&& action)
    {
        std::lock_guard lock(m_mutex);
        action();
    }

    // Whether download `ticket` of `id` was cancelled, deleted or superseded since it
    // was admitted.
    bool stopping(std::string_view id, std::uint64_t ticket) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_records.find(id);
        return found == m_records.end() || found->second.ticket != ticket || found->second.winding_down;
    }

    bool winding_down(std::string_view id) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_records.find(id);
        return found != m_records.end() && found->second.winding_down;
    }

    bool running(std::string_view id) const
    {
        std::lock_guard lock(m_mutex);
        return m_records.contains(id);
    }

private:
    RunningDownloads() = default;

    mutable std::mutex m_mutex;
    std::map<std::string, DownloadRecord, std::less<>> m_records;
    std::uint64_t m_last_ticket { 0 };
};

engine::UiModelStatus status_of_kind(engine::UiModelStatusKind kind)
{
    return engine::UiModelStatus { kind, 0, 0 };
}

void emit_download_progress(EventSink& events, std::string_view id, std::uint64_t downloaded, std::uint64_t total)
{
    nlohmann::ordered_json payload;
    payload["id"] = id;
    payload["downloaded"] = downloaded;
    payload["total"] = total;
    events.emit(kModelDownloadProgressEvent, json_text(payload));
}

// The model as it lies on disk now. A download that completed may have been deleted
// since; under the records' lock this is also the last word before the deletion's.
engine::UiModelStatusKind installed_kind(Core& core, std::string_view id)
{
    return core.speech()->is_model_ready(id) ? engine::UiModelStatusKind::Ready
                                             : engine::UiModelStatusKind::NotDownloaded;
}

// What the page is told when a download ends; runs under the records' lock.
void report_outcome(Core& core, std::string_view id, const engine::DownloadOutcome& outcome, bool current)
{
    if (outcome.kind == engine::DownloadOutcomeKind::Done) {
        emit_model_status(core.events(), id, status_of_kind(installed_kind(core, id)));
        return;
    }
    // A newer request took over while this one wound down: its end is the newer one's
    // to tell.
    if (!current)
        return;
    emit_model_status(core.events(), id, status_of_kind(engine::UiModelStatusKind::NotDownloaded));
    if (outcome.kind == engine::DownloadOutcomeKind::Failure)
        emit_notice(core, Notice::error(std::string(kNoticeDownloadFailed), outcome.message));
}

void run_model_download(const std::shared_ptr<Core>& core, const std::string& id, std::uint64_t ticket)
{
    ProgressThrottle throttle;
    bool tray_told = false;
    auto outcome = core->speech()->download_model(id, [&](std::uint64_t downloaded, std::uint64_t total) {
        // A cancel that came while this download still waited behind the one before it
        // found nothing of the back end's to stop: it is passed on from here, the first
        // moment the back end knows this transfer. Its progress is no longer the page's.
        if (RunningDownloads::instance().stopping(id, ticket)) {
            core->speech()->cancel_download(id);
            return;
        }
        if (throttle.should_emit(downloaded, total))
            emit_download_progress(core->events(), id, downloaded, total);
        // The back end counts the download from its first report on: the tray's status
        // line can say so from here.
        if (!std::exchange(tray_told, true))
            core->shell().refresh_tray();
    });
    RunningDownloads::instance().finish(id, ticket, [&](bool current) { report_outcome(*core, id, outcome, current); });
    core->shell().refresh_tray();
}

} // namespace

void emit_model_status(EventSink& events, std::string_view id, const engine::UiModelStatus& status)
{
    std::string payload = "{\"id\":";
    payload += json_text(nlohmann::ordered_json(id));
    payload += ",\"status\":";
    payload += engine::write_ui_model_status_json(status);
    payload += '}';
    events.emit(kModelStatusChangedEvent, std::move(payload));
}

void start_model_download(const std::shared_ptr<Core>& core, std::string_view id)
{
    auto ticket = RunningDownloads::instance().admit(id);
    if (!ticket)
        return;
    std::string owned(id);
    auto started = base::start_detached_thread(
        "tobrin-download", [core, owned, ticket = *ticket] { run_model_download(core, owned, ticket); });
    if (!started) {
        TOBRIN_LOG_ERROR(kModelDownloadsLog, "cannot start the download of {}: {}", owned, started.error().detail());
        engine::DownloadOutcome failed { engine::DownloadOutcomeKind::Failure,
                                         fmt::format("cannot start the download: {}", started.error().detail()) };
        RunningDownloads::instance().finish(owned, *ticket,
                                            [&](bool current) { report_outcome(*core, owned, failed, current); });
    }
}

void cancel_model_download(Core& core, std::string_view id)
{
    bool was_running = false;
    RunningDownloads::instance().wind_down(id, [&](bool running) {
        was_running = running;
        if (!running)
            return;
        core.speech()->cancel_download(id);
        emit_model_status(core.events(), id, status_of_kind(engine::UiModelStatusKind::NotDownloaded));
    });
    core.shell().refresh_tray();
    if (was_running)
        return;
    // Nothing of ours runs: the model is as the back end has it, which for a model that
    // finished a moment ago is ready.
    emit_model_status(core.events(), id, status_of_kind(installed_kind(core, id)));
}

void note_model_deletion(std::string_view id)
{
    RunningDownloads::instance().wind_down(id, [](bool) {});
}

void announce_model_deleted(Core& core, std::string_view id)
{
    RunningDownloads::instance().in_order(
        [&] { emit_model_status(core.events(), id, status_of_kind(engine::UiModelStatusKind::NotDownloaded)); });
    core.shell().refresh_tray();
}

bool model_download_winding_down(std::string_view id)
{
    return RunningDownloads::instance().winding_down(id);
}

bool model_download_running(std::string_view id)
{
    return RunningDownloads::instance().running(id);
}

void ensure_language_id_model(const std::shared_ptr<Core>& core)
{
    auto settings = core->snapshot_settings();
    if (settings.engine_mode != store::EngineMode::Local || !settings.selected_model_id)
        return;
    auto needed = core->speech()->language_id_model(*settings.selected_model_id, settings.spoken_languages);
    if (!needed || needed->installed)
        return;
    TOBRIN_LOG_INFO(kModelDownloadsLog, "downloading {} to identify the spoken language for {}", needed->model_id,
                    *settings.selected_model_id);
    start_model_download(core, needed->model_id);
}

ProgressThrottle::ProgressThrottle(Clock now)
    : m_now(std::move(now))
    , m_last_emit(m_now() - std::chrono::seconds(1))
{
}

bool ProgressThrottle::should_emit(std::uint64_t downloaded, std::uint64_t total)
{
    auto now = m_now();
    // A clock that went back gives no spacing at all: only the closing report passes.
    bool spaced = now >= m_last_emit && now - m_last_emit >= kProgressEventSpacing;
    if (!spaced && downloaded != total)
        return false;
    m_last_emit = m_now();
    return true;
}

} // namespace tobrin::app::commands
