#include "app/mossline/import_run.h"

#include "app/mossline/history_import.h"
#include "tobrin-base/json_text.h"
#include "tobrin-base/log.h"
#include "tobrin-cloud/api_keys.h"
#include "tobrin-store/mossline_files.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace tobrin::app {

namespace {

constexpr std::string_view kImportRunLog = "tobrin_lib::mossline";

// One run at a time in the process: the start-up run and a run for a second launch
// would otherwise both find the import not done and both import.
std::mutex g_run_mutex;

std::string quoted_list(const std::vector<std::string>& paths)
{
    std::string out = "[";
    for (const auto& path : paths) {
        if (out.size() > 1)
            out += ", ";
        out += base::compact_json(nlohmann::json(path));
    }
    out += "]";
    return out;
}

// After an earlier run: the state and outcome it recorded. A report that cannot be read
// leaves the state as it is and counts as Partial: the outcome is unknown, and an
// unknown outcome must not let the earlier product be removed.
ImportOutcome reload_import_report(Core& core)
{
    auto report = read_import_report(core.data_dir());
    if (!report)
        return ImportOutcome::Partial;
    core.update_mossline_import([&](MosslineImportState& state) {
        state.imported_settings = report->settings;
        state.history_imported = report->history_imported;
        state.keys_imported = report->keys_imported;
    });
    return report->outcome;
}

struct KeyStoring {
    std::uint64_t stored { 0 };
    std::uint64_t kept { 0 }; // a key the user had already set in Tobrin
};

// A key the user has set in Tobrin since is theirs: it is kept, never overwritten. A key
// whose presence cannot be checked (locked keyring) is not written either.
KeyStoring store_keys(const std::vector<ImportedKey>& keys)
{
    KeyStoring result;
    for (const auto& key : keys) {
        auto existing = cloud::load_api_key(key.provider);
        if (!existing) {
            TOBRIN_LOG_WARN(kImportRunLog, "Mossline {} key not stored: {}", key.provider, existing.error().message());
            continue;
        }
        if (*existing && !(*existing)->empty()) {
            TOBRIN_LOG_INFO(kImportRunLog, "Mossline {} key not imported: a key is already set", key.provider);
            ++result.kept;
            continue;
        }
        if (auto stored = cloud::store_api_key(key.provider, key.key); !stored) {
            TOBRIN_LOG_WARN(kImportRunLog, "Mossline {} key not stored: {}", key.provider, stored.error().message());
            continue;
        }
        ++result.stored;
    }
    return result;
}

ImportOutcome import_found(Core& core, MosslineHost& host, const MosslinePlatform& platform,
                           const MosslineInstall& install)
{
    TOBRIN_LOG_INFO(kImportRunLog, "Mossline found in {}", install.data_folder.string());
    std::vector<std::string> notes;
    std::uint64_t read_failures = 0;

    std::optional<store::MlConfig> config;
    MosslineKeys keys;
    if (install.config_path) {
        auto read = store::read_mossline_config(*install.config_path);
        if (read) {
            config = std::move(*read);
            keys = read_mossline_keys(*config, *platform.protection);
            notes.insert(notes.end(), keys.notes.begin(), keys.notes.end());
        } else {
            notes.push_back(fmt::format("Could not read Mossline settings: {}", read.error().message()));
            ++read_failures;
        }
    }

    HistoryImport history;
    if (install.history_path) {
        bool committed = false;
        auto imported = import_mossline_history(
            *install.history_path, core.history(), [&core, &committed](store::BatchProgress progress) {
                committed = true;
                emit_history_progress(core.events(), HistoryOperation::Import, progress.done, progress.total);
            });
        if (!imported) {
            TOBRIN_LOG_WARN(kImportRunLog, "Mossline import failed: {}", imported.error().message());
            // The batches before the failure stay in the history: the page must show
            // them, and its progress of the import ends here.
            if (committed)
                emit_history_changed(core.events());
            return ImportOutcome::Failed;
        }
        history = std::move(*imported);
        read_failures += history.read_failures;
    }

    KeyStoring stored = store_keys(keys.keys);

    // Listed before the settings are taken for the change: the sound server may be slow,
    // and the change holds off every other settings change while it lasts.
    MicrophoneList microphones = std::vector<audio::InputDevice> {};
    if (config && names_microphone(*config))
        microphones = host.list_microphones();

    // Mapped onto the settings as they are now, under the writer lock: a change the user
    // made while the history was imported is kept, not overwritten by an older copy.
    store::SettingsChange change = core.settings().begin_change();
    store::Settings new_settings = store::clone_settings(change.old_settings());
    SettingsImport mapped;
    if (config)
        mapped = import_mossline_settings(*config, keys.keys, new_settings, microphones);
    new_settings.mossline_import_done = true;
    notes.insert(notes.end(), mapped.notes.begin(), mapped.notes.end());
    notes.insert(notes.end(), history.notes.begin(), history.notes.end());

    for (const auto& note : notes)
        TOBRIN_LOG_WARN(kImportRunLog, "Mossline import: {}", note);
    TOBRIN_LOG_INFO(kImportRunLog, "Mossline imported: {} history entries ({} skipped), {} keys, settings {}",
                    history.imported, history.skipped, stored.stored, quoted_list(mapped.paths));

    if (auto saved = host.save_and_apply(std::move(change), new_settings); !saved) {
        TOBRIN_LOG_WARN(kImportRunLog, "saving imported settings: {}", saved.error().message());
        return ImportOutcome::Failed;
    }

    // An earlier run that was interrupted (a database failure, the program killed)
    // left its batches in the history, and this run skipped them as duplicates: the
    // import as a whole brought over both.
    const std::uint64_t history_total = history.imported + history.already_stored;
    const bool every_key_handled = stored.stored + stored.kept == keys.keys.size();
    ImportOutcome outcome = read_failures == 0 && keys.unreadable == 0 && every_key_handled ? ImportOutcome::Complete
                                                                                            : ImportOutcome::Partial;
    ImportReport report {
        .history_imported = history_total,
        .imported_at = store::system_now_ms(),
        .keys_imported = stored.stored,
        .outcome = outcome,
        .settings = mapped.paths,
    };
    if (auto written = write_import_report(core.data_dir(), report); !written)
        TOBRIN_LOG_WARN(kImportRunLog, "{}: {}", kImportReportFileName, written.error().message());
    if (history.imported > 0)
        emit_history_changed(core.events());

    core.update_mossline_import([&](MosslineImportState& state) {
        state.imported_settings = mapped.paths;
        state.history_imported = history_total;
        state.keys_imported = stored.stored;
        state.imported_notice_pending = true;
        state.migrated_notice_pending = false;
    });
    return outcome;
}

} // namespace

ImportOutcome run_mossline_import(Core& core, MosslineHost& host, const MosslinePlatform& platform)
{
    std::lock_guard run(g_run_mutex);
    if (core.snapshot_settings().mossline_import_done)
        return reload_import_report(core);

    if (platform.custom_data_folder()) {
        // Exactly "1": no trimming, and "true" or "01" do not count.
        if (platform.environment("TOBRIN_MOSSLINE_IMPORT") != "1") {
            TOBRIN_LOG_INFO(kImportRunLog, "Mossline import skipped: custom data folder");
            return ImportOutcome::NotFound;
        }
    }

    auto install = detect_mossline(platform);
    if (!install) {
        TOBRIN_LOG_INFO(kImportRunLog, "Mossline not found");
        return ImportOutcome::NotFound;
    }
    return import_found(core, host, platform, *install);
}

} // namespace tobrin::app
