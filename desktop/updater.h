#pragma once

// The framework's signed self-update. An Updater is built from the application's
// update settings and the installation it runs from; check() asks the update server
// for its manifest; an Update it finds checks that the signature's trusted comment
// names the offered version and this platform, downloads its package, verifies the
// signature against the configured key, unpacks it beside the installation and swaps it in;
// restart() then starts the installed program in place of this process.
//
//   auto updater = Updater::build(config, installation);
//   auto found = updater->check();                      // nothing when not newer
//   (*found)->download_and_install(on_chunk, on_finished);
//   updater->restart();                                  // returns only on failure
//
// Nothing is installed unless the whole package arrived, its signature verified and it
// unpacked cleanly; until the swap the running installation is untouched, and one
// update at a time is installed per installation (a second is refused as Busy).

#include "desktop/update_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::desktop {

// The application's configuration of the updater.
struct UpdaterConfig {
    // Addresses of the manifest ("https://.../api/latest.json"), tried in order.
    std::vector<std::string> endpoints;
    // The minisign public key (see update_signature.h for the forms taken).
    std::string pubkey;
    // How a Windows installer runs; Linux has one form and ignores it.
    std::string install_mode;
};

// Starts `executable` with `args` in place of this process; returns only when it
// cannot, with the reason.
using RestartProcess =
    std::function<std::string(const std::filesystem::path& executable, const std::vector<std::string>& args)>;

// The running program and how the updater reaches the network.
struct UpdaterInstallation {
    std::string current_version;
    // The installed program: <installation>/bin/<program>.
    std::filesystem::path executable;
    // The arguments the new program starts with; none: this process's own.
    std::optional<std::vector<std::string>> restart_args;
    // None: restart_installed_program.
    RestartProcess restart;
    std::chrono::milliseconds manifest_time_limit { std::chrono::seconds(30) };
    // A package download gives up when nothing arrives for this long.
    std::chrono::milliseconds stall_limit { std::chrono::seconds(30) };
    std::uint64_t max_package_bytes { 1024ULL * 1024 * 1024 };
    // Hosts reached without the machine's proxy (libcurl's list syntax).
    std::string no_proxy { "localhost,127.0.0.1,::1" };
};

// Each piece of the package as it arrives: its length, the bytes received so far, and
// the package's whole length when the server announced it.
using DownloadChunk =
    std::function<void(std::size_t chunk_length, std::uint64_t received, std::optional<std::uint64_t> total)>;
// Once, when the whole package is in (before it is verified).
using DownloadFinished = std::function<void()>;

struct UpdaterShared;

// A newer release than the running one, as the manifest describes it.
class Update {
public:
    const std::string& version() const { return m_version; }
    const std::string& current_version() const;
    const std::optional<std::string>& notes() const { return m_notes; }
    const std::optional<std::string>& pub_date() const { return m_pub_date; }
    const std::string& download_url() const { return m_url; }

    // Downloads, verifies, unpacks beside the installation and swaps in. Empty
    // callbacks are allowed. Blocks; any thread.
    std::expected<void, UpdateError> download_and_install(const DownloadChunk& = {},
                                                          const DownloadFinished& = {}) const;

private:
    friend class Updater;
    friend struct UpdaterShared;
    std::shared_ptr<const UpdaterShared> m_shared;
    std::string m_version;
    std::optional<std::string> m_notes;
    std::optional<std::string> m_pub_date;
    std::string m_url;
    std::string m_signature;
};

class Updater {
public:
    // NotConfigured without an endpoint, without a usable key, or when the running
    // version is not a semantic version.
    static std::expected<Updater, UpdateError> build(UpdaterConfig, UpdaterInstallation);

    // The release the server offers when it is newer than the running version; none
    // when it is not. Network, BadManifest, or NoPlatform when the manifest has no
    // package for this platform.
    std::expected<std::optional<Update>, UpdateError> check() const;

    // The installed program in place of this process. Returns only on failure.
    UpdateError restart() const;

private:
    std::shared_ptr<const UpdaterShared> m_shared;
};

// The framework's restart after an update: exec of the installed program. The general
// restart execs /proc/self/exe, which after the swap is the old program (its file
// already removed), so the new one would never run. The new run gets the environment
// the user gave this one (tobrin-base/own_environment.h).
std::string restart_installed_program(const std::filesystem::path& executable, const std::vector<std::string>& args);

} // namespace tobrin::desktop
