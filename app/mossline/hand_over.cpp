/*
 * Carries a Mossline import from its own thread to the page, and a removal from the user's answer
 * to the uninstaller. run_import works off the main thread and posts after_import, which records a
 * removal request where one is due and announces it with any pending notice. page_loaded announces
 * again for a new page, and answer_removal consumes the request and runs uninstall_mossline_app.
 * The request and the removal itself have separate mutexes, so a long uninstall does not block
 * announcements.
 */
#include "app/mossline/hand_over.h"

#include "tobrin-base/detached_thread.h"
#include "tobrin-base/json_text.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

namespace tobrin::app {

namespace {

constexpr std::string_view kHandOverLog = "tobrin_lib::mossline";
// An unattended uninstaller has nothing to wait for; one still running after this has
// hung, and its process group is ended.
constexpr std::chrono::minutes kUninstallerTimeLimit { 10 };

std::string exit_status_text(const platform::ProcessOutcome& outcome)
{
    // The timeout is tested first, so a process ended at the limit reads as "timed out" even if a
    // signal was recorded as well.
    if (outcome.timed_out)
        return "timed out";
    if (outcome.exit_code)
        return fmt::format("exit code: {}", *outcome.exit_code);
    if (outcome.signal)
        return fmt::format("signal: {}", *outcome.signal);
    return "ended without a status";
}

} // namespace

std::string write_mossline_status_json(const MosslineStatus& status)
{
    // ordered_json keeps the keys in the order they are assigned; the plain json type would sort
    // them by name.
    nlohmann::ordered_json out;
    out["installed"] = status.installed;
    out["imported"] = status.imported;
    out["historyImported"] = status.history_imported;
    out["importedSettings"] = status.imported_settings;
    out["canUninstall"] = status.can_uninstall;
    return base::compact_json(out);
}

std::expected<void, MosslineError> uninstall_mossline_app(const MosslinePlatform& platform,
                                                          const std::optional<std::filesystem::path>& expected)
{
    // Detection runs anew on each call, so a removal that waited for an earlier one sees the disk
    // as that one left it and can end here with NotInstalled.
    auto install = detect_mossline(platform);
    if (!install)
        return std::unexpected(MosslineError(MosslineErrorKind::NotInstalled, "Mossline is not installed"));
    // Detection only offers the known uninstaller inside the recognised install folder;
    // it is looked at once more just before it runs.
    if (!install->uninstaller || !is_trusted_uninstaller(*install->uninstaller))
        return std::unexpected(
            MosslineError(MosslineErrorKind::NotRemovable, "Mossline cannot be removed automatically on this system"));
    // Without an expected path this test is skipped. With one, the paths must be equal: if the
    // user was asked about the uninstaller in one folder and detection now settles on another
    // folder, nothing runs.
    if (expected && *expected != *install->uninstaller)
        return std::unexpected(MosslineError(MosslineErrorKind::Changed,
                                             "the Mossline uninstaller changed since the removal was confirmed"));

    TOBRIN_LOG_INFO(kHandOverLog, "running {}", install->uninstaller->string());
    platform::ProcessRequest request;
    request.argv.push_back(install->uninstaller->string());
    for (auto argument : kMosslineUninstallArguments)
        request.argv.emplace_back(argument);
    request.time_limit = kUninstallerTimeLimit;
    auto ran = platform.run_process(request);
    // Covers a process that could not be run at all; one that ran and ended badly is handled next.
    if (!ran)
        return std::unexpected(MosslineError(MosslineErrorKind::Uninstaller, std::string(ran.error().message())));
    // exit_code is optional, and an empty one also differs from 0. A process ended by a signal or
    // by the time limit, having no exit code, is thus a failure too.
    if (ran->exit_code != 0)
        return std::unexpected(
            MosslineError(MosslineErrorKind::Uninstaller,
                          fmt::format("the Mossline uninstaller failed ({})", exit_status_text(*ran))));
    TOBRIN_LOG_INFO(kHandOverLog, "Mossline removed");
    return {};
}

std::shared_ptr<MosslineHandOver>
MosslineHandOver::create(std::shared_ptr<Core> core, std::shared_ptr<MosslineHost> host, MosslinePlatform platform)
{
    // The constructor is private, out of reach of make_shared, hence the plain new. The object
    // must be held by a shared_ptr from the start, because start_import and run_import call
    // shared_from_this.
    return std::shared_ptr<MosslineHandOver>(
        new MosslineHandOver(std::move(core), std::move(host), std::move(platform)));
}

MosslineHandOver::MosslineHandOver(std::shared_ptr<Core> core, std::shared_ptr<MosslineHost> host,
                                   MosslinePlatform platform)
    : m_core(std::move(core))
    , m_host(std::move(host))
    , m_platform(std::move(platform))
{
}

void MosslineHandOver::start_import(ImportLaunch launch, ImportFinished finished)
{
    // Keyring calls, the history and the sound server can each take long; the main
    // thread keeps the windows and the tray going meanwhile.
    auto started = base::start_detached_thread("tobrin-mossline-import", [self = shared_from_this(), launch, finished] {
        self->run_import(launch, finished);
    });
    // Here `finished` runs inside start_import, before it returns, so a caller must be ready for
    // the answer at that point.
    if (!started) {
        TOBRIN_LOG_WARN(kHandOverLog, "Mossline import thread: {}", started.error().detail());
        if (finished)
            finished(ImportOutcome::Failed);
    }
}

void MosslineHandOver::run_import(ImportLaunch launch, ImportFinished finished)
{
    ImportOutcome outcome = run_mossline_import(*m_core, *m_host, m_platform);
    std::optional<std::filesystem::path> uninstaller;
    // Only a bridge launch with a complete import can lead to a removal, so other runs skip the
    // detection. It is done here, before posting, which keeps its disk access off the main thread.
    if (launch != ImportLaunch::Start && outcome == ImportOutcome::Complete) {
        if (auto install = detect_mossline(m_platform))
            uninstaller = install->uninstaller;
    }
    // The posted step holds a shared reference to this object, so the object outlives the import
    // thread until the main thread has run the step.
    m_host->post_to_main(
        [self = shared_from_this(), launch, outcome, uninstaller = std::move(uninstaller),
         finished = std::move(finished)] { self->after_import(launch, outcome, uninstaller, finished); });
}

void MosslineHandOver::after_import(ImportLaunch launch, ImportOutcome outcome,
                                    std::optional<std::filesystem::path> uninstaller, const ImportFinished& finished)
{
    if (launch == ImportLaunch::StartFromBridge)
        TOBRIN_LOG_INFO("tobrin_lib", "started by the Mossline bridge, import {}", debug_import_outcome(outcome));
    // Must come before announce below, which sends only what is already recorded; in the other
    // order an open page would not hear of the request until its next load.
    if (launch != ImportLaunch::Start)
        request_removal(outcome, std::move(uninstaller));
    if (launch == ImportLaunch::SecondLaunchFromBridge)
        m_core->shell().show_main_window();
    // A page that loaded while the import ran was told nothing yet; a page still to load
    // is told by its own load.
    if (m_main_page_loaded)
        announce();
    if (finished)
        finished(outcome);
}

void MosslineHandOver::request_removal(ImportOutcome outcome, std::optional<std::filesystem::path> uninstaller)
{
    // After a partial import the earlier product still holds what was not taken over.
    if (outcome != ImportOutcome::Complete) {
        TOBRIN_LOG_WARN(kHandOverLog, "Mossline kept: import {}", debug_import_outcome(outcome));
        return;
    }
    if (!uninstaller) {
        TOBRIN_LOG_WARN(kHandOverLog, "Mossline kept: it has no uninstaller that may be run");
        return;
    }
    TOBRIN_LOG_INFO(kHandOverLog, "Mossline removal waits for the user's answer");
    // Taken only around the assignment. A newer request replaces one still unanswered, so at most
    // one waits at a time.
    std::lock_guard lock(m_request_mutex);
    m_removal_request = std::move(uninstaller);
}

void MosslineHandOver::page_loaded(std::string_view window)
{
    if (window != kMainWindow)
        return;
    // Set before announcing and not reset here, so an import that ends later knows that it has to
    // announce for itself.
    m_main_page_loaded = true;
    announce();
}

void MosslineHandOver::announce()
{
    // The flags are read and cleared within one update, so a notice is picked up once, even if the
    // page reloads. The migrated notice wins when both are pending, and the imported one is then
    // dropped. With 12 dictations and 2 keys taken over, the detail reads "12 dictations and 2 API
    // keys".
    std::optional<Notice> notice = m_core->update_mossline_import([](MosslineImportState& state) {
        std::optional<Notice> pending;
        if (state.migrated_notice_pending)
            pending = Notice::success(std::string(kNoticeMosslineMigrated));
        else if (state.imported_notice_pending)
            pending = Notice::success(
                std::string(kNoticeMosslineImported),
                fmt::format("{} dictations and {} API keys", state.history_imported, state.keys_imported));
        state.migrated_notice_pending = false;
        state.imported_notice_pending = false;
        return pending;
    });
    std::optional<std::string> request;
    {
        std::lock_guard lock(m_request_mutex);
        // The request is copied out and left in place, unlike the notice flags. That is what
        // repeats the question on the next page load, until answer_removal takes it.
        if (m_removal_request) {
            nlohmann::ordered_json payload;
            payload["uninstaller"] = m_removal_request->string();
            request = base::compact_json(payload);
        }
    }
    if (!notice && !request)
        return;
    // A page that has just loaded must not miss them: they follow the pause that lets
    // its listeners start.
    auto send = [notice = std::move(notice), request = std::move(request)](Core& core) {
        if (notice)
            emit_notice(core, *notice);
        if (request)
            core.events().emit_to(kMainWindow, kMosslineRemovalRequestedEvent, *request);
    };
    // `send` works only on the Core it is handed and on its own captures, not on this object, so
    // it can run after the pause or right here.
    if (!run_later(m_core, kNoticeDelay, send)) {
        TOBRIN_LOG_WARN(kHandOverLog, "no main loop for the delayed notice; sending it now");
        send(*m_core);
    }
}

MosslineStatus MosslineHandOver::status()
{
    auto install = detect_mossline(m_platform);
    MosslineImportState state = m_core->mossline_import();
    MosslineStatus status;
    // If only config.json or history.json remains, detection still returns a result but without an
    // install folder, and this is false.
    status.installed = install && install->install_dir;
    status.imported = m_core->snapshot_settings().mossline_import_done;
    status.history_imported = state.history_imported;
    status.imported_settings = std::move(state.imported_settings);
    // `installed` has to be tested first: it guarantees that `install` holds a value before it is
    // dereferenced. The file is then checked again, so the answer reflects its state at this
    // moment.
    status.can_uninstall = status.installed && install->uninstaller && is_trusted_uninstaller(*install->uninstaller);
    return status;
}

std::expected<void, MosslineError> MosslineHandOver::uninstall()
{
    // Shared with answer_removal. The call waits here while another removal runs, which can last
    // as long as the uninstaller's time limit.
    std::lock_guard one_at_a_time(m_removal_mutex);
    return uninstall_mossline_app(m_platform);
}

void MosslineHandOver::remove_login_entry()
{
    auto places = mossline_places(m_platform.environment);
    if (!places || !places->autostart_entry)
        return;
    const auto& entry = *places->autostart_entry;
    std::error_code error;
    // remove would also delete an empty folder, so folders are turned away first. symlink_status
    // does not follow links: a link to a folder gets past this test, and remove then deletes the
    // link and leaves its target alone.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(entry, error))) {
        TOBRIN_LOG_WARN(kHandOverLog, "{}: a folder, not a login entry", entry.string());
        return;
    }
    // When there is nothing to delete, remove returns false without setting an error, so a missing
    // entry passes without a log line.
    if (std::filesystem::remove(entry, error))
        TOBRIN_LOG_INFO(kHandOverLog, "Mossline removed from startup ({})", entry.string());
    else if (error)
        TOBRIN_LOG_WARN(kHandOverLog, "{}: {}", entry.string(), error.message());
}

