// The take-over of what a build under the earlier identifier left.
//
// It runs at every start, before the data folder is made, and may be cut at any point
// (a kill, a logout, a crash) or meet a step that fails. So it is a list of steps, one
// a thing, each of which looks at the disk and the keyring afresh instead of trusting
// that an earlier start did its part:
//
//   data folder   ->  API keys  ->  log folder  ->  cache folder  ->  autostart entry
//
// Invariants:
//  1. A step acts only while its earlier thing is there and its current place is free
//     (a folder: nothing there, or, for the data folder, only what a start makes by
//     itself; a key: none stored, or the same one). Anything else of the current
//     identifier is never replaced: renames refuse an existing target
//     (RENAME_NOREPLACE), a key is written only where none is.
//  2. The last act of moving a folder is its one rename. Its modes are narrowed at the
//     earlier place first, so that a cut leaves either the whole earlier folder, or the
//     whole folder in its current place already private.
//  3. A key is stored under the current service before it is removed from the earlier
//     one: a cut leaves it in one place or in both, never in none; found in both with
//     the same value, the earlier copy is removed.
//  4. Keys are looked for only while the earlier data folder is there or the marker
//     kEarlierKeysMarker is in the current one: the marker is made in the earlier
//     folder before it moves and removed once no key is left, so a keyring locked or
//     absent at the start the folder moved is asked again at the next.
//  5. The autostart entry follows "start at login" as the settings in use say, so it
//     waits while the data folder (and with it the settings) may still arrive. The
//     earlier entry goes only after the current one is there when they say on.
//  6. What the program cannot use (a file where a folder should be, a folder its user
//     may not read, write and enter, another user's) is left where it is and reported
//     at every start: moving it would make every later start fail.

#include "app/program/earlier_identifier.h"

#include "app/core/data_dir.h"

#include "desktop/plugins.h"
#include "platform/credential_store.h"
#include "tobrin-base/log_file.h"
#include "tobrin-cloud/api_keys.h"
#include "tobrin-store/settings_file.h"
#include "tobrin-store/sqlite_database.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::app {

namespace fs = std::filesystem;

namespace {

// One run of the take-over: what it did, and whether it was told to stop.
class TakeOverRun {
public:
    explicit TakeOverRun(const TakeOverCheckpoint& checkpoint)
        : m_checkpoint(checkpoint)
    {
    }

    // Before each change: false once the run is to stop, and from then on.
    bool may_change()
    {
        if (!m_stopped && m_checkpoint && !m_checkpoint())
            m_stopped = true;
        return !m_stopped;
    }

    bool stopped() const { return m_stopped; }

