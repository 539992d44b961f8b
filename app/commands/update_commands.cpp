// Looking for a newer release and installing it. Both commands wait on the updater's
// network work inside their own task; every call builds a new updater and checks
// again, so an install takes whatever release the server offers at that moment. The
// updater's texts reach the page unchanged; nothing here logs a refusal or sends a
// notice, and the download's progress is reported to no one.

#include "app/commands/update_commands.h"

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "desktop/plugins.h"
#include "desktop/update_signature.h"
#include "tobrin-base/unicode_text.h"

#include "tobrin-base/log.h"
#include <algorithm>

namespace tobrin::app::commands {

namespace {

constexpr std::string_view kUpdateCommandsLog = "tobrin_lib::commands";
constexpr std::string_view kPortableRefusal = "portable version: download the new zip from the website";
constexpr std::string_view kNoUpdate = "no update available";

CommandResult check_for_updates(CommandCall& call)
{
    auto found = check_update(call.services->updates);
    if (!found)
        return refuse(CommandErrorKind::Failed, found.error().message());
    nlohmann::ordered_json answer;
    answer["available"] = found->has_value();
    answer["version"] = *found ? nlohmann::ordered_json((*found)->version) : nlohmann::ordered_json();
    answer["notes"] = *found && (*found)->notes ? nlohmann::ordered_json(*(*found)->notes) : nlohmann::ordered_json();
    return json_text(answer);
}

CommandResult install_update(CommandCall& call)
{
    // A portable folder is replaced by hand, as it was put there.
    if (call.services->portable_dir)
        return refuse(CommandErrorKind::Unsupported, kPortableRefusal);
    const UpdateSource& source = call.services->updates;
    auto updater = desktop::Updater::build(source.config, source.installation);
    if (!updater)
        return refuse(CommandErrorKind::Failed, updater.error().message());
    auto found = updater->check();
    if (!found)
        return refuse(CommandErrorKind::Failed, found.error().message());
    if (!*found)
        return refuse(CommandErrorKind::NotFound, kNoUpdate);
    TOBRIN_LOG_INFO(kUpdateCommandsLog, "installing update {}", (*found)->version());
    if (auto installed = (*found)->download_and_install(); !installed)
        return refuse(CommandErrorKind::Failed, installed.error().message());
    // Returns only when the new program could not be started; the page that called
    // goes away with this process otherwise.
    return refuse(CommandErrorKind::Failed, updater->restart().message());
}

} // namespace

bool updates_possible(const desktop::UpdaterConfig& config)
{
    bool has_address = std::any_of(config.endpoints.begin(), config.endpoints.end(), [](const std::string& address) {
        return !base::trim_unicode_white_space(address).empty();
    });
    return has_address && desktop::parse_minisign_public_key(config.pubkey).has_value();
}

desktop::UpdaterInstallation program_installation(std::string version)
{
    desktop::UpdaterInstallation installation;
    installation.current_version = std::move(version);
    installation.executable = desktop::current_executable();
    return installation;
}

std::expected<std::optional<FoundRelease>, desktop::UpdateError> check_update(const UpdateSource& source)
{
    auto updater = desktop::Updater::build(source.config, source.installation);
    if (!updater)
        return std::unexpected(std::move(updater.error()));
    auto found = updater->check();
    if (!found)
        return std::unexpected(std::move(found.error()));
    if (!*found)
        return std::nullopt;
    return FoundRelease { (*found)->version(), (*found)->notes() };
}

void register_update_commands(CommandTable& table)
{
    table.add({ "check_for_updates", Shape::Task, Grant::MainWindow, {}, check_for_updates });
    table.add({ "install_update", Shape::Task, Grant::MainWindow, {}, install_update });
}

} // namespace tobrin::app::commands
