#pragma once

// The earlier product's hand-over: the import started by the shell, the notices that tell
// the page what was taken over, and the removal of the earlier product.
//
// The earlier product launches Tobrin with --from-mossline when it hands over, but any
// local program can pass that flag, and the uninstall entry that names the uninstaller is
// a file any program of the user's can write. So nothing is removed on the flag alone:
//
//   import ends Complete on a bridge launch
//     -> the removal is requested: "mossline-removal-requested" {"uninstaller": path}
//        goes to the main window once its page has loaded (again after every reload
//        while unanswered)
//     -> the page asks the user and answers with the command confirm_mossline_removal
//        {"confirmed": bool}
//     -> confirmed: the login entry is deleted and the known uninstaller inside the
//        recognised install folder runs; only when it succeeded does the page get the
//        notice "mossline_migrated"
//   any other outcome on a bridge launch: the earlier product is kept and nothing is asked.
//
// Removals run one at a time (the hand-over and the page's uninstall_mossline alike): a
// second one starts after the first ended, looks again, and finds nothing to remove.

#include "app/core/core.h"
#include "app/mossline/import_run.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::app {

inline constexpr std::string_view kMosslineRemovalRequestedEvent = "mossline-removal-requested";
inline constexpr std::string_view kNoticeMosslineImported = "mossline_imported"; // "{} dictations and {} API keys"
inline constexpr std::string_view kNoticeMosslineMigrated = "mossline_migrated";

// How the program was started when the import runs.
enum class ImportLaunch {
    Start,                  // a start of the program without --from-mossline
    StartFromBridge,        // the first start, with --from-mossline
    SecondLaunchFromBridge, // a second launch with --from-mossline, handed to this process
};

// The page's view of the earlier product (get_mossline_status).
struct MosslineStatus {
    bool installed { false }; // found, with a recognised install folder
    bool imported { false };  // the settings say the import was done
    std::uint64_t history_imported { 0 };
    std::vector<std::string> imported_settings;
    bool can_uninstall { false }; // installed, and its uninstaller may be run now
    bool operator==(const MosslineStatus&) const = default;
};

// {"installed","imported","historyImported","importedSettings","canUninstall"}.
std::string write_mossline_status_json(const MosslineStatus&);

// Runs the known uninstaller of the earlier product unattended and waits for it:
// "Mossline is not installed", "Mossline cannot be removed automatically on this system",
// "the Mossline uninstaller failed ({})" ("exit code: 1", "signal: 9", "timed out"), or
// the system's text when it cannot be started. With `expected`, the uninstaller found
// must be that file, else nothing runs ("the Mossline uninstaller changed since the
// removal was confirmed"). Not serialised: MosslineHandOver::uninstall is.
std::expected<void, MosslineError> uninstall_mossline_app(const MosslinePlatform&,
                                                          const std::optional<std::filesystem::path>& expected = {});

class MosslineHandOver : public std::enable_shared_from_this<MosslineHandOver> {
public:
    static std::shared_ptr<MosslineHandOver> create(std::shared_ptr<Core>, std::shared_ptr<MosslineHost>,
                                                    MosslinePlatform);

    // Told on the main thread how an import ended, once its window and page steps are
    // done: a second launch can then answer the process that handed it over.
    using ImportFinished = std::function<void(ImportOutcome)>;

    // The shell's one call for the import: at start-up once Core is registered (before
    // any window), and for a second launch that carries --from-mossline. Returns at once:
    // the import runs on "tobrin-mossline-import", and the steps that touch windows and
    // the page follow on the main thread through MosslineHost::post_to_main, `finished`
    // last. When no thread can be started the import is skipped for this run (it is not
    // marked done) and `finished` is told Failed at once.
    void start_import(ImportLaunch, ImportFinished finished = {});

    // The page-load handler's call (main thread): a page finished loading in `window`.
    // The main window's page is told what is pending; other windows are ignored.
    void page_loaded(std::string_view window);

    // get_mossline_status.
    MosslineStatus status();
    // uninstall_mossline: the uninstaller, one removal at a time. Changes no settings and
    // sends no notice; the page asks for the status again.
    std::expected<void, MosslineError> uninstall();
    // confirm_mossline_removal: the user's answer to "mossline-removal-requested". Refused
    // with "no removal of Mossline is waiting for an answer" when none was requested.
    std::expected<void, MosslineError> answer_removal(bool confirmed);

    // The thread of start_import, for tests: runs the import and posts what follows.
    void run_import(ImportLaunch, ImportFinished finished = {});

private:
    MosslineHandOver(std::shared_ptr<Core>, std::shared_ptr<MosslineHost>, MosslinePlatform);

    void after_import(ImportLaunch, ImportOutcome, std::optional<std::filesystem::path> uninstaller,
                      const ImportFinished& finished);
    void request_removal(ImportOutcome, std::optional<std::filesystem::path> uninstaller);
    void announce();
    void remove_login_entry();

    std::shared_ptr<Core> m_core;
    std::shared_ptr<MosslineHost> m_host;
    MosslinePlatform m_platform;

    std::atomic<bool> m_main_page_loaded { false };
    std::mutex m_request_mutex;                             // guards m_removal_request
    std::optional<std::filesystem::path> m_removal_request; // the uninstaller the user is asked about
    std::mutex m_removal_mutex;                             // one removal at a time
};

} // namespace tobrin::app