std::expected<void, MosslineError> MosslineHandOver::answer_removal(bool confirmed)
{
    std::optional<std::filesystem::path> request;
    {
        std::lock_guard lock(m_request_mutex);
        // Taking the request out under the lock lets one answer through: a double click's second
        // call finds nothing and gets NotWaiting. A refusal uses up the request too, so the
        // question returns only after another complete import from a bridge launch.
        request = std::exchange(m_removal_request, std::nullopt);
    }
    if (!request)
        return std::unexpected(
            MosslineError(MosslineErrorKind::NotWaiting, "no removal of Mossline is waiting for an answer"));
    if (!confirmed) {
        TOBRIN_LOG_INFO(kHandOverLog, "Mossline kept: the user chose to keep it");
        return {};
    }

    std::expected<void, MosslineError> removed;
    {
        // The request lock is already released here, so announce on the main thread need not wait
        // for the uninstaller.
        std::lock_guard one_at_a_time(m_removal_mutex);
        remove_login_entry();
        // Passing the request on ties the removal to the path the user was asked about, should
        // detection now find another.
        removed = uninstall_mossline_app(m_platform, request);
    }
    if (!removed) {
        TOBRIN_LOG_WARN(kHandOverLog, "Mossline not removed: {}", removed.error().message());
        return removed;
    }
    TOBRIN_LOG_INFO(kHandOverLog, "Mossline migration finished");
    // Told only now that it is true. The page that asked is open, so there is no wait, and
    // the hand-over notice takes the place of an import notice still pending.
    m_core->update_mossline_import([](MosslineImportState& state) {
        // Both flags are cleared so that a later page load does not announce the import, or the
        // migration a second time.
        state.imported_notice_pending = false;
        state.migrated_notice_pending = false;
    });
    emit_notice(*m_core, Notice::success(std::string(kNoticeMosslineMigrated)));
    return {};
}

} // namespace tobrin::app