    TakeOverReport report;

private:
    const TakeOverCheckpoint& m_checkpoint;
    bool m_stopped { false };
};

bool something_at(const fs::path& path)
{
    std::error_code error;
    // A link counts, even one that names nothing: it is the user's. So does a path
    // that cannot be looked at (no permission): nothing is moved onto it or from it.
    return fs::exists(fs::symlink_status(path, error))
           || (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory);
}

bool is_real_folder(const fs::path& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Why the program could not use `path` as one of its folders; none when it can. A link
// is followed: one that names a usable folder is where the user chose to keep it.
std::optional<std::string> unusable_folder(const fs::path& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return std::string(std::strerror(errno));
    if (!S_ISDIR(status.st_mode))
        return std::string("not a folder");
    if (status.st_uid != ::geteuid())
        return fmt::format("a folder of another user (uid {})", status.st_uid);
    // Judged by the mode, not by access(): a process of root may enter any folder, the
    // user's next start would not.
    if ((status.st_mode & S_IRWXU) != S_IRWXU)
        return fmt::format("a folder its owner may not read, write and enter (mode {:03o})", status.st_mode & 0777);
    return std::nullopt;
}

// Takes away what the group and others may do with `path` and, for a folder,
// everything under it; links are not followed. Returns the first failure.
std::optional<std::string> narrow_to_owner(const fs::path& path, TakeOverRun& run)
{
    std::optional<std::string> failure;
    auto narrow = [&](const fs::path& each) {
        struct stat status { };
        if (::lstat(each.c_str(), &status) != 0 || S_ISLNK(status.st_mode) || (status.st_mode & 077) == 0)
            return;
        if (!run.may_change())
            return;
        if (::chmod(each.c_str(), status.st_mode & 07700) != 0 && !failure)
            failure = fmt::format("{}: {}", each.string(), std::strerror(errno));
    };
    narrow(path);
    if (!is_real_folder(path))
        return failure;
    std::error_code error;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end && !run.stopped(); it.increment(error))
        narrow(it->path());
    if (error && !failure)
        failure = fmt::format("{}: {}", path.string(), error.message());
    return failure;
}

// Renames `from` to `to` in one step, never over anything at `to`. The two share their
// parent's file system in the default layout (the same XDG folder), so the rename does
// not fail for crossing one.
std::optional<std::string> rename_unless_taken(const fs::path& from, const fs::path& to, TakeOverRun& run)
{
    std::error_code error;
    if (!fs::exists(to.parent_path(), error)) {
        if (!run.may_change())
            return std::nullopt;
        fs::create_directories(to.parent_path(), error);
    }
    if (!run.may_change())
        return std::nullopt;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

// What a start makes in a new data folder before the user does anything: the browser
// engine's folder, the empty history with its recordings folder, the models folder.
constexpr std::string_view kMadeByAStart[] = {
    "webview", "history.db", "history.db-wal", "history.db-shm", "history.db-journal", "recordings", "models",
};

// What an installation with `--prefix ~/.local` put in this folder before the program's
// own files had a folder of their own: the built-in sounds and the voice-activity
// model. A custom sound lives in "sounds" too, but only with saved settings naming it.
constexpr std::string_view kInstalledHereEarlier[] = { "sounds", "silero_vad.onnx" };
constexpr std::string_view kBuiltInSounds[] = { "start.wav", "stop.wav", "cancel.wav", "error.wav" };

bool holds_only_built_in_sounds(const fs::path& folder)
{
    if (!is_real_folder(folder))
        return false;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error || !it->is_regular_file(error))
            return false;
        if (std::ranges::find(kBuiltInSounds, it->path().filename().string()) == std::end(kBuiltInSounds))
            return false;
    }
    return !error;
}

bool holds_a_file(const fs::path& folder)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error || !it->is_directory(error))
            return true;
    }
    return static_cast<bool>(error);
}

bool history_has_entries(const fs::path& database)
{
    auto opened = store::Database::open_read_only(database);
    if (!opened)
        return true;
    auto any = opened->query_int64("SELECT EXISTS (SELECT 1 FROM entries)");
    return !any || *any != 0;
}

// Whether `folder` holds nothing the user made: no settings saved, no history, no
// recording, no model, no custom sound (what an earlier installation put there is not
// the user's). A start cut before the data folder arrived (or one whose
// take-over failed) leaves such a folder, which must not keep the user's own from
// arriving. Anything not known to be a start's counts as the user's.
bool holds_only_what_a_start_makes(const fs::path& folder)
{
    if (!is_real_folder(folder))
        return false;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error)
            return false;
        std::string name = it->path().filename().string();
        if (name == "sounds" && !holds_only_built_in_sounds(it->path()))
            return false;
        if (std::ranges::find(kMadeByAStart, name) == std::end(kMadeByAStart)
            && std::ranges::find(kInstalledHereEarlier, name) == std::end(kInstalledHereEarlier))
            return false;
        if ((name == "recordings" || name == "models") && holds_a_file(it->path()))
            return false;
    }
    if (error)
        return false;
    return !something_at(folder / "history.db") || !history_has_entries(folder / "history.db");
}

enum class DataFolderStep {
    Settled, // taken, never there, or left for good: the settings in use are the current folder's
    Pending, // still to be taken by a later start
};

DataFolderStep take_data_folder(const IdentifierPlaces& earlier, const IdentifierPlaces& current, TakeOverRun& run)
{
    const fs::path& from = earlier.data_dir;
    const fs::path& to = current.data_dir;
    if (!something_at(from))
        return DataFolderStep::Settled;
    if (auto why = unusable_folder(from)) {
        run.report.left.push_back(fmt::format("the data folder {}: {}", from.string(), *why));
        return DataFolderStep::Settled;
    }
    bool replace_start_folder = something_at(to);
    if (replace_start_folder && !holds_only_what_a_start_makes(to)) {
        run.report.left.push_back(
            fmt::format("the data folder {}: {} holds settings or history already", from.string(), to.string()));
        return DataFolderStep::Settled;
    }
    // Keys may wait for a keyring that cannot be reached now: the marker travels with
    // the folder and has them looked for again.
    if (!something_at(from / kEarlierKeysMarker)) {
        if (!run.may_change())
            return DataFolderStep::Pending;
        int marker = ::open((from / kEarlierKeysMarker).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (marker < 0) {
            run.report.left.push_back(
                fmt::format("the data folder {}: {}: {}", from.string(), kEarlierKeysMarker, std::strerror(errno)));
            return DataFolderStep::Pending;
        }
        ::close(marker);
    }
    if (auto failure = narrow_to_owner(from, run))
        run.report.left.push_back(fmt::format("the data folder {}: not made private: {}", from.string(), *failure));
    if (replace_start_folder) {
        if (!run.may_change())
            return DataFolderStep::Pending;
        std::error_code error;
        fs::remove_all(to, error);
        if (error) {
            run.report.left.push_back(fmt::format("the data folder {}: {} (which holds only what a start made): {}",
                                                  from.string(), to.string(), error.message()));
            return DataFolderStep::Pending;
        }
    }
    if (auto failure = rename_unless_taken(from, to, run)) {
        run.report.left.push_back(fmt::format("the data folder {}: {}", from.string(), *failure));
        return DataFolderStep::Pending;
    }
    if (something_at(from))
        return DataFolderStep::Pending; // stopped before the rename
    run.report.moved.push_back(fmt::format("the data folder {} -> {}", from.string(), to.string()));
    return DataFolderStep::Settled;
}

std::string credential_failure(std::string_view name, std::string_view service, const platform::CredentialError& error)
{
    return fmt::format("the {} API key under {}: {} ({})", name, service, error.kind_text(), error.detail());
}

void take_api_keys(const IdentifierPlaces& earlier, const IdentifierPlaces& current, platform::CredentialStore& keys,
                   TakeOverRun& run)
{
    const fs::path marker = current.data_dir / kEarlierKeysMarker;
    bool marked = something_at(marker);
    // Only the keyring knows whether a key is there: it is asked only while the
    // earlier build has left something that says there may be one.
    if (!marked && !something_at(earlier.data_dir))
        return;
    bool finished = true;
    for (std::string_view name : cloud::kApiKeyNames) {
        platform::CredentialId from { earlier.keyring_service, std::string(name) };
        platform::CredentialId to { current.keyring_service, std::string(name) };
        auto stored = keys.read_secret(from);
        if (!stored) {
            run.report.left.push_back(fmt::format("the API keys under {}: {} ({})", earlier.keyring_service,
                                                  stored.error().kind_text(), stored.error().detail()));
            // The store is out of reach or failing: asking for the next key would only
            // make the user wait again.
            return;
        }
        if (!*stored)
            continue;
        auto present = keys.read_secret(to);
        if (!present) {
            run.report.left.push_back(credential_failure(name, earlier.keyring_service, present.error()));
            finished = false;
            continue;
        }
        if (*present && **present != **stored) {
            // Settled: the current one is the user's choice, and is kept.
            run.report.left.push_back(fmt::format("the {} API key under {}: another one is stored under {}", name,
                                                  earlier.keyring_service, current.keyring_service));
            continue;
        }
        if (!*present) {
            if (!run.may_change())
                return;
            if (auto written = keys.write_secret(to, **stored, cloud::api_key_label(name)); !written) {
                run.report.left.push_back(credential_failure(name, earlier.keyring_service, written.error()));
                finished = false;
                continue;
            }
        }
        if (!run.may_change())
            return;
        if (auto removed = keys.delete_secret(from); !removed) {
            run.report.left.push_back(
                fmt::format("the {} API key under {}: stored under both, the earlier not removed: {}", name,
                            earlier.keyring_service, removed.error().kind_text()));
            finished = false;
            continue;
        }
        run.report.moved.push_back(
            fmt::format("the {} API key from {} to {}", name, earlier.keyring_service, current.keyring_service));
    }
    if (!finished || !marked || !run.may_change())
        return;
    std::error_code error;
    if (!fs::remove(marker, error) && error)
        run.report.left.push_back(fmt::format("{}: {}", marker.string(), error.message()));
}

// A file whose name is taken in the folder it moves to gets another name in its place,
// or none when it cannot.
using NameForClash = std::optional<std::string> (*)(const fs::path& file, const fs::path& into);

// An earlier log set aside under the name the rotation would have given it when it was
// last written, so that it sorts with the others by age and is pruned with them.
std::optional<std::string> free_log_name(const fs::path& file, const fs::path& into)
{
    std::string name = file.filename().string();
    if (name != base::kLogFileName && !base::is_rotated_log_name(name))
        return std::nullopt;
    struct stat status { };
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    auto written = std::chrono::system_clock::from_time_t(status.st_mtime);
    for (unsigned number = 0; number < 1000; ++number) {
        std::string candidate = base::rotated_log_name(written, number);
        if (!something_at(into / candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> no_free_name(const fs::path&, const fs::path&)
{
    return std::nullopt;
}

// Moves each entry of `from` into the existing folder `to`, one rename each (its modes
// narrowed first), through folders both hold; `from` goes once it is empty.
void move_entries(std::string_view what, const fs::path& from, const fs::path& to, NameForClash name_for_clash,
                  TakeOverRun& run)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        fs::path target = to / entry.filename();
        if (something_at(target) && is_real_folder(entry) && is_real_folder(target)) {
            move_entries(what, entry, target, name_for_clash, run);
            continue;
        }
        if (something_at(target)) {
            auto other = name_for_clash(entry, to);
            if (!other) {
                run.report.left.push_back(
                    fmt::format("{}: {}: {} is there already", what, entry.string(), target.string()));
                continue;
            }
            target = to / *other;
        }
        if (auto failure = narrow_to_owner(entry, run))
            run.report.left.push_back(fmt::format("{}: not made private: {}", what, *failure));
        if (auto failure = rename_unless_taken(entry, target, run))
            run.report.left.push_back(fmt::format("{}: {}: {}", what, entry.string(), *failure));
    }
    if (!run.may_change())
        return;
    // Fails, and so stays, only while something could not move: that was reported.
    ::rmdir(from.c_str());
}

// The log and cache folders: renamed whole where the current place is free. A start
// may have made the current one already (a launcher that could not open the program
// writes its log there, as does a start cut before this step): then what the earlier
// one holds moves in beside what is there, a log whose name is taken under the name
// of a log set aside.
void take_folder(std::string_view what, const fs::path& from, const fs::path& to, NameForClash name_for_clash,
                 TakeOverRun& run)
{
    if (!something_at(from))
        return;
    if (auto why = unusable_folder(from)) {
        run.report.left.push_back(fmt::format("{} {}: {}", what, from.string(), *why));
        return;
    }
    if (!something_at(to)) {
        if (auto failure = narrow_to_owner(from, run))
            run.report.left.push_back(fmt::format("{}: not made private: {}", what, *failure));
        if (auto failure = rename_unless_taken(from, to, run))
            run.report.left.push_back(fmt::format("{} {}: {}", what, from.string(), *failure));
        else if (!something_at(from))
            run.report.moved.push_back(fmt::format("{} {} -> {}", what, from.string(), to.string()));
        return;
    }
    if (!is_real_folder(to) || unusable_folder(to)) {
        run.report.left.push_back(fmt::format("{} {}: {} is there already", what, from.string(), to.string()));
        return;
    }
    move_entries(what, from, to, name_for_clash, run);
    if (!something_at(from))
        run.report.moved.push_back(fmt::format("{} {} -> {}, beside what was there", what, from.string(), to.string()));
}

void take_autostart_entry(const IdentifierPlaces& earlier, const IdentifierPlaces& current, DataFolderStep data,
                          const desktop::Autostart& autostart, TakeOverRun& run)
{
    const fs::path& entry = earlier.autostart_entry;
    if (!something_at(entry))
        return;
    if (data == DataFolderStep::Pending) {
        run.report.left.push_back(
            fmt::format("the autostart entry {}: waits for the data folder, which holds the setting", entry.string()));
        return;
    }
    // The settings the program is about to load, untouched: a damaged file is for the
    // load to set aside and tell the user of.
    bool on = store::peek_settings(current.data_dir).start_at_login;
    if (on && !something_at(autostart.entry_path())) {
        if (!run.may_change())
            return;
        if (auto enabled = autostart.enable(); !enabled) {
            // Kept: it is then the only thing that starts the program at login.
            run.report.left.push_back(fmt::format("the autostart entry {}: the new one was not written: {}",
                                                  entry.string(), enabled.error().message()));
            return;
        }
    }
    if (!run.may_change())
        return;
    std::error_code error;
    fs::remove(entry, error);
    if (error) {
        run.report.left.push_back(fmt::format("the autostart entry {}: {}", entry.string(), error.message()));
        return;
    }
    if (on)
        run.report.moved.push_back(
            fmt::format("the autostart entry {} -> {}", entry.string(), autostart.entry_path().string()));
    else
        run.report.moved.push_back(
            fmt::format("the autostart entry {} removed: start at login is off", entry.string()));
}

} // namespace

IdentifierPlaces identifier_places(std::string_view id)
{
    std::string name(id);
    return {
        .data_dir = xdg_base_folder("XDG_DATA_HOME", ".local/share") / name,
        .state_dir = xdg_base_folder("XDG_STATE_HOME", ".local/state") / name,
        .cache_dir = xdg_base_folder("XDG_CACHE_HOME", ".cache") / name,
        .autostart_entry = xdg_base_folder("XDG_CONFIG_HOME", ".config") / "autostart" / (name + ".desktop"),
        .keyring_service = name,
    };
}

TakeOverReport take_over_earlier_identifier(const std::optional<fs::path>& data_dir_override,
                                            const IdentifierPlaces& earlier, const IdentifierPlaces& current,
                                            platform::CredentialStore& keys, const desktop::Autostart& autostart,
                                            const TakeOverCheckpoint& checkpoint)
{
    TakeOverRun run(checkpoint);
    // A data folder the user or a portable copy names holds that run's own data: what
    // the default layout has under another name is none of its business.
    if (data_dir_override)
        return run.report;
    DataFolderStep data = take_data_folder(earlier, current, run);
    if (!run.stopped())
        take_api_keys(earlier, current, keys, run);
    if (!run.stopped())
        take_folder("the log folder", earlier.state_dir, current.state_dir, free_log_name, run);
    if (!run.stopped())
        take_folder("the cache folder", earlier.cache_dir, current.cache_dir, no_free_name, run);
    if (!run.stopped())
        take_autostart_entry(earlier, current, data, autostart, run);
    return run.report;
}

} // namespace tobrin::app
